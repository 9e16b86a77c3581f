#include "s3_target.h"

namespace quenra::cdn {

bool isS3Target(const std::string& text) { return text.starts_with("s3://"); }

std::optional<S3Target> parseS3Target(const std::string& text, std::string& error) {
    if (!isS3Target(text)) {
        error = "'" + text + "' is not an s3://BUCKET[/PREFIX] address";
        return std::nullopt;
    }
    const std::string rest = text.substr(5);
    const auto slash = rest.find('/');
    S3Target target;
    target.bucket = rest.substr(0, slash);
    const bool nameOk = target.bucket.size() >= 3 && target.bucket.size() <= 63 &&
                        target.bucket.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos &&
                        target.bucket.front() != '.' && target.bucket.front() != '-' && target.bucket.back() != '.' &&
                        target.bucket.back() != '-';
    if (!nameOk) {
        error = "'" + target.bucket + "' is not a valid bucket name (3 to 63 of a-z, 0-9, '.' and '-')";
        return std::nullopt;
    }
    std::string prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    while (prefix.ends_with('/')) prefix.pop_back();
    if (!prefix.empty()) {
        std::size_t start = 0;
        // Runs while start is at most the size so the last component is checked too: for "a/b" it
        // checks "a", then "b", and stops at start 4.
        while (start <= prefix.size()) {
            const auto end = std::min(prefix.find('/', start), prefix.size());
            const std::string component = prefix.substr(start, end - start);
            if (component.empty() || component == "." || component == "..") {
                error = "prefix '" + prefix + "' has an empty, '.' or '..' component";
                return std::nullopt;
            }
            start = end + 1;
        }
        prefix += '/';
    }
    target.prefix = prefix;
    return target;
}

}  // namespace quenra::cdn
