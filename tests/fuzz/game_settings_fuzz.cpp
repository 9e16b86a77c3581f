// The game's own settings file: reading never fails on any content, and a save keeps every line it
// does not manage while what it writes reads back as the values saved.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "game/game_settings.h"

using namespace quenra;

namespace {

// Lines as the reader splits them, for comparing what a save kept.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool isManagedLine(std::string_view line) {
    const auto start = line.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    const std::string_view key = line.substr(0, line.find_first_of(" \t\n\v\f\r"));
    for (std::string_view managed :
         {"WIDTH", "HEIGHT", "WINDOWED", "FONT_NAME", "BIG_FONT", "MUSIC_VOLUME", "VOICE_VOLUME"}) {
        if (key == managed) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content = fuzz::asText(data, size);
    const game::GameSettings read = game::parseGameSettings(content);
    fuzz::require(read.width >= 800 && read.width <= 16384 && read.height >= 600 && read.height <= 16384,
                  "the resolution read is clamped");
    fuzz::require(read.musicVolume >= 0.0f && read.musicVolume <= 1.0f, "the music volume read is in range");
    fuzz::require(read.voiceVolume >= 0 && read.voiceVolume <= 5, "the sound volume read is in range");

    // Values a save can be asked to write (the dialog's ranges), taken from the input itself.
    game::GameSettings wanted = read;
    wanted.musicVolume = static_cast<float>(size % 1001) / 1000.0f;
    wanted.voiceVolume = static_cast<std::int32_t>(size % 6);
    wanted.windowed = size % 2 == 0;
    wanted.bigFont = size % 3 == 0;
    wanted.fontName = static_cast<std::int32_t>(size % 2);
    const std::string saved = game::mergeGameSettings(content, wanted);
    fuzz::require(game::parseGameSettings(saved) == wanted, "what a save writes reads back as the values saved");

    std::vector<std::string_view> kept;
    for (const auto line : linesOf(content)) {
        if (!isManagedLine(line)) kept.push_back(line);
    }
    std::vector<std::string_view> keptAfter;
    for (const auto line : linesOf(saved)) {
        if (!isManagedLine(line)) keptAfter.push_back(line);
    }
    fuzz::require(kept == keptAfter, "a save keeps every line it does not manage, in order");
    return 0;
}
