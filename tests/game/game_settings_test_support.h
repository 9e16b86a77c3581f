// What the game settings suites share: file helpers, the managed block the writer produces, and a
// fixture with a game folder and a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "game/game_settings.h"
#include "support/test_environment.h"

namespace quenra::game::test_support {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << content;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline GameSettings readContent(const std::string& content) {
    const auto file = test::makeTempFolder("read") / "kolmar.cfg";
    writeFile(file, content);
    const auto settings = readGameSettings(file);
    EXPECT_TRUE(settings.has_value());
    return settings.value_or(GameSettings{});
}

// The managed lines as the writer produces them for `settings`, in the fixed order.
inline std::string managedBlock(const GameSettings& settings, const std::string& musicText) {
    return "WIDTH\t\t\t\t" + std::to_string(settings.width) + "\nHEIGHT\t\t\t\t" + std::to_string(settings.height) +
           "\nWINDOWED\t\t\t\t" + (settings.windowed ? "1" : "0") + "\nFONT_NAME\t\t\t\t" +
           std::to_string(settings.fontName) + "\nBIG_FONT\t\t\t\t" + (settings.bigFont ? "1" : "0") +
           "\nMUSIC_VOLUME\t\t\t\t" + musicText + "\nVOICE_VOLUME\t\t\t\t" + std::to_string(settings.voiceVolume) +
           "\n";
}

class GameSettingsFileTest : public testing::Test {
protected:
    fs::path folder_ = test::makeTempFolder("game");
    fs::path tempRoot_ = test::makeTempFolder("temproot");
    fs::path file_ = folder_ / "kolmar.cfg";
};

}  // namespace quenra::game::test_support
