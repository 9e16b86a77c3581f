// The game's arguments text from the configuration, split by the Windows command-line rules.
#include <string>

#include "fuzz_support.h"
#include "game/game_launcher.h"

using namespace quenra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    const auto words = game::splitCommandLineArguments(text);
    std::size_t characters = 0;
    for (const auto& word : words) characters += word.size();
    fuzz::require(characters <= text.size(), "splitting never adds characters");
    if (text.find_first_of("\"\\") == std::string_view::npos) {
        // Without quotes and backslashes the words are exactly the blank-separated runs.
        std::string joined;
        for (const auto& word : words) {
            fuzz::require(!word.empty() && word.find_first_of(" \t") == std::string::npos,
                          "plain words are non-empty and hold no blank");
            joined += word;
        }
        std::string expected;
        for (char c : text) {
            if (c != ' ' && c != '\t') expected += c;
        }
        fuzz::require(joined == expected, "plain words keep every other character in order");
    }
    return 0;
}
