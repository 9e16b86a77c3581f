// Release signatures: the signify-format parser, strict Base64, key lists, UTC times, and the
// record of the highest accepted serial.
#include "remote/release_signature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/log_capture.h"
#include "remote/release_info.h"
#include "remote/release_trust.h"
#include "support/test_environment.h"
#include "update/signature_trailer.h"
#include "util/base64.h"

namespace quenra::remote {
namespace {

namespace fs = std::filesystem;

// Builds a signature with key number 1..8 and signature bytes of index*7, truncated to unsigned
// char, then formats it with a comment. The text is a comment line and a Base64 line, each ending
// in '\n'; the malformed-signature test relies on this.
std::string validSignatureText() {
    DetachedSignature signature;
    signature.keyNumber = {1, 2, 3, 4, 5, 6, 7, 8};
    for (std::size_t index = 0; index < signature.signature.size(); ++index) {
        signature.signature[index] = static_cast<unsigned char>(index * 7);
    }
    return formatDetachedSignature(signature, "quenra release 1");
}

TEST(ReleaseSignatureTest, FormattedSignatureReadsBack) {
    std::string error;
    const std::string text = validSignatureText();
    // Round trip: byte 10 must read back as 10*7 = 70, which shows the bytes land in order.
    const auto parsed = parseDetachedSignature(text, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->keyNumber, (KeyNumber{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(parsed->signature[10], 70);
    // Line breaks in a comment never make a third line.
    DetachedSignature plain;
    // A default DetachedSignature with a comment holding '\n' must still format to exactly two
    // line breaks and parse.
    const std::string twoLines = formatDetachedSignature(plain, "two\nlines");
    EXPECT_EQ(std::count(twoLines.begin(), twoLines.end(), '\n'), 2);
    EXPECT_TRUE(parseDetachedSignature(twoLines, error)) << error;
}

TEST(ReleaseSignatureTest, MalformedSignaturesAreRefused) {
    const std::string valid = validSignatureText();
    // lineStart is just past the comment line. The substr drops the final '\n', leaving only the
    // Base64 payload, which is decoded to build payloads changed by one byte.
    const std::size_t lineStart = valid.find('\n') + 1;
    const std::string line = valid.substr(lineStart, valid.size() - lineStart - 1);
    const std::vector<unsigned char> payload = *util::decodeBase64(line);
    auto withPayload = [](std::vector<unsigned char> bytes) {
        return "untrusted comment: x\n" + util::encodeBase64(bytes) + "\n";
    };
    std::vector<unsigned char> otherAlgorithm = payload;
    otherAlgorithm[1] = 'D';  // "ED": minisign's prehashed form, which this reader does not take
    // Drops the last byte, so the payload is one byte short of the size the reader needs.
    std::vector<unsigned char> shorter(payload.begin(), payload.end() - 1);

    // Each text must be refused. Covered: an over-long comment, a missing or extra line, a missing
    // final '\n', CRLF endings, bad or unpadded Base64, a wrong size, an unknown algorithm tag,
    // and 64 MiB with no line break at all.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no comment line", valid.substr(lineStart)},
        {"comment of 1025 bytes", "untrusted comment: " + std::string(1025, 'c') + "\n" + line + "\n"},
        {"no final line break", valid.substr(0, valid.size() - 1)},
        {"trailing bytes", valid + "x"},
        {"a third line", valid + "\n"},
        {"carriage returns", "untrusted comment: x\r\n" + line + "\r\n"},
        {"not Base64", "untrusted comment: x\n" + std::string(100, '*') + "\n"},
        {"Base64 without padding", "untrusted comment: x\n" + line.substr(0, line.size() - 1) + "\n"},
        {"one byte short", withPayload(shorter)},
        {"unknown algorithm", withPayload(otherAlgorithm)},
        {"huge", std::string(64 * 1024 * 1024, 'A')},
    };
    // Both checks run per case, so a refusal that leaves the error string empty also fails.
    for (const auto& test : cases) {
        std::string error;
        EXPECT_FALSE(parseDetachedSignature(test.text, error)) << test.name;
        EXPECT_FALSE(error.empty()) << test.name;
    }
}

// The embedded form is the signature text followed directly by the signed message. The split must
// return both byte for byte. Plain JSON with no signature lines in front is refused.
TEST(ReleaseSignatureTest, EmbeddedFormSplitsAtTheSignatureLines) {
    const std::string signature = validSignatureText();
    const std::string embedded = signature + "{\"a\":1}\n";
    std::string error;
    const auto parts = splitEmbeddedSignature(embedded, error);
    ASSERT_TRUE(parts) << error;
    EXPECT_EQ(parts->signatureText, signature);
    EXPECT_EQ(parts->message, "{\"a\":1}\n");
    EXPECT_FALSE(splitEmbeddedSignature("{\"version\":\"1\"}", error));
}

// Lengths 0 to 7 cover each leftover of 0, 1 or 2 bytes, and the padding each needs. "foob" is
// four bytes: one full group plus one byte, hence "==".
TEST(ReleaseSignatureTest, Base64IsStrict) {
    const std::vector<unsigned char> bytes{0, 1, 2, 250, 251, 252, 253};
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(util::decodeBase64(util::encodeBase64(part)), part) << length;
    }
    EXPECT_EQ(util::encodeBase64(std::vector<unsigned char>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    // Refused in turn: one missing pad; a last character differing only in bits the decoded byte
    // does not use; padding in the middle; an embedded line break; data after padding; and the
    // URL-safe '-'.
    for (const char* text : {"Zm9vYg=", "Zm9vYh==", "Zm=vYg==", "Zm9v\nYg==", "Zm9vYg==Zm9v", "Zm9-Yg=="}) {
        EXPECT_FALSE(util::decodeBase64(text)) << text;
    }
}

// Each key is 64 hex characters of either case; 'g' is refused. Keys are split at a comma or
// semicolon with spaces trimmed. An empty list parses to zero keys; a third key or a 63-character
// key fails the whole list. The "->size()" calls need the optional to hold a value, so those
// inputs must parse.
TEST(ReleaseSignatureTest, KeyListsTakeOneOrTwoWellFormedKeys) {
    const std::string a(64, 'a');
    const std::string b(64, 'B');
    EXPECT_EQ(ReleaseTrust::parseKeyList("")->size(), 0u);
    EXPECT_EQ(ReleaseTrust::parseKeyList(a)->size(), 1u);
    EXPECT_EQ(ReleaseTrust::parseKeyList(a + "," + b)->size(), 2u);
    EXPECT_EQ(ReleaseTrust::parseKeyList(" " + a + " ; " + b + " ")->size(), 2u);
    EXPECT_FALSE(ReleaseTrust::parseKeyList(a + "," + b + "," + a));
    EXPECT_FALSE(ReleaseTrust::parseKeyList(a.substr(1)));
    EXPECT_FALSE(ReleaseTrust::parseKeyList(std::string(63, 'a') + "g"));
}

TEST(ReleaseSignatureTest, UtcTimesReadAndWriteTheSameForm) {
    EXPECT_EQ(parseUtcTimestamp("1970-01-01T00:00:00Z"), 0);
    // Worked check: 57 years with 14 leap days give 20819 days to 2027-01-01. Adding 59 for
    // January and February gives 20878 days, or 1803859200 s. Adding 12:30:05 (45005 s) gives
    // 1803904205.
    EXPECT_EQ(parseUtcTimestamp("2027-03-01T12:30:05Z"), 1803904205);
    EXPECT_EQ(formatUtcTimestamp(1803904205), "2027-03-01T12:30:05Z");
    // Refused: 29 February in a non-leap year, hour 24, a space for 'T', no 'Z', an offset, and a
    // sign in the year.
    for (const char* text : {"2027-02-29T00:00:00Z", "2027-03-01T24:00:00Z", "2027-03-01 12:30:05Z",
                             "2027-03-01T12:30:05", "2027-03-01T12:30:05+01:00", "+027-03-01T12:30:05Z"}) {
        EXPECT_FALSE(parseUtcTimestamp(text)) << text;
    }
}

// A release needs a positive integer serial and a manifest with size and lowercase 64-character
// sha256; "expires", if present, must be a string. The loop breaks one rule per entry. The last
// check shows a document with no "release" key fails too.
TEST(ReleaseSignatureTest, ReleaseObjectNeedsSerialAndManifestPin) {
    const std::string sha(64, 'c');
    auto document = [&](nlohmann::json release) { return nlohmann::json{{"release", std::move(release)}}; };
    std::string error;
    const auto info = readReleaseInfo(
        document({{"serial", 3}, {"expires", "2030-01-01T00:00:00Z"}, {"manifest", {{"size", 10}, {"sha256", sha}}}}),
        error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->serial, 3u);
    EXPECT_EQ(info->manifestSize, 10u);
    EXPECT_TRUE(info->expiresAt.has_value());
    for (const nlohmann::json& release :
         {nlohmann::json("x"), nlohmann::json{{"manifest", {{"size", 10}, {"sha256", sha}}}},
          nlohmann::json{{"serial", 0}, {"manifest", {{"size", 10}, {"sha256", sha}}}},
          nlohmann::json{{"serial", -1}, {"manifest", {{"size", 10}, {"sha256", sha}}}},
          nlohmann::json{{"serial", 1.5}, {"manifest", {{"size", 10}, {"sha256", sha}}}},
          nlohmann::json{{"serial", 1}}, nlohmann::json{{"serial", 1}, {"manifest", {{"size", 10}}}},
          nlohmann::json{{"serial", 1}, {"manifest", {{"size", 10}, {"sha256", std::string(64, 'C')}}}},
          nlohmann::json{{"serial", 1}, {"expires", 5}, {"manifest", {{"size", 10}, {"sha256", sha}}}}}) {
        EXPECT_FALSE(readReleaseInfo(document(release), error)) << release.dump();
    }
    EXPECT_FALSE(readReleaseInfo(nlohmann::json::object(), error));
}

// A release without "channel" is read as "live", and with no "patchers" it has no pins. patcherPin
// answers null for a name that was not pinned.
TEST(ReleaseSignatureTest, ReleaseObjectNamesItsChannelAndPinsPatcherBuilds) {
    const std::string sha(64, 'c');
    const nlohmann::json manifest{{"size", 10}, {"sha256", sha}};
    std::string error;
    const auto plain = readReleaseInfo(nlohmann::json{{"release", {{"serial", 1}, {"manifest", manifest}}}}, error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->channel, "live") << "releases signed before channels existed are the live channel's";
    EXPECT_TRUE(plain->patchers.empty());

    const auto full = readReleaseInfo(
        nlohmann::json{{"release",
                        {{"serial", 2},
                         {"channel", "beta-2"},
                         {"manifest", manifest},
                         {"patchers", {{"QuenraPatcher.exe", {{"size", 7}, {"sha256", std::string(64, 'd')}}}}}}}},
        error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->channel, "beta-2");
    ASSERT_NE(full->patcherPin("QuenraPatcher.exe"), nullptr);
    EXPECT_EQ(*full->patcherPin("QuenraPatcher.exe"), (PinnedFile{7, std::string(64, 'd')}));
    EXPECT_EQ(full->patcherPin("QuenraPatcher.linux-x86_64"), nullptr);

    // Refused channels: empty, upper case, not a string, starting with '-', or 33 characters long.
    // Refused patchers: not an object, no sha256, size 0, or an empty file name.
    for (const nlohmann::json& extra :
         {nlohmann::json{{"channel", ""}}, nlohmann::json{{"channel", "Live"}}, nlohmann::json{{"channel", 3}},
          nlohmann::json{{"channel", "-x"}}, nlohmann::json{{"channel", std::string(33, 'a')}},
          nlohmann::json{{"patchers", "x"}}, nlohmann::json{{"patchers", {{"QuenraPatcher.exe", {{"size", 7}}}}}},
          nlohmann::json{{"patchers", {{"QuenraPatcher.exe", {{"size", 0}, {"sha256", sha}}}}}},
          nlohmann::json{{"patchers", {{"", {{"size", 1}, {"sha256", sha}}}}}}}) {
        nlohmann::json release{{"serial", 1}, {"manifest", manifest}};
        // update merges the one bad field into a valid release, so each refusal can come only from
        // that field.
        release.update(extra);
        EXPECT_FALSE(readReleaseInfo(nlohmann::json{{"release", release}}, error)) << extra.dump();
    }
}

// serialFileFor builds the name release-serial.<channel>.txt in the given folder. With no key list
// and no file yet, the highest serial reads as 0. A lower serial never replaces a higher one (5
// then 3 stays 5). The folder must then hold one entry, so the write leaves no temporary file
// behind.
TEST(ReleaseSignatureTest, SerialRecordIsKeptHighestAndADamagedOneWarns) {
    const fs::path folder = test::makeTempFolder("serial");
    const fs::path file = ReleaseTrust::serialFileFor(folder, "live");
    EXPECT_EQ(file.filename(), "release-serial.live.txt");
    const ReleaseTrust trust({}, file);
    EXPECT_EQ(trust.highestAcceptedSerial(), 0u);
    trust.recordAcceptedSerial(5);
    trust.recordAcceptedSerial(3);
    EXPECT_EQ(trust.highestAcceptedSerial(), 5u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary file left";

    for (const char* corrupted : {"", "12x\n", "-4\n", "99999999999999999999999\n", "9007199254740993\n", "\n"}) {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // record is read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << corrupted;
        // Created after the write, so only the read's output is captured. Each damaged content
        // must read as 0 with exactly one WARN line.
        test::LogCapture log;
        EXPECT_EQ(trust.highestAcceptedSerial(), 0u) << corrupted;
        EXPECT_EQ(log.finish("WARN").size(), 1u) << corrupted;
        // A damaged record is repaired from what the patcher accepted before, never left at 0.
        trust.raiseFloor(4, "the signed cache");
        EXPECT_EQ(trust.highestAcceptedSerial(), 4u) << corrupted;
    }
}

// With no record yet, raiseFloor writes the cache's serial and warns once. A lower floor then
// leaves 6 alone. adoptLegacyRecord moves a higher serial in from the old file in the cache folder
// and deletes that file. A lower one is only deleted. A trust built for another channel leaves
// both the file and its own record untouched.
TEST(ReleaseSignatureTest, FloorIsRaisedFromTheCacheAndTakesOverTheOldRecord) {
    const fs::path state = test::makeTempFolder("state");
    const fs::path cache = test::makeTempFolder("cache");
    const fs::path legacy = cache / std::string(ReleaseTrust::kLegacySerialFileName);
    const ReleaseTrust live({}, ReleaseTrust::serialFileFor(state, "live"));

    // A missing record takes the cache's serial, with a WARN line; a higher record stays.
    {
        test::LogCapture log;
        live.raiseFloor(6, "the signed cache");
        EXPECT_EQ(log.finish("WARN").size(), 1u);
    }
    EXPECT_EQ(live.highestAcceptedSerial(), 6u);
    live.raiseFloor(2, "the signed cache");
    EXPECT_EQ(live.highestAcceptedSerial(), 6u);

    // The old record in the cache folder: a higher serial moves in and the old file goes.
    std::ofstream(legacy, std::ios::binary) << "9\n";
    live.adoptLegacyRecord(legacy);
    EXPECT_EQ(live.highestAcceptedSerial(), 9u);
    EXPECT_FALSE(fs::exists(legacy));
    // A lower one only goes.
    std::ofstream(legacy, std::ios::binary) << "3\n";
    live.adoptLegacyRecord(legacy);
    EXPECT_EQ(live.highestAcceptedSerial(), 9u);
    EXPECT_FALSE(fs::exists(legacy));
    // Another channel's build leaves it for the live one: those serials were the live channel's.
    std::ofstream(legacy, std::ios::binary) << "12\n";
    // The arguments are keys, record file, clock and channel. Trusts built without a channel
    // behave as "live", as the channel refusal below shows.
    const ReleaseTrust beta({}, ReleaseTrust::serialFileFor(state, "beta"), {}, "beta");
    beta.adoptLegacyRecord(legacy);
    EXPECT_EQ(beta.highestAcceptedSerial(), 0u);
    EXPECT_TRUE(fs::exists(legacy));
}

TEST(ReleaseSignatureTest, ReleaseChecksNameRollbackAndExpiry) {
    const fs::path folder = test::makeTempFolder("trust");
    std::int64_t now = 2'000'000'000;
    // The clock lambda reads now by reference, so changing now would move the trust's time without
    // rebuilding it.
    const ReleaseTrust trust({}, folder / "serial.txt", [&] { return now; });
    trust.recordAcceptedSerial(7);
    auto config = [](std::uint64_t serial, std::optional<std::int64_t> expires) {
        nlohmann::json release{{"serial", serial}, {"manifest", {{"size", 1}, {"sha256", std::string(64, 'a')}}}};
        if (expires) release["expires"] = formatUtcTimestamp(*expires);
        return nlohmann::json{{"release", release}};
    };
    std::string reason;
    ReleaseRefusal refusal{};
    // A serial equal to the recorded one is not a rollback. Serial 8, expired an hour ago, still
    // passes because the allowance is more than 3600 seconds.
    EXPECT_TRUE(trust.checkRelease(config(7, std::nullopt), reason)) << reason;
    EXPECT_TRUE(trust.checkRelease(config(8, now - 3600), reason)) << "inside the clock allowance: " << reason;
    EXPECT_FALSE(trust.checkRelease(config(6, std::nullopt), reason, &refusal));
    EXPECT_EQ(reason, "rollback from serial 7 to 6");
    EXPECT_EQ(refusal, ReleaseRefusal::Rollback);
    // One second past the allowance is refused, and the reason carries the expiry time in the same
    // UTC form.
    EXPECT_FALSE(trust.checkRelease(config(8, now - ReleaseTrust::kClockAllowanceSeconds - 1), reason, &refusal));
    EXPECT_EQ(reason, "expired at " + formatUtcTimestamp(now - ReleaseTrust::kClockAllowanceSeconds - 1));
    EXPECT_EQ(refusal, ReleaseRefusal::Expired);

    // Another channel is refused before its serial is looked at: a beta serial of 10 must not count.
    nlohmann::json beta = config(10, std::nullopt);
    beta["release"]["channel"] = "beta";
    EXPECT_FALSE(trust.checkRelease(beta, reason, &refusal));
    EXPECT_EQ(reason, "channel beta, expected live");
    EXPECT_EQ(refusal, ReleaseRefusal::OtherChannel);
    // The highest serial stays 7 even after serial 8 passed, so checkRelease only checks and never
    // records. recordAcceptedSerial does the recording.
    EXPECT_EQ(trust.highestAcceptedSerial(), 7u);
}

// Two key pairs come from fixed 32-byte private keys. sign builds a detached signature that names
// keyNumberOf(key) and carries an Ed25519 signature over the message bytes. A key outside the
// trust's list gives "unknown key". One appended space changes the signed bytes and gives "bad
// signature".
TEST(ReleaseSignatureTest, SignatureMustComeFromAKnownKeyOverTheExactBytes) {
    const std::vector<unsigned char> privateA(32, 1), privateB(32, 2);
    const auto publicA = *update::publicKeyOf(privateA);
    const auto publicB = *update::publicKeyOf(privateB);
    ReleaseKey keyA{}, keyB{};
    std::copy(publicA.begin(), publicA.end(), keyA.begin());
    std::copy(publicB.begin(), publicB.end(), keyB.begin());
    auto sign = [](const std::string& message, const std::vector<unsigned char>& privateKey, const ReleaseKey& key) {
        // Views the string's chars as bytes so they can be signed without a copy.
        const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
        return formatDetachedSignature({keyNumberOf(key), *update::signEd25519({bytes, message.size()}, privateKey)},
                                       "test");
    };
    const std::string message = "{\"version\":\"1.0\"}\n";
    const ReleaseTrust onlyA({keyA}, test::makeTempFolder("keys") / "serial.txt");
    const ReleaseTrust both({keyA, keyB}, test::makeTempFolder("keys") / "serial.txt");
    std::string reason;
    EXPECT_TRUE(onlyA.verifySignature(message, sign(message, privateA, keyA), reason)) << reason;
    EXPECT_TRUE(both.verifySignature(message, sign(message, privateB, keyB), reason)) << reason;
    EXPECT_FALSE(onlyA.verifySignature(message, sign(message, privateB, keyB), reason));
    EXPECT_TRUE(reason.starts_with("unknown key ")) << reason;
    EXPECT_FALSE(onlyA.verifySignature(message + " ", sign(message, privateA, keyA), reason));
    EXPECT_TRUE(reason.starts_with("bad signature")) << reason;
    // A signature by B that claims A's key number still fails: the number only picks the key.
    EXPECT_FALSE(onlyA.verifySignature(message, sign(message, privateB, keyA), reason));
    EXPECT_TRUE(reason.starts_with("bad signature")) << reason;
}

}  // namespace
}  // namespace quenra::remote
