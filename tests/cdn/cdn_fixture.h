#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/test_environment.h"

// Shared helpers of the quenra-cdn tests: the real tool as a child process, small file helpers.
namespace quenra::cdn::test {

namespace fs = std::filesystem;

inline fs::path cdnExecutable() { return QUENRA_CDN_EXECUTABLE; }
inline fs::path sampleGameExecutable() { return QUENRA_SAMPLE_GAME_EXECUTABLE; }

inline quenra::test::ProcessResult runCdn(const std::vector<std::string>& arguments) {
    return quenra::test::runProgram(cdnExecutable(), arguments);
}

inline void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(stream.good()) << path;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

inline nlohmann::json readJson(const fs::path& path) { return nlohmann::json::parse(readFile(path)); }

// The start of a 64-bit Windows executable: "MZ", the PE header at 0x80, machine AMD64, PE32+.
inline std::string windowsImage(unsigned machine = 0x8664) {
    std::string image(70000, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = '\x80';
    image.replace(0x80, 4, std::string("PE\0\0", 4));
    image[0x84] = static_cast<char>(machine & 0xFF);
    image[0x85] = static_cast<char>(machine >> 8);
    image[0x98] = '\x0B';
    image[0x99] = '\x02';
    return image;
}

// Every path below `root` (files, folders, links), as generic texts, sorted: a snapshot to prove
// that nothing was written.
inline std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> entries;
    std::error_code error;
    if (!fs::exists(root, error)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string line = entry.path().lexically_relative(root).generic_string();
        if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size()) + " " + readFile(entry.path());
        entries.push_back(std::move(line));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// An operator configuration for the published build.
inline fs::path writeOperatorConfig(const fs::path& folder, std::string_view executable = "bin/game") {
    const nlohmann::json config = {{"version", "1.4.8"},
                                   {"game", {{"executable", executable}, {"arguments", "--realm test"}}},
                                   {"managed_folders", {"data"}},
                                   {"right_text_title", "Operator's own text"},
                                   {"x_operator_note", "kept as written"}};
    const fs::path file = folder / "operator-config.json";
    writeFile(file, config.dump(2));
    return file;
}

// A temporary folder holding a small build (the game and `parts` small data files), an operator
// configuration for it and the CDN folder it is published into, with the real tool.
class PublishFolderTest : public ::testing::Test {
protected:
    void makeBuild(const std::string& name, int parts) {
        folder_ = quenra::test::makeTempFolder(name.c_str());
        build_ = folder_ / "build";
        cdn_ = folder_ / "cdn";
        config_ = writeOperatorConfig(folder_);
        writeFile(build_ / "bin/game", std::string(70000, 'g'));
        for (int i = 0; i < parts; ++i) writeFile(build_ / fmt::format("data/part{}.bin", i), fmt::format("part {}", i));
    }
    quenra::test::ProcessResult publish(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"publish",        build_.string(), cdn_.string(), "--config",
                                              config_.string(), "--progress",    "none"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runCdn(arguments);
    }
    std::string liveManifest() { return readJson(cdn_ / "config.json")["manifest_file"].get<std::string>(); }

    fs::path folder_;
    fs::path build_;
    fs::path cdn_;
    fs::path config_;
};

}  // namespace quenra::cdn::test
