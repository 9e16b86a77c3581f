#include "platform/direct_write.h"

#include <windows.h>

#include "platform/windows/unique_handle.h"

namespace quenra::platform {
namespace {

bool fail(DirectWriteFailure* failure, const char* call, DWORD errorNumber) {
    if (failure) {
        failure->call = call;
        failure->errorNumber = static_cast<int>(errorNumber);
    }
    return false;
}

}  // namespace

// The failing step keeps the names callers know ("open" changed nothing); the number is the
// Windows error of the call behind it (CreateFileW, WriteFile, FlushFileBuffers, CloseHandle).
bool overwriteInPlace(const std::filesystem::path& target, std::string_view bytes, DirectWriteFailure* failure) {
    // One write call carries the whole content, so it must fit its 32-bit length; checked before the
    // file is truncated.
    if (bytes.size() > MAXDWORD) return fail(failure, "open", ERROR_FILE_TOO_LARGE);
    // Readers (the game) may keep the file open while it is rewritten.
    windows::UniqueHandle file(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail(failure, "open", ::GetLastError());
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        return fail(failure, "write", ::GetLastError());
    }
    if (written != bytes.size()) return fail(failure, "write", ERROR_WRITE_FAULT);
    if (!::FlushFileBuffers(file.get())) return fail(failure, "flush", ::GetLastError());
    if (!::CloseHandle(file.release())) return fail(failure, "close", ::GetLastError());
    return true;
}

}  // namespace quenra::platform
