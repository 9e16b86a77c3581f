#include "platform/file_calls.h"

namespace quenra::platform::fsx {

bool listFolder(const path& folder, const std::function<void(const path& entry, file_status status)>& visit,
                std::error_code& error) {
    directory_iterator it(folder, error);
    for (const directory_iterator end; !error && it != end; it.increment(error)) {
        const file_status status = it->symlink_status(error);
        // An entry removed since the folder was read is simply no longer there.
        if (error == std::errc::no_such_file_or_directory) {
            error.clear();
            continue;
        }
        if (error) return false;
        visit(it->path(), status);
    }
    return !error;
}

}  // namespace quenra::platform::fsx
