#include "platform/windows/same_user_security.h"

#include <sddl.h>

#include <vector>

#include "platform/windows/unique_handle.h"

namespace quenra::platform::windows {

std::wstring sameUserDescriptor(const std::wstring& userSid) {
    if (userSid.empty()) return {};
    // P: inherited entries do not widen it; 0x1F0001: every right of a mutex (MUTEX_ALL_ACCESS),
    // spelled out, since a generic right is stored unmapped by some systems; ML;;NW;;;ME: medium
    // label, no write up.
    return L"D:P(A;;0x1F0001;;;" + userSid + L")S:(ML;;NW;;;ME)";
}

std::wstring processUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    UniqueHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

SameUserSecurity::SameUserSecurity() {
    attributes_.nLength = sizeof attributes_;
    try {
        const std::wstring descriptor = sameUserDescriptor(processUserSid());
        PSECURITY_DESCRIPTOR built = nullptr;
        if (!descriptor.empty() && ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                       descriptor.c_str(), SDDL_REVISION_1, &built, nullptr)) {
            attributes_.lpSecurityDescriptor = built;
        }
    } catch (...) {
        // Only allocation can throw; the object keeps the default security.
    }
}

SameUserSecurity::~SameUserSecurity() {
    if (attributes_.lpSecurityDescriptor) ::LocalFree(attributes_.lpSecurityDescriptor);
}

}  // namespace quenra::platform::windows
