/*
 * Resolves the S3 settings a client needs: credentials, region and endpoint, taken from command
 * options, environment variables and the AWS-style credentials and config INI files for one
 * profile. Credentials come either wholly from the environment or from the profile's sections,
 * with the credentials file before the config file. Region and endpoint each take the first
 * non-empty value from a fixed order, and the region must be settled first because the default
 * endpoint is built from it. Any failure returns nullopt and leaves a message in `error`.
 */
#include "s3/s3_settings.h"

#include <fstream>
#include <map>

#include "platform/process_info.h"
#include "util/text.h"

namespace quenra::cdn::s3 {
namespace {

using Section = std::map<std::string, std::string>;

// An unset variable and an empty one both give "", so every check below treats them alike.
std::string environment(const char* name) { return platform::environmentVariable(name).value_or(""); }

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The section `wanted` of an INI file as AWS's tools write it; nullopt when the file or the
// section is missing.
std::optional<Section> readSection(const std::string& file, const std::string& wanted) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<Section> found;
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        if (text.front() == '[' && text.back() == ']') {
            inside = trimmed(std::string_view(text).substr(1, text.size() - 2)) == wanted;
            // The map is created only at a header matching `wanted`, so a file without that
            // section yields nullopt; a repeated header adds to the same map, and later keys
            // overwrite earlier ones.
            if (inside && !found) found.emplace();
            continue;
        }
        const auto equals = text.find('=');
        // Lines outside the wanted section, or without '=', are skipped; `inside` is true only
        // after `found` was emplaced, so the dereference below has a map. Keys are lowercased,
        // values keep their case.
        if (!inside || equals == std::string::npos) continue;
        (*found)[util::asciiLower(trimmed(std::string_view(text).substr(0, equals)))] =
            trimmed(std::string_view(text).substr(equals + 1));
    }
    return found;
}

// A missing section and a missing key both give "", the same as an empty value.
std::string valueOf(const std::optional<Section>& section, const char* key) {
    if (!section) return {};
    const auto it = section->find(key);
    return it == section->end() ? std::string() : it->second;
}

// https anywhere; plain http only to this machine (a local gateway), since nothing else would
// protect the bytes of a release on the way.
std::optional<std::string> checkedEndpoint(std::string endpoint, std::string& error) {
    while (endpoint.ends_with('/')) endpoint.pop_back();
    // Only the scheme test and the loopback test use the lowercased copy; the returned endpoint
    // keeps its case, minus trailing slashes.
    const std::string lower = util::asciiLower(endpoint);
    std::string hostPart;
    if (lower.starts_with("https://")) {
        hostPart = lower.substr(8);
    } else if (lower.starts_with("http://")) {
        hostPart = lower.substr(7);
        const std::string host = hostPart.starts_with("[") ? hostPart.substr(0, hostPart.find(']') + 1)
                                                           : hostPart.substr(0, hostPart.find_first_of(":/"));
        const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
        if (!loopback) {
            error = "endpoint '" + endpoint + "' is plain http: use https (http is accepted only for 127.0.0.1)";
            return std::nullopt;
        }
    } else {
        error = "endpoint '" + endpoint + "' is not an http(s) URL";
        return std::nullopt;
    }
    if (hostPart.empty() || hostPart.find('/') != std::string::npos || hostPart.find('?') != std::string::npos) {
        error = "endpoint '" + endpoint + "' must be a scheme and host (and port) only, without a path";
        return std::nullopt;
    }
    return endpoint;
}

}  // namespace

std::optional<Settings> resolveSettings(const std::string& endpointOption, const std::string& regionOption,
                                        std::string& error) {
    // With HOME unset, the default paths become "/.aws/credentials" and "/.aws/config".
    const std::string home = environment("HOME");
    const std::string credentialsFile = !environment("AWS_SHARED_CREDENTIALS_FILE").empty()
                                            ? environment("AWS_SHARED_CREDENTIALS_FILE")
                                            : home + "/.aws/credentials";
    const std::string configFile =
        !environment("AWS_CONFIG_FILE").empty() ? environment("AWS_CONFIG_FILE") : home + "/.aws/config";
    const std::string namedProfile = environment("AWS_PROFILE");
    const std::string profile = namedProfile.empty() ? "default" : namedProfile;

    const std::optional<Section> credentialsSection = readSection(credentialsFile, profile);
    // The config file names a non-default profile "profile NAME"; the credentials file uses the
    // bare name.
    const std::optional<Section> configSection =
        readSection(configFile, profile == "default" ? profile : "profile " + profile);

    Settings settings;
    // Setting either key variable makes the environment the only source of credentials; the
    // profile files are still used below for region and endpoint.
    if (!environment("AWS_ACCESS_KEY_ID").empty() || !environment("AWS_SECRET_ACCESS_KEY").empty()) {
        settings.credentials = {environment("AWS_ACCESS_KEY_ID"), environment("AWS_SECRET_ACCESS_KEY"),
                                environment("AWS_SESSION_TOKEN")};
        if (settings.credentials.accessKeyId.empty() || settings.credentials.secretAccessKey.empty()) {
            error = "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must be set together";
            return std::nullopt;
        }
    } else {
        // This is reported only for a profile named in AWS_PROFILE; a missing "default" profile
        // falls through to the no-credentials message.
        if (!namedProfile.empty() && !credentialsSection && !configSection) {
            error = "AWS_PROFILE names profile '" + profile + "', which neither " + credentialsFile + " nor " +
                    configFile + " holds";
            return std::nullopt;
        }
        // The credentials file wins over the config file, key by key, as in AWS's tools.
        for (const std::optional<Section>* section : {&credentialsSection, &configSection}) {
            // All three values come from the first section with an access key id. A credentials
            // section that has a key id but no secret never reaches the config file and fails the
            // check below.
            if (settings.credentials.accessKeyId.empty()) {
                settings.credentials.accessKeyId = valueOf(*section, "aws_access_key_id");
                settings.credentials.secretAccessKey = valueOf(*section, "aws_secret_access_key");
                settings.credentials.sessionToken = valueOf(*section, "aws_session_token");
            }
        }
        if (settings.credentials.accessKeyId.empty() || settings.credentials.secretAccessKey.empty()) {
            error = "no S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or AWS_PROFILE with a "
                    "profile in " + credentialsFile;
            return std::nullopt;
        }
    }

    for (const std::string& candidate : {regionOption, environment("AWS_REGION"), environment("AWS_DEFAULT_REGION"),
                                         valueOf(configSection, "region"), std::string("us-east-1")}) {
        if (!candidate.empty()) {
            settings.region = candidate;
            break;
        }
    }
    std::string endpoint;
    for (const std::string& candidate :
         {endpointOption, environment("AWS_ENDPOINT_URL_S3"), environment("AWS_ENDPOINT_URL"),
          valueOf(configSection, "endpoint_url"), "https://s3." + settings.region + ".amazonaws.com"}) {
        if (!candidate.empty()) {
            endpoint = candidate;
            break;
        }
    }
    const auto checked = checkedEndpoint(endpoint, error);
    if (!checked) return std::nullopt;
    settings.endpoint = *checked;
    return settings;
}

}  // namespace quenra::cdn::s3
