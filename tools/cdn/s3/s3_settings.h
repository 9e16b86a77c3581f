#pragma once

#include <optional>
#include <string>

#include "s3/sigv4.h"

// Where and as whom the tool talks S3, following the conventions of AWS's own tools so that an
// operator's existing setup works unchanged:
//   credentials  AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN), else the profile
//                AWS_PROFILE (default "default") of ~/.aws/credentials (AWS_SHARED_CREDENTIALS_FILE)
//                or ~/.aws/config (AWS_CONFIG_FILE, section "[profile NAME]")
//   region       --region, AWS_REGION, AWS_DEFAULT_REGION, the profile's "region", else us-east-1
//   endpoint     --endpoint, AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's "endpoint_url",
//                else https://s3.REGION.amazonaws.com
// Reads the environment and files once per call; any thread.
namespace quenra::cdn::s3 {

struct Settings {
    Credentials credentials;
    std::string region;
    std::string endpoint;  // "https://host[:port]" without a trailing slash
};

// `endpointOption` and `regionOption` are the command line's, empty when not given. Errors name
// what is missing or wrong and never hold a secret.
std::optional<Settings> resolveSettings(const std::string& endpointOption, const std::string& regionOption,
                                        std::string& error);

}  // namespace quenra::cdn::s3
