/*
 * Windows versions of the std::filesystem calls the program uses. They work on extended-length
 * paths and report problems through std::error_code instead of exceptions. Most calls read
 * attributes without following links, and open a handle that follows links only when the entry is
 * a reparse point, so a plain file costs one system call. Symbolic links and junctions are
 * reported as links; other reparse points are reported as what they stand for. A missing entry is
 * kept apart from a failure: attributesOf leaves the error clear, and each caller turns that into
 * not_found or its own error.
 */
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/file_calls.h"
#include "platform/windows/long_path.h"
#include "platform/windows/unique_handle.h"

namespace quenra::platform::fsx {
namespace {

using windows::extendedLengthPath;
using windows::UniqueHandle;

// Returned by the size and count calls on failure; it is the all-ones value std::filesystem also
// uses.
constexpr std::uintmax_t kNoValue = static_cast<std::uintmax_t>(-1);

std::error_code lastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// Both codes mean the entry is not there; the second arises when a folder on the way is missing.
bool isMissingError(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The entry's attributes without following a link; nothing (with `error` clear) when it is missing.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributesOf(const path& entry, std::error_code& error) {
    error.clear();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(extendedLengthPath(entry).c_str(), GetFileExInfoStandard, &data)) return data;
    const DWORD code = ::GetLastError();
    if (!isMissingError(code)) error.assign(static_cast<int>(code), std::system_category());
    return std::nullopt;
}

// A handle on what the entry names, links followed, that allows reading its attributes only.
UniqueHandle openForAttributes(const path& entry) {
    // BACKUP_SEMANTICS lets the handle open folders as well as files. No data access is asked for
    // and every share mode is granted, so other users of the file are not blocked.
    return UniqueHandle(::CreateFileW(extendedLengthPath(entry).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Symbolic links and junctions count as links; other reparse points (cloud placeholders, dedup)
// are the files or folders they stand for.
bool isLinkItem(const WIN32_FIND_DATAW& item) {
    // For reparse points, dwReserved0 holds the reparse tag.
    return (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (item.dwReserved0 == IO_REPARSE_TAG_SYMLINK || item.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

bool isLink(const path& entry) {
    WIN32_FIND_DATAW found{};
    // FindFirstFileW on the exact name reports the entry itself, with its reparse tag, without
    // following it.
    const HANDLE search = ::FindFirstFileW(extendedLengthPath(entry).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return isLinkItem(found);
}

file_status statusFromAttributes(DWORD attributes) {
    // Only the read-only attribute maps to permissions, and it clears every write bit. Anything
    // that is not a folder counts as a regular file.
    const perms access = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                             ? perms::all & ~(perms::owner_write | perms::group_write | perms::others_write)
                             : perms::all;
    return file_status((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_type::directory : file_type::regular,
                       access);
}

std::uintmax_t combine(DWORD high, DWORD low) { return (static_cast<std::uintmax_t>(high) << 32) | low; }

}  // namespace

// A reparse point counts as a link only with a symlink or junction tag. If the tag lookup fails,
// the answer comes from the attributes alone.
file_status symlink_status(const path& entry, std::error_code& error) noexcept {
    const auto data = attributesOf(entry, error);
    // Gives none on a real error, and not_found when attributesOf cleared the error because the
    // entry is missing.
    if (!data) return file_status(error ? file_type::none : file_type::not_found);
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isLink(entry)) {
        return file_status(file_type::symlink, perms::all);
    }
    return statusFromAttributes(data->dwFileAttributes);
}

file_status status(const path& entry, std::error_code& error) noexcept {
    const auto data = attributesOf(entry, error);
    if (!data) return file_status(error ? file_type::none : file_type::not_found);
    // Ordinary entries are answered from the first call; only reparse points are opened to reach
    // what they point at.
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return statusFromAttributes(data->dwFileAttributes);
    const UniqueHandle handle = openForAttributes(entry);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &information)) {
        const DWORD code = ::GetLastError();
        if (isMissingError(code)) return file_status(file_type::not_found);  // a link to nothing
        error.assign(static_cast<int>(code), std::system_category());
        return file_status(file_type::none);
    }
    return statusFromAttributes(information.dwFileAttributes);
}

// These three follow links, like their std counterparts, and give false with error set when the
// status could not be read.
bool exists(const path& entry, std::error_code& error) noexcept { return fsx::exists(fsx::status(entry, error)); }

bool is_regular_file(const path& entry, std::error_code& error) noexcept {
    return fsx::is_regular_file(fsx::status(entry, error));
}

bool is_directory(const path& entry, std::error_code& error) noexcept { return fsx::is_directory(fsx::status(entry, error)); }

bool is_empty(const path& entry, std::error_code& error) {
    const file_status found = fsx::status(entry, error);
    if (error) return false;
    // Unlike exists, this call treats a missing entry as an error.
    if (found.type() == file_type::not_found) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    // A file is empty when its size is 0. A size error sets error and gives the all-ones value, so
    // the answer is false.
    if (!fsx::is_directory(found)) return fsx::file_size(entry, error) == 0;
    WIN32_FIND_DATAW item{};
    // "." and ".." are skipped. The loop stops at the first other name, so even a large folder
    // costs only a read or two.
    const HANDLE search = ::FindFirstFileW(extendedLengthPath(entry / L"*").c_str(), &item);
    if (search == INVALID_HANDLE_VALUE) {
        error = lastError();
        return false;
    }
    bool empty = true;
    do {
        const std::wstring name = item.cFileName;
        if (name != L"." && name != L"..") empty = false;
    } while (empty && ::FindNextFileW(search, &item));
    ::FindClose(search);
    return empty;
}

// Folders are an error. For a reparse point, the size comes from the target through a handle,
// because the attributes describe the link itself.
std::uintmax_t file_size(const path& file, std::error_code& error) noexcept {
    const auto data = attributesOf(file, error);
    if (!data) {
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        return kNoValue;
    }
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = std::make_error_code(std::errc::is_a_directory);
        return kNoValue;
    }
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return combine(data->nFileSizeHigh, data->nFileSizeLow);
    }
    const UniqueHandle handle = openForAttributes(file);
    LARGE_INTEGER size{};
    if (!handle.valid() || !::GetFileSizeEx(handle.get(), &size)) {
        error = lastError();
        return kNoValue;
    }
    return static_cast<std::uintmax_t>(size.QuadPart);
}

// Follows links; any failure to open or query becomes the last Windows error.
std::uintmax_t hard_link_count(const path& entry, std::error_code& error) noexcept {
    error.clear();
    const UniqueHandle handle = openForAttributes(entry);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &information)) {
        error = lastError();
        return kNoValue;
    }
    return information.nNumberOfLinks;
}

file_time_type last_write_time(const path& entry, std::error_code& error) noexcept {
    const auto data = attributesOf(entry, error);
    if (!data) {
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        return file_time_type::min();
    }
    // FILETIME counts 100-nanosecond units since 1601-01-01 UTC.
    constexpr std::int64_t kFileTimeOf1970 = 116'444'736'000'000'000;
    // For example, a FILETIME of 116'444'736'010'000'000 is 10'000'000 units past 1970, which is 1
    // s or 1'000'000'000 ns on the system clock, then moved to file_clock.
    const auto since1970 =
        static_cast<std::int64_t>(combine(data->ftLastWriteTime.dwHighDateTime, data->ftLastWriteTime.dwLowDateTime)) -
        kFileTimeOf1970;
    const std::chrono::sys_time<std::chrono::nanoseconds> written{std::chrono::nanoseconds(since1970 * 100)};
    return std::chrono::time_point_cast<file_time_type::duration>(std::chrono::file_clock::from_sys(written));
}

bool remove(const path& entry, std::error_code& error) noexcept {
    const auto data = attributesOf(entry, error);
    if (!data) return false;  // missing: nothing removed, and no error
    const std::wstring name = extendedLengthPath(entry);
    // The choice rests on the directory attribute of the entry itself, not on a link's target.
    const bool removed = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(name.c_str())
                                                                                  : ::DeleteFileW(name.c_str());
    if (removed) return true;
    const DWORD code = ::GetLastError();
    // An entry that vanished between the two calls counts as nothing removed, with no error.
    if (!isMissingError(code)) error.assign(static_cast<int>(code), std::system_category());
    return false;
}

void rename(const path& from, const path& to, std::error_code& error) noexcept {
    error.clear();
    // An existing target file is replaced. Without MOVEFILE_COPY_ALLOWED, the move works only
    // within one volume.
    if (!::MoveFileExW(extendedLengthPath(from).c_str(), extendedLengthPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = lastError();
    }
}

bool create_directory(const path& folder, std::error_code& error) noexcept {
    error.clear();
    if (::CreateDirectoryW(extendedLengthPath(folder).c_str(), nullptr)) return true;
    const DWORD code = ::GetLastError();
    // An existing folder is not an error and gives false, as std::create_directory does. An
    // existing file keeps ERROR_ALREADY_EXISTS.
    if (code == ERROR_ALREADY_EXISTS && fsx::is_directory(folder, error)) return false;
    error.assign(static_cast<int>(code), std::system_category());
    return false;
}

// Makes the parents first. For C:\a\b\c with only C:\a present, it makes C:\a\b and then C:\a\b\c,
// and returns true. It returns false when the folder was already there.
bool create_directories(const path& folder, std::error_code& error) {
    error.clear();
    // "a\b\" names "a\b"; its last, empty element is not a folder to make.
    const path target = folder.has_filename() || !folder.has_relative_path() ? folder : folder.parent_path();
    const file_status found = fsx::status(target, error);
    if (error) return false;
    if (fsx::is_directory(found)) return false;
    if (found.type() != file_type::not_found) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    const path parent = target.parent_path();
    // Stops at the root, whose parent path is itself, and at the first element of a relative path.
    if (!parent.empty() && parent != target) {
        fsx::create_directories(parent, error);
        if (error) return false;
    }
    return fsx::create_directory(target, error);
}

bool copy_file(const path& from, const path& to, copy_options options, std::error_code& error) {
    error.clear();
    const bool overwrite = (options & copy_options::overwrite_existing) != copy_options::none;
    // The last argument means "fail if the target exists", hence the inversion of overwrite.
    if (!::CopyFileW(extendedLengthPath(from).c_str(), extendedLengthPath(to).c_str(), overwrite ? FALSE : TRUE)) {
        const DWORD code = ::GetLastError();
        // A refused overwrite maps to the portable file_exists code.
        error = code == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                          : std::error_code(static_cast<int>(code), std::system_category());
        return false;
    }
    return true;
}

// Resolves the longest existing prefix through the system and appends the rest lexically, as
// std::weakly_canonical does.
path weakly_canonical(const path& entry, std::error_code& error) {
    error.clear();
    const path whole = absolute(entry, error);  // the system's form: separators, "." and ".." resolved
    if (error) return {};
    // The longest part that exists, as the system names it (links followed, names in their stored
    // form); the rest as written, "." and ".." resolved.
    path existing = whole.lexically_normal();
    path rest;
    for (;;) {
        const file_status found = fsx::status(existing, error);
        if (error) return {};
        if (found.type() != file_type::not_found) break;
        if (!existing.has_relative_path()) return entry.lexically_normal();  // not even the drive
        // For example, C:\x\y\z with only C:\x present: rest becomes y, then y\z, and existing
        // stops at C:\x.
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    const UniqueHandle handle = openForAttributes(existing);
    if (!handle.valid()) {
        error = lastError();
        return {};
    }
    // The first try uses MAX_PATH. When that is too small, the call returns the length it needs
    // including the NUL, and the second call fills a buffer of that size.
    std::wstring named(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle.get(), named.data(), static_cast<DWORD>(named.size()),
                                               FILE_NAME_NORMALIZED);
    if (length >= named.size()) {
        named.resize(length);
        length = ::GetFinalPathNameByHandleW(handle.get(), named.data(), static_cast<DWORD>(named.size()),
                                             FILE_NAME_NORMALIZED);
    }
    if (length == 0 || length >= named.size()) {
        // Wine (and some file system drivers) cannot name long paths this way; the part that
        // exists then stands as written, as the C runtime would have left it.
        if (::GetLastError() != ERROR_MORE_DATA) {
            error = lastError();
            return {};
        }
        named = existing.native();
    } else {
        named.resize(length);
    }
    // The answer carries "\\?\" (or "\\?\UNC\"); the usual form is what callers compare and show.
    if (named.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        named = L"\\\\" + named.substr(8);
    } else if (named.rfind(L"\\\\?\\", 0) == 0) {
        named = named.substr(4);
    }
    // lexically_normal resolves any ".." in the appended rest against the resolved prefix.
    return rest.empty() ? path(named) : (path(named) / rest).lexically_normal();
}

// Calls visit for each entry except "." and "..", with a status taken from the listing itself, so
// there is no extra system call per entry. Links are reported as links and not followed.
bool listFolder(const path& folder, const std::function<void(const path& entry, file_status status)>& visit,
                std::error_code& error) {
    error.clear();
    WIN32_FIND_DATAW item{};
    const HANDLE search = ::FindFirstFileExW(extendedLengthPath(folder / L"*").c_str(), FindExInfoBasic, &item,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // Callers skip folders they may not read, on both systems.
        error = code == ERROR_ACCESS_DENIED ? std::make_error_code(std::errc::permission_denied)
                                            : std::error_code(static_cast<int>(code), std::system_category());
        return false;
    }
    do {
        const std::wstring name = item.cFileName;
        if (name == L"." || name == L"..") continue;
        visit(folder / name,
              isLinkItem(item) ? file_status(file_type::symlink, perms::all) : statusFromAttributes(item.dwFileAttributes));
    } while (::FindNextFileW(search, &item));
    // Read before FindClose. Anything other than ERROR_NO_MORE_FILES means the listing stopped
    // early, and that is reported as an error.
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) error.assign(static_cast<int>(code), std::system_category());
    return !error;
}

// The extended-length form, so that streams can be opened on long paths.
path streamPath(const path& file) { return path(extendedLengthPath(file)); }

}  // namespace quenra::platform::fsx
