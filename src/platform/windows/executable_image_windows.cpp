/*
 * Inspects executables on disk: whether a file is a PE image for x86-64, which four-part file
 * version its version resource holds, and whether its Authenticode signature verifies. The machine
 * check reads only the DOS header and the first six bytes of the PE header. It uses a read-only
 * handle that shares every mode, so a file in use can still be checked. The signature check runs
 * WinVerifyTrust on a worker thread with a time limit and maps the answer to Signed, Unsigned or
 * Invalid.
 */
#include "platform/executable_image.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/windows/authenticode.h"

// Executables here are PE images; the four-part version lives in the fixed file information of the
// VERSIONINFO resource.
namespace quenra::platform {
namespace {

constexpr std::size_t kDosHeaderBytes = 64;
// Offset of the DOS header field that holds the 32-bit little-endian file offset of the PE
// signature.
constexpr std::uint32_t kPeHeaderOffsetField = 60;
// The PE header must start after the 64-byte DOS header and within the first 16 MiB; any other
// offset is rejected as malformed.
constexpr std::uint32_t kMinimumPeHeaderOffset = 64;
constexpr std::uint32_t kMaximumPeHeaderOffset = 16 * 1024 * 1024;
constexpr std::uint16_t kMachineX8664 = 0x8664;
constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;

// Little-endian reads, the byte order PE fields are stored in, whatever the host's order. For
// example, bytes 0x64 0x86 read as 0x8664.
std::uint16_t read16(const unsigned char* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }

std::uint32_t read32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// A path that Windows can take as one C string.
bool isUsablePath(const std::filesystem::path& path) {
    // An embedded NUL would make the C string name a shorter, different path.
    return !path.empty() && path.native().find(L'\0') == std::wstring::npos;
}

// Owns one read-only handle. A failed open leaves INVALID_HANDLE_VALUE, which isOpen reports and
// the destructor skips.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ReadOnlyFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    // The size of a regular disk file; empty for anything else.
    std::optional<std::uint64_t> regularFileSize() const {
        // Pipes, character devices and other non-disk handles get no size, so they are never read
        // as images.
        if (GetFileType(handle_) != FILE_TYPE_DISK) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(handle_, &information)) return std::nullopt;
        if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return std::nullopt;
        return (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    }

    // Reads exactly `size` bytes at `offset`.
    bool readAt(std::uint64_t offset, DWORD size, unsigned char* out) const {
        OVERLAPPED position{};
        // Positioned reads through OVERLAPPED on a synchronous handle, so no shared file pointer
        // is relied on. A short read, such as one past the end of the file, counts as failure.
        position.Offset = static_cast<DWORD>(offset);
        position.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD received = 0;
        return ReadFile(handle_, out, size, &received, &position) && received == size;
    }

private:
    HANDLE handle_;
};

}  // namespace

bool isNativeX64Executable(const std::filesystem::path& path, std::uint64_t maximumBytes) {
    if (!isUsablePath(path)) return false;
    const ReadOnlyFile file(path);
    if (!file.isOpen()) return false;
    const auto size = file.regularFileSize();
    // The size limits are checked before any read, so a tiny or oversized file is rejected without
    // touching its contents.
    if (!size || *size < kMinimumExecutableBytes || *size > maximumBytes) return false;

    unsigned char dosHeader[kDosHeaderBytes];
    if (!file.readAt(0, sizeof dosHeader, dosHeader) || dosHeader[0] != 'M' || dosHeader[1] != 'Z') return false;
    const std::uint32_t peOffset = read32(dosHeader + kPeHeaderOffsetField);
    // For example, an offset of 0x80 passes; 0x20 would point back into the DOS header and fails.
    if (peOffset < kMinimumPeHeaderOffset || peOffset > kMaximumPeHeaderOffset) return false;

    unsigned char peStart[6];
    if (!file.readAt(peOffset, sizeof peStart, peStart)) return false;
    // The four signature bytes "PE\0\0" are followed by the COFF Machine field, which for x86-64
    // is 0x8664.
    return peStart[0] == 'P' && peStart[1] == 'E' && peStart[2] == 0 && peStart[3] == 0 &&
           read16(peStart + 4) == kMachineX8664;
}

