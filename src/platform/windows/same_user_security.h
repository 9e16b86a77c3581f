#pragma once

#include <string>

#include <windows.h>

// Security for the mutex one player's patchers share (the instance lock): the player's own
// processes may open it whether elevated or not, other accounts may not.
namespace quenra::platform::windows {

// The descriptor in SDDL for the account whose string SID is `userSid`: a protected DACL that
// grants that account every right of a mutex and nobody else anything, and a medium mandatory
// label that lets an unelevated process (medium integrity) use what an elevated one (high) made.
// Empty for an empty SID.
std::wstring sameUserDescriptor(const std::wstring& userSid);

// The string SID of the account this process runs as; empty when the token cannot be read.
std::wstring processUserSid();

// Security attributes carrying sameUserDescriptor(processUserSid()). When they cannot be built,
// attributes() answers null: the object then gets the default security, as before.
class SameUserSecurity {
public:
    SameUserSecurity();
    ~SameUserSecurity();
    SameUserSecurity(const SameUserSecurity&) = delete;
    SameUserSecurity& operator=(const SameUserSecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

private:
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace quenra::platform::windows
