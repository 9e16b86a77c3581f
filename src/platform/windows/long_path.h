#pragma once

#include <filesystem>
#include <string>

// Paths for the Windows file calls. A game folder deep in a user's profile plus a release's own
// nesting passes MAX_PATH (260 characters), which the W functions refuse unless the path carries the
// "\\?\" prefix (or long paths are switched on machine-wide and the manifest says longPathAware, which
// it does, though few machines have the switch on).
namespace quenra::platform::windows {

// `path` as the W functions take it: unchanged below MAX_PATH characters; at or above, made absolute
// and normalised by the system (separators, "." and "..", which "\\?\" would otherwise keep as
// names) and prefixed with "\\?\" ("\\?\UNC\server\share\..." for a network path). A path that
// already carries a "\\?\" or "\\.\" prefix is left as it is. Never throws; when the system cannot
// normalise the path it is answered unchanged, and the call then fails as it would have.
std::wstring extendedLengthPath(const std::filesystem::path& path);

}  // namespace quenra::platform::windows
