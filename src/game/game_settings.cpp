#include "game/game_settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "game/config_path.h"
#include "platform/direct_write.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "util/fnv1a.h"
#include "util/text.h"

namespace quenra::game {
namespace {

namespace fs = platform::fsx;

constexpr std::array<std::string_view, 7> kManagedKeys = {"WIDTH",    "HEIGHT",       "WINDOWED",    "FONT_NAME",
                                                          "BIG_FONT", "MUSIC_VOLUME", "VOICE_VOLUME"};

// The C library's white space, which separates tokens on a line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The value rules trim only these four.
std::string_view trimValue(std::string_view text) {
    constexpr std::string_view kTrimmed = " \t\r\n";
    const auto first = text.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kTrimmed);
    return text.substr(first, last - first + 1);
}

// The next white-space separated token at or after `position`; empty at the end of the line.
std::string_view nextToken(std::string_view line, std::size_t& position) {
    while (position < line.size() && isBlank(line[position])) ++position;
    const std::size_t start = position;
    while (position < line.size() && !isBlank(line[position])) ++position;
    return line.substr(start, position - start);
}

// An optional "-" and decimal digits only, fitting 32 bits; "+", blanks inside or anything else refuse.
std::optional<std::int32_t> parseInteger(std::string_view text) {
    text = trimValue(text);
    const std::size_t digitsStart = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == digitsStart) return std::nullopt;
    if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digitsStart), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The C library's conversion over the whole trimmed text. Values that are not finite are refused
// too: a "nan" would survive clamping and end up in the file.
std::optional<float> parseFloat(std::string_view text) {
    const std::string trimmed(trimValue(text));
    if (trimmed.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The whole file, or nothing when it cannot be opened or read to the end.
std::optional<std::string> readFileBytes(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream stream(fs::streamPath(path), std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
    }
    if (stream.bad()) return std::nullopt;
    return bytes;
}

// Lines as a text-mode read gives them: split at line feeds, a carriage return before a line feed
// dropped, no empty line after a final line feed.
std::vector<std::string> splitLines(std::string_view content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(content.substr(start));
            break;
        }
        std::size_t length = end - start;
        if (length > 0 && content[end - 1] == '\r') --length;
        lines.emplace_back(content.substr(start, length));
        start = end + 1;
    }
    return lines;
}

void applyLine(std::string_view line, GameSettings& settings) {
    std::size_t position = 0;
    const std::string_view key = nextToken(line, position);
    const std::string_view value = nextToken(line, position);
    if (key.empty() || value.empty()) return;

    if (key == "WIDTH" || key == "HEIGHT") {
        if (const auto number = parseInteger(value)) (key == "WIDTH" ? settings.width : settings.height) = *number;
    } else if (key == "WINDOWED" || key == "BIG_FONT") {
        if (const auto number = parseInteger(value))
            (key == "WINDOWED" ? settings.windowed : settings.bigFont) = *number == 1;
    } else if (key == "FONT_NAME") {
        if (const auto number = parseInteger(value)) settings.fontName = *number == 1 ? 1 : 0;
    } else if (key == "MUSIC_VOLUME") {
        if (const auto number = parseFloat(value)) settings.musicVolume = *number;
        settings.musicVolume = std::clamp(settings.musicVolume, 0.0f, 1.0f);
    } else if (key == "VOICE_VOLUME") {
        if (const auto number = parseInteger(value)) settings.voiceVolume = *number;
        settings.voiceVolume = std::clamp(settings.voiceVolume, 0, 5);
    }
}

std::string writtenValue(std::string_view key, const GameSettings& settings) {
    if (key == "WIDTH") return fmt::format("{}", settings.width);
    if (key == "HEIGHT") return fmt::format("{}", settings.height);
    if (key == "WINDOWED") return settings.windowed ? "1" : "0";
    if (key == "FONT_NAME") return settings.fontName == 1 ? "1" : "0";
    if (key == "BIG_FONT") return settings.bigFont ? "1" : "0";
    if (key == "MUSIC_VOLUME") return fmt::format("{:.3f}", settings.musicVolume);
    return fmt::format("{}", settings.voiceVolume);
}

std::string managedLine(std::string_view key, const GameSettings& settings) {
    return fmt::format("{}\t\t\t\t{}", key, writtenValue(key, settings));
}

// The new file content: managed lines rewritten where they stand, missing keys appended in order.
std::string buildContent(const std::vector<std::string>& lines, const GameSettings& settings) {
    std::array<bool, kManagedKeys.size()> written{};
    std::string content;
    for (const std::string& line : lines) {
        std::size_t position = 0;
        const std::string_view token = nextToken(line, position);
        const auto found = std::find(kManagedKeys.begin(), kManagedKeys.end(), token);
        if (token.empty() || found == kManagedKeys.end()) {
            content += line;
            // A kept line that ends in a carriage return would lose it to the CR LF that follows.
            if (line.ends_with('\r')) content += '\r';
        } else {
            content += managedLine(*found, settings);
            written[static_cast<std::size_t>(found - kManagedKeys.begin())] = true;
        }
        content += '\n';
    }
    for (std::size_t index = 0; index < kManagedKeys.size(); ++index) {
        if (!written[index]) {
            content += managedLine(kManagedKeys[index], settings);
            content += '\n';
        }
    }
    return content;
}

bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string utf8Text(const fs::path& path) { return util::pathText(path); }

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
    fs::path result = path;
    result += std::string(suffix);
    return result;
}

