/*
 * Overwrites a file without replacing it: open truncates or creates it, a loop writes every byte,
 * fsync flushes them, and close is checked too. The first failing call goes to fail(), which
 * records the call's name and errno when the caller asked for a record, and answers false.
 */
#include "platform/direct_write.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace quenra::platform {
namespace {

bool fail(DirectWriteFailure* failure, const char* call, int errorNumber) {
    if (failure) {
        failure->call = call;
        failure->errorNumber = errorNumber;
    }
    return false;
}

}  // namespace

bool overwriteInPlace(const std::filesystem::path& target, std::string_view bytes, DirectWriteFailure* failure) {
    // O_CLOEXEC keeps the descriptor out of any process started later; the 0644 mode applies only
    // when the file is created.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(failure, "open", errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may accept fewer bytes than asked, so each pass resumes at the first unwritten
        // byte; EINTR retries the same range.
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may change it.
            const int errorNumber = errno;
            ::close(fd);
            return fail(failure, "write", errorNumber);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0) {
        const int errorNumber = errno;
        ::close(fd);
        return fail(failure, "fsync", errorNumber);
    }
    if (::close(fd) != 0) return fail(failure, "close", errno);
    return true;
}

}  // namespace quenra::platform
