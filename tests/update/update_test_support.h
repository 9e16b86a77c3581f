#pragma once

// Shared pieces of the self-update tests: log capture, Ed25519 test keys, ELF images made to
// order, file helpers and waiting for a detached helper to finish its work.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/executable_image.h"
#include "support/test_environment.h"
#include "update/signature_trailer.h"

namespace quenra::test {

using Bytes = std::vector<unsigned char>;

// Collects the messages that the log writes to standard error at one level.
class LogLines {
public:
    LogLines() { ::testing::internal::CaptureStderr(); }
    ~LogLines() {
        if (!finished_) ::testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> at(const std::string& level) {
        if (!finished_) {
            text_ = ::testing::internal::GetCapturedStderr();
            finished_ = true;
        }
        std::vector<std::string> messages;
        std::istringstream lines(text_);
        const std::string marker = "] [" + level + "] [thread ";
        for (std::string line; std::getline(lines, line);) {
            const auto found = line.find(marker);
            const auto end = found == std::string::npos ? found : line.find("] ", found + marker.size());
            if (end != std::string::npos) messages.push_back(line.substr(end + 2));
        }
        return messages;
    }

private:
    bool finished_ = false;
    std::string text_;
};

// A fresh Ed25519 key pair.
struct TestKey {
    std::array<unsigned char, 32> privateKey{};
    std::string publicHex;

    static TestKey generate() {
        TestKey key;
        EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        std::size_t privateLength = key.privateKey.size();
        update::Ed25519PublicKey publicKey{};
        std::size_t publicLength = publicKey.size();
        const bool ok = pkey && EVP_PKEY_get_raw_private_key(pkey, key.privateKey.data(), &privateLength) == 1 &&
                        EVP_PKEY_get_raw_public_key(pkey, publicKey.data(), &publicLength) == 1;
        EVP_PKEY_free(pkey);
        if (!ok) throw std::runtime_error("Ed25519 key generation failed");
        key.publicHex = update::publicKeyHex(publicKey);
        return key;
    }

    Bytes sign(const Bytes& image) const {
        auto signedImage = update::signImage(image, privateKey);
        if (!signedImage) throw std::runtime_error("signing failed");
        return *signedImage;
    }
};

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    Bytes bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot write " + path.string());
}

inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A made-to-order ELF image: header, one version note (unless `withNote` is false) reachable
// through a note section or only through a note segment, padded with zeros to `size` bytes.
struct ElfImage {
    std::size_t size = 70000;
    unsigned char elfClass = 2;   // 1: 32-bit
    unsigned char byteOrder = 1;  // 2: big-endian
    std::uint16_t type = 3;       // 2 executable, 3 position-independent, 1 relocatable
    std::uint16_t machine = 62;   // 3: i386, 183: AArch64
    bool withNote = true;
    bool noteOnlyInSegment = false;
    platform::FileVersion version{1, 5, 0, 0};

    Bytes build() const {
        Bytes image(std::max<std::size_t>(size, 512), 0);
        auto put16 = [&](std::size_t at, std::uint16_t value) {
            image[at] = value & 0xFF;
            image[at + 1] = value >> 8;
        };
        auto put32 = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) image[at + i] = (value >> (8 * i)) & 0xFF;
        };
        auto put64 = [&](std::size_t at, std::uint64_t value) {
            for (int i = 0; i < 8; ++i) image[at + i] = (value >> (8 * i)) & 0xFF;
        };
        const unsigned char ident[] = {0x7F, 'E', 'L', 'F', elfClass, byteOrder, 1};
        std::copy(std::begin(ident), std::end(ident), image.begin());
        put16(16, type);
        put16(18, machine);
        put32(20, 1);
        put16(52, 64);
        // The note at 64, the program header table at 128, the section table at 256.
        constexpr std::size_t kNote = 64, kProgramTable = 128, kSectionTable = 256;
        constexpr std::uint64_t kNoteBytes = 36;
        if (withNote) {
            put32(kNote, 7);
            put32(kNote + 4, 16);
            put32(kNote + 8, 1);
            const char owner[8] = "Quenra";
            std::copy(owner, owner + 8, image.begin() + kNote + 12);
            for (int i = 0; i < 4; ++i) put32(kNote + 20 + 4 * i, version[i]);
        }
        put64(32, kProgramTable);
        put16(54, 56);
        put16(56, 1);
        put32(kProgramTable, 4);  // PT_NOTE
        put64(kProgramTable + 8, kNote);
        put64(kProgramTable + 32, kNoteBytes);
        put64(kProgramTable + 48, 4);
        if (!noteOnlyInSegment) {
            put64(40, kSectionTable);
            put16(58, 64);
            put16(60, 2);
            const std::size_t noteSection = kSectionTable + 64;  // entry 0 stays the null section
            put32(noteSection + 4, 7);                           // SHT_NOTE
            put64(noteSection + 8, 2);                           // SHF_ALLOC
            put64(noteSection + 24, kNote);
            put64(noteSection + 32, kNoteBytes);
            put64(noteSection + 48, 4);
        }
        image.resize(size);
        return image;
    }
};

// The stand-in patcher program (tests/programs/update_test_patcher.cpp).
inline std::filesystem::path testPatcherProgram() { return testProgramsDir() / "update_test_patcher"; }

// A copy of `image` (an ELF file) whose embedded version reads `version`.
inline Bytes withVersion(Bytes image, const platform::FileVersion& version) {
    const auto at = platform::findEmbeddedVersionOffset(image);
    if (!at) throw std::runtime_error("image has no version note");
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b) image[*at + 4 * i + b] = (version[i] >> (8 * b)) & 0xFF;
    }
    return image;
}

// Names of the entries directly inside a folder.
inline std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Polls until `done` answers true; gives up after a generous bound (the helper runs detached, so
// there is nothing to wait on directly). Answers the last result.
template <typename Condition>
bool eventually(Condition done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace quenra::test