// Puts `source` at `target` by one rename; across file systems through a copy beside the target.
bool moveIntoPlace(const fs::path& source, const fs::path& target) {
    if (platform::atomicReplace(source, target)) return true;
    const fs::path sibling = withSuffix(target, ".quenra-new");
    std::error_code error;
    fs::copy_file(source, sibling, fs::copy_options::overwrite_existing, error);
    if (error || !platform::atomicReplace(sibling, target)) {
        fs::remove(sibling, error);
        return false;
    }
    fs::remove(source, error);
    return true;
}

std::mutex& tempPathMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

fs::path settingsFilePath(const fs::path& installDirectory, std::string_view configWorkingDirectory) {
    fs::path path = installDirectory;
    if (!configWorkingDirectory.empty()) {
        if (const auto relative = configRelativePath(configWorkingDirectory)) path /= *relative;
    }
    path /= std::string(kSettingsFileName);
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    return error || absolute.empty() ? path : absolute;
}

std::optional<GameSettings> readGameSettings(const fs::path& path) {
    const auto content = readFileBytes(path);
    if (!content) return std::nullopt;
    return parseGameSettings(*content);
}

GameSettings parseGameSettings(std::string_view content) {
    GameSettings settings;
    for (const std::string& line : splitLines(content)) applyLine(line, settings);
    settings.width = std::clamp(settings.width, 800, 16384);
    settings.height = std::clamp(settings.height, 600, 16384);
    return settings;
}

std::string mergeGameSettings(std::string_view content, const GameSettings& settings) {
    return buildContent(splitLines(content), settings);
}

fs::path settingsTempPath(const fs::path& target, const fs::path& tempFolder) {
    std::lock_guard lock(tempPathMutex());
    const std::uint64_t hash = util::fnv1a64(utf8Text(target));
    return tempFolder / fmt::format("tmp_{:016x}", hash);
}

bool atomicReplaceFile(const fs::path& source, const fs::path& target, const fs::path& backup) {
    std::error_code error;
    if (source.empty() || target.empty() || !fs::is_regular_file(source, error)) return false;
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, error);
        if (error) return false;
    }

    bool backupMade = false;
    if (!backup.empty()) {
        if (!entryExists(target) && entryExists(backup)) {
            // An earlier replacement stopped after setting the old file aside: bring it back first.
            fs::rename(backup, target, error);
            if (error) return false;
        }
        if (entryExists(target)) {
            fs::remove(backup, error);
            fs::rename(target, backup, error);
            if (error) return false;
            backupMade = true;
        }
    }

    bool replaced = true;
    if (entryExists(target)) {
        fs::remove(target, error);
        replaced = !error;
    }
    if (replaced) replaced = moveIntoPlace(source, target);
    if (!replaced) {
        if (backupMade) {
            fs::remove(target, error);
            fs::rename(backup, target, error);
        }
        return false;
    }
    if (!backup.empty()) fs::remove(backup, error);
    return true;
}

SettingsWriteResult writeGameSettings(const fs::path& path, const GameSettings& settings, const fs::path& tempFolder) {
    const fs::path backup = withSuffix(path, kBackupSuffix);

    // The lines to keep come from the file, or from the backup an interrupted save left behind
    // (the backup is restored over the missing file below, so its lines must survive too).
    std::optional<std::string> original = readFileBytes(path);
    std::optional<std::string> source = original;
    if (!source && !entryExists(path) && entryExists(backup)) source = readFileBytes(backup);
    if (!source && entryExists(path)) {
        // Starting from nothing would throw away every line of a file we merely failed to read.
        return {false, false, fmt::format("Unable to read configuration file '{}'", utf8Text(path))};
    }
    const std::string content = mergeGameSettings(source.value_or(std::string()), settings);

    const fs::path temporary = settingsTempPath(path, tempFolder);
    {
        std::ofstream stream(fs::streamPath(temporary), std::ios::binary | std::ios::trunc);
        if (!stream) {
            return {false, false,
                    fmt::format("Unable to create temporary configuration file '{}'", utf8Text(temporary))};
        }
        stream.write(content.data(), static_cast<std::streamsize>(content.size()));
        stream.flush();
        stream.close();
        if (!stream) {
            std::error_code error;
            fs::remove(temporary, error);
            return {false, false,
                    fmt::format("Unable to write temporary configuration file '{}'", utf8Text(temporary))};
        }
    }

    for (const fs::path& file : {path, backup}) {
        if (platform::isWriteProtected(file).value_or(false)) platform::clearWriteProtection(file);
    }
    if (atomicReplaceFile(temporary, path, backup)) return {true, false, {}};

    platform::DirectWriteFailure failure;
    if (!platform::overwriteInPlace(path, content, &failure)) {
        // Once the file was opened its old content may be gone: put it back as well as we can.
        if (failure.call != "open" && original) platform::overwriteInPlace(path, *original);
        return {
            false, true,
            fmt::format("Atomic replacement failed; direct write failed with {} error {} ({})",
                        platform::systemNameInTexts(), static_cast<unsigned>(failure.errorNumber),
                        platform::systemErrorText(failure.errorNumber))};
    }
    std::error_code error;
    fs::remove(temporary, error);
    fs::remove(backup, error);
    return {true, true, "Atomic replacement failed; direct write fallback succeeded"};
}

}  // namespace quenra::game