std::optional<FileVersion> readEmbeddedFileVersion(const std::filesystem::path& path) {
    try {
        if (!isUsablePath(path)) return std::nullopt;
        DWORD ignored = 0;
        // Zero means there is no version resource or the file could not be read.
        const DWORD blockSize = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (blockSize == 0) return std::nullopt;
        std::vector<unsigned char> block(blockSize);
        if (!GetFileVersionInfoW(path.c_str(), 0, blockSize, block.data())) return std::nullopt;

        void* fixed = nullptr;
        UINT fixedSize = 0;
        // "\\" asks for the root block, which is the VS_FIXEDFILEINFO; a shorter block than that
        // structure is rejected.
        if (!VerQueryValueW(block.data(), L"\\", &fixed, &fixedSize) || fixed == nullptr ||
            fixedSize < sizeof(VS_FIXEDFILEINFO)) {
            return std::nullopt;
        }
        VS_FIXEDFILEINFO information;
        std::memcpy(&information, fixed, sizeof information);
        if (information.dwSignature != kFixedFileInfoSignature) return std::nullopt;
        // Each 32-bit half holds two 16-bit parts, high part first. For example, MS 0x00020005 and
        // LS 0x00010003 give 2.5.1.3.
        return FileVersion{HIWORD(information.dwFileVersionMS), LOWORD(information.dwFileVersionMS),
                           HIWORD(information.dwFileVersionLS), LOWORD(information.dwFileVersionLS)};
    } catch (...) {
        // Only allocation can throw here.
        return std::nullopt;
    }
}

std::optional<std::size_t> findEmbeddedVersionOffset(std::span<const unsigned char>) {
    // A PE image carries its version in the VERSIONINFO resource, where the numbers are packed in
    // 16-bit halves; a build stamps it through the resource compiler, never by patching bytes.
    return std::nullopt;
}

}  // namespace quenra::platform

namespace quenra::platform::windows {

// True for answers that say the signature could not be judged (certificate chain, revocation
// lookup, or the local timeout), as opposed to answers that judge it.
bool authenticodeCouldNotCheck(long result) {
    switch (static_cast<HRESULT>(result)) {
        case CERT_E_CHAINING:
        case CERT_E_REVOCATION_FAILURE:
        case CRYPT_E_REVOCATION_OFFLINE:
        case CRYPT_E_NO_REVOCATION_CHECK:
        case kAuthenticodeTimedOut:
            return true;
        default:
            return false;
    }
}

namespace {

// Verifies with no UI and no revocation checks. The second call, with STATEACTION_CLOSE, frees the
// state the first call allocated; only the first call's result is returned.
LONG runWinVerifyTrust(const std::wstring& path) {
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = nullptr;
    fileInfo.pgKnownSubject = nullptr;

    WINTRUST_DATA trustData{};
    trustData.cbStruct = sizeof trustData;
    trustData.dwUIChoice = WTD_UI_NONE;
    trustData.fdwRevocationChecks = WTD_REVOKE_NONE;
    trustData.dwUnionChoice = WTD_CHOICE_FILE;
    trustData.pFile = &fileInfo;
    trustData.dwStateAction = WTD_STATEACTION_VERIFY;
    trustData.dwProvFlags = WTD_SAFER_FLAG;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(nullptr, &action, &trustData);
    trustData.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &trustData);
    return result;
}

// Shared by verifyAuthenticode and its worker. Being held through shared_ptr keeps it alive when
// the worker outlives the caller after a timeout.
struct TrustCheck {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    LONG result = 0;
};

}  // namespace

AuthenticodeState verifyAuthenticode(const std::filesystem::path& path, long* answer) {
    // Set first, so an early return for a bad path still reports a code.
    if (answer) *answer = static_cast<long>(ERROR_INVALID_PARAMETER);
    if (path.empty() || path.native().find(L'\0') != std::wstring::npos) return AuthenticodeState::Invalid;

    // On a thread of its own, so that a network that swallows the system's certificate fetches
    // costs kAuthenticodeTimeoutMs, not the system's own retrieval timeouts.
    LONG result = kAuthenticodeTimedOut;
    try {
        auto check = std::make_shared<TrustCheck>();
        // The worker captures its own copy of the path and the shared state, and needs nothing
        // from the caller's stack frame.
        auto worker = std::make_unique<Thread>([check, file = path.native()] {
            const LONG answered = runWinVerifyTrust(file);
            const std::lock_guard lock(check->mutex);
            check->result = answered;
            check->done = true;
            check->finished.notify_all();
        });
        std::unique_lock lock(check->mutex);
        // The predicate covers spurious wakeups, and a worker that finished before the wait began.
        if (check->finished.wait_for(lock, std::chrono::milliseconds(kAuthenticodeTimeoutMs),
                                     [&] { return check->done; })) {
            result = check->result;
            // Released before the join, because nothing more is read from the shared state.
            lock.unlock();
            worker->join();
        } else {
            // Left to end on its own: joining would wait for the very timeouts this avoids. It
            // holds only its own copy of the path and the shared answer.
            static_cast<void>(worker.release());
        }
    } catch (const std::exception&) {
        result = runWinVerifyTrust(path.native());  // no thread could be started: check here
    }
    if (answer) *answer = result;

    // For example, TRUST_E_NOSIGNATURE gives Unsigned. The timeout and revocation answers fall to
    // Invalid, while the raw code stays in answer for authenticodeCouldNotCheck.
    switch (result) {
        case ERROR_SUCCESS:
            return AuthenticodeState::Signed;
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            return AuthenticodeState::Unsigned;
        default:
            return AuthenticodeState::Invalid;
    }
}

}  // namespace quenra::platform::windows
