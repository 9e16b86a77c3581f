#pragma once

#include <optional>
#include <string>

// "s3://BUCKET[/PREFIX]" as push, rollback and resign take it.
namespace quenra::cdn {

struct S3Target {
    std::string bucket;
    std::string prefix;  // empty, or ending in '/'
};

bool isS3Target(const std::string& text);

// Checks the bucket name against S3's rules (3 to 63 of a-z, 0-9, '.', '-') and the prefix
// (no empty, "." or ".." component).
std::optional<S3Target> parseS3Target(const std::string& text, std::string& error);

}  // namespace quenra::cdn
