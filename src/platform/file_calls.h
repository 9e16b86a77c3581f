#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

// The std::filesystem calls the engine makes on game files, for code that writes
// `namespace fs = quenra::platform::fsx;`. Types and every call not named here stay
// std::filesystem's own.
//
// Here they are std::filesystem's own calls. The Windows build answers the calls below through the
// W functions with "\\?\" paths: the C runtime beneath std::filesystem stops at 260 characters
// (MAX_PATH), and a game folder deep in a user's profile plus a release's own nesting passes that.
// There only the forms taking an std::error_code exist, so a throwing call on a game file does not
// compile for Windows.
namespace quenra::platform::fsx {

using namespace std::filesystem;

#ifdef _WIN32
file_status status(const path& entry, std::error_code& error) noexcept;
file_status symlink_status(const path& entry, std::error_code& error) noexcept;
bool exists(const path& entry, std::error_code& error) noexcept;
bool is_regular_file(const path& entry, std::error_code& error) noexcept;
bool is_directory(const path& entry, std::error_code& error) noexcept;
bool is_empty(const path& entry, std::error_code& error);
std::uintmax_t file_size(const path& file, std::error_code& error) noexcept;
std::uintmax_t hard_link_count(const path& entry, std::error_code& error) noexcept;
file_time_type last_write_time(const path& entry, std::error_code& error) noexcept;
bool remove(const path& entry, std::error_code& error) noexcept;
void rename(const path& from, const path& to, std::error_code& error) noexcept;
bool create_directory(const path& folder, std::error_code& error) noexcept;
bool create_directories(const path& folder, std::error_code& error);
bool copy_file(const path& from, const path& to, copy_options options, std::error_code& error);
path weakly_canonical(const path& entry, std::error_code& error);

// The forms that take a status, which the declarations above would otherwise hide.
inline bool exists(file_status status) noexcept { return std::filesystem::exists(status); }
inline bool is_regular_file(file_status status) noexcept { return std::filesystem::is_regular_file(status); }
inline bool is_directory(file_status status) noexcept { return std::filesystem::is_directory(status); }

// `file` as a stream or a C call must be given it: with "\\?\" from 260 characters on.
path streamPath(const path& file);
#else
inline const path& streamPath(const path& file) { return file; }
#endif

// Shows `visit` each entry directly in `folder` with its status (a link as a link, not followed).
// Answers false, with `error` set, when the folder cannot be read.
bool listFolder(const path& folder, const std::function<void(const path& entry, file_status status)>& visit,
                std::error_code& error);

}  // namespace quenra::platform::fsx
