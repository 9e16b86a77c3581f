#include <io.h>
#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/windows/long_path.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace quenra::platform {
namespace {

using windows::UniqueHandle;

// FILETIME counts 100-nanosecond units since 1601-01-01 UTC.
constexpr std::int64_t kFileTimeOf1970 = 116'444'736'000'000'000;

void setError(std::string* error, const char* call, DWORD errorNumber) {
    if (error) *error = std::string(call) + " failed: " + windows::windowsErrorText(errorNumber);
}

std::int64_t unixTime100ns(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<std::int64_t>(value.QuadPart) - kFileTimeOf1970;
}

bool writeAll(HANDLE file, std::string_view bytes, std::string* error) {
    constexpr std::size_t kLargestWrite = 1u << 30;
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(bytes.size() < kLargestWrite ? bytes.size() : kLargestWrite);
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            setError(error, "WriteFile", ::GetLastError());
            return false;
        }
        if (written == 0) {
            setError(error, "WriteFile", ERROR_WRITE_FAULT);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool probeWriteAccess(const std::filesystem::path& probeFile) {
    // Delete-on-close: the system removes the probe when the handle closes, even if this process
    // dies first.
    UniqueHandle probe(::CreateFileW(windows::extendedLengthPath(probeFile).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return probe.valid();
}

bool flushFileToDisk(const std::filesystem::path& file, std::string* error) {
    UniqueHandle handle(::CreateFileW(windows::extendedLengthPath(file).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        setError(error, "CreateFileW", ::GetLastError());
        return false;
    }
    if (!::FlushFileBuffers(handle.get())) {
        setError(error, "FlushFileBuffers", ::GetLastError());
        return false;
    }
    return true;
}

bool atomicReplace(const std::filesystem::path& source, const std::filesystem::path& target, std::string* error) {
    if (!flushFileToDisk(source, error)) return false;
    // Write-through: the call returns only once the move is on disk.
    if (!::MoveFileExW(windows::extendedLengthPath(source).c_str(), windows::extendedLengthPath(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        setError(error, "MoveFileExW", ::GetLastError());
        return false;
    }
    return true;
}

std::optional<InvokingUser> invokingUser() { return std::nullopt; }

bool replaceFileContents(const std::filesystem::path& file, std::string_view bytes, bool forInvokingUser,
                         std::string* error) {
    if (forInvokingUser) {
        if (error) *error = "no account to write for";
        return false;
    }
    auto temporary = file;
    temporary += L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    {
        // CREATE_ALWAYS on a name of this process id only; a reparse point there is opened as itself.
        UniqueHandle handle(::CreateFileW(windows::extendedLengthPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
        if (!handle.valid()) {
            setError(error, "CreateFileW", ::GetLastError());
            return false;
        }
        if (!writeAll(handle.get(), bytes, error)) {
            handle = UniqueHandle();
            ::DeleteFileW(windows::extendedLengthPath(temporary).c_str());
            return false;
        }
    }
    if (!atomicReplace(temporary, file, error)) {
        ::DeleteFileW(windows::extendedLengthPath(temporary).c_str());
        return false;
    }
    return true;
}

bool flushFileSystemOf(const std::filesystem::path& folder, std::string* error) {
    // No per-volume flush without administrator rights: every file below the folder, one by one.
    std::error_code code;
    for (std::filesystem::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        if (it->is_regular_file(code) && !flushFileToDisk(it->path(), error)) return false;
    }
    if (code) {
        if (error) *error = code.message();
        return false;
    }
    return true;
}

bool overwriteFileDirect(const std::filesystem::path& target, std::string_view bytes, std::string* error) {
    UniqueHandle handle(::CreateFileW(windows::extendedLengthPath(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        setError(error, "CreateFileW", ::GetLastError());
        return false;
    }
    if (!writeAll(handle.get(), bytes, error)) return false;
    if (!::FlushFileBuffers(handle.get())) {
        setError(error, "FlushFileBuffers", ::GetLastError());
        return false;
    }
    return true;
}

std::optional<bool> isWriteProtected(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(windows::extendedLengthPath(file).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool clearWriteProtection(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(windows::extendedLengthPath(file).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // No attribute left must be written as "normal".
    if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesW(windows::extendedLengthPath(file).c_str(), cleared) != 0;
}

bool ensureExecutable(const std::filesystem::path& file) {
    // Windows needs no permission to run a program: any regular file qualifies.
    const DWORD attributes = ::GetFileAttributesW(windows::extendedLengthPath(file).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::int64_t> lastWriteTime100ns(const std::filesystem::path& file) {
    // Reads the entry itself; a symbolic link is not followed.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(windows::extendedLengthPath(file).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return unixTime100ns(data.ftLastWriteTime);
}

std::int64_t currentTime100ns() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return unixTime100ns(now);
}

std::tm localCalendarTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_s(&local, &seconds);
    return local;
}

std::FILE* openFile(const std::filesystem::path& file, const char* mode) {
    // "N": the handle is not inherited by processes this one starts.
    std::wstring wideMode;
    for (const char* c = mode; *c; ++c) wideMode.push_back(static_cast<wchar_t>(*c));
    wideMode.push_back(L'N');
    return ::_wfopen(windows::extendedLengthPath(file).c_str(), wideMode.c_str());
}

std::FILE* openSharedLog(const std::filesystem::path& file, const std::function<void()>& whileUnused) {
    // The C runtime opens files without delete sharing, so while another process writes the log,
    // moving it away fails and the rotation in `whileUnused` leaves it where it is.
    if (whileUnused) whileUnused();
    return ::_wfopen(windows::extendedLengthPath(file).c_str(), L"aN");
}

std::optional<std::filesystem::path> privateFolderIn(const std::filesystem::path& parent, std::string_view name,
                                                     std::string* refusal) {
    // The temporary folder lies in the user's own profile: nothing to share, nothing to narrow.
    auto folder = parent / windows::wideFromUtf8(name).value_or(L"QuenraPatcher");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && std::filesystem::is_directory(folder, error)) return folder;
    if (refusal) {
        *refusal =
            "The temporary folder " + windows::utf8FromWide(folder.native()).value_or("?") + " cannot be created";
    }
    return std::nullopt;
}

namespace {

// FILETIME-style 100-ns ticks since 1601 as nanoseconds since 1970.
std::int64_t unixNanoseconds(std::int64_t ticksSince1601) {
    constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
    return (ticksSince1601 - kTicksFrom1601To1970) * 100;
}

std::optional<FileStamp> stampOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic))) {
        return std::nullopt;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return std::nullopt;
    return FileStamp{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     unixNanoseconds(basic.LastWriteTime.QuadPart), unixNanoseconds(basic.ChangeTime.QuadPart),
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                     info.dwVolumeSerialNumber};
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::filesystem::path& file) {
    windows::UniqueHandle handle(::CreateFileW(windows::extendedLengthPath(file).c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return std::nullopt;
    return stampOfHandle(handle.get());
}

std::optional<FileStamp> openFileStamp(std::FILE* stream) {
    if (!stream) return std::nullopt;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    return stampOfHandle(handle);
}

namespace {

// The path of a walk entry relative to the walked root, as UTF-8 text with '/' separators (empty
// when a name is not valid UTF-16). The walk yields "<root>\<rest>", so the rest is cut off
// directly; lexically_relative is the general (and much slower) fallback.
std::string relativeTextBelow(const std::filesystem::path& entry, const std::filesystem::path& root) {
    constexpr auto separator = std::filesystem::path::preferred_separator;
    const std::wstring& text = entry.native();
    const std::wstring& prefix = root.native();
    std::wstring_view rest;
    std::wstring fallback;
    if (!prefix.empty() && text.size() > prefix.size() + 1 && text.starts_with(prefix) &&
        (prefix.back() == separator || text[prefix.size()] == separator)) {
        const std::size_t cut = prefix.back() == separator ? prefix.size() : prefix.size() + 1;
        if (text[cut] != separator) rest = std::wstring_view(text).substr(cut);
    }
    if (rest.empty()) {
        fallback = entry.lexically_relative(root).native();
        rest = fallback;
    }
    std::optional<std::string> utf8 = windows::utf8FromWide(rest);
    if (!utf8) return {};
    for (char& c : *utf8) {
        if (c == '\\') c = '/';
    }
    return std::move(*utf8);
}

}  // namespace

bool walkRegularFiles(const std::filesystem::path& root, const std::function<bool()>& keepGoing,
                      const std::function<void(std::string_view relative)>& onFile,
                      const std::function<void(WalkProblem problem, const std::filesystem::path& where,
                                               const std::error_code& error)>& onProblem) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    if (error) {
        onProblem(WalkProblem::RootUnreadable, root, error);
        return keepGoing();
    }
    std::wstring current;
    for (const fs::recursive_directory_iterator end; it != end;) {
        if (!keepGoing()) return false;
        const fs::directory_entry& entry = *it;
        // The entry's own type as the directory listing gave it; a link is never looked through.
        const bool link = entry.is_symlink(error);
        const bool regular = !error && !link && entry.is_regular_file(error);
        if (error) {
            onProblem(WalkProblem::EntryUninspectable, entry.path(), error);
        } else if (regular) {
            onFile(relativeTextBelow(entry.path(), root));
        }
        current.assign(entry.path().native());
        it.increment(error);
        if (error) {
            onProblem(WalkProblem::FolderUnreadable, current, error);
            break;
        }
    }
    return true;
}

// Windows has no call that opens a file relative to a folder handle short of the native API; the
// folder is only remembered.
OpenFolder::OpenFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

OpenFolder::~OpenFolder() = default;

std::optional<FileStamp> OpenFolder::stampBelow(const std::filesystem::path& relative) const {
    return fileStamp(folder_ / relative);
}

std::int64_t currentTimeNs() { return currentTime100ns() * 100; }

std::optional<bool> isOwnedByCurrentUser(const std::filesystem::path& file) {
    // Files in the user's own local application data folder; the owner check is left to its ACL.
    if (::GetFileAttributesW(windows::extendedLengthPath(file).c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return true;
}

}  // namespace quenra::platform
