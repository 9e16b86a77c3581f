/*
 * Drives ConfigStore against a local HTTPS test server and a temporary cache file, checking the
 * whole path of loadConfiguration: fetch, parse, validate, write the cache, and fall back to the
 * cache when the remote side fails. Each test builds a store from a base URL, a cache path and a
 * pause callback, calls loadConfiguration (or loadManifest once a configuration is active), then
 * inspects lastError, usedCachedConfiguration, the captured log lines and the files left on disk.
 * readCachedJson and persistJsonCache are also called directly to pin their size, syntax and
 * write-failure messages. Log lines of one level are read back with LogCapture::finish.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "remote/config_store.h"
#include "remote/json_document.h"
#include "remote/log_capture.h"
#include "support/https_test_server.h"
#include "support/test_environment.h"

namespace quenra::remote {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpsTestServer;
using test::LogCapture;

// A minimal document that passes validation, with one slide, a game executable and a manifest
// name; tests use it as the remote body and, re-dumped with two-space indentation, as cache
// content.
const char* kValidConfig = R"({"version": "1.4.8", "manifest_file": "manifest.json",
    "game": {"executable": "bin/game.exe"}, "slides": [{"path": "s/a.png", "order": 1}]})";

// Given to every store as its pause callback; it returns at once, so any wait the store asks for
// costs the tests no time.
void noPause(std::chrono::milliseconds) {}

// Reads the whole file in binary mode so cache bytes compare exactly, indentation and newlines
// included.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and writes raw bytes, which lets tests plant empty, oversized or malformed cache
// files.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The address of a port nobody listens on any more.
std::string unreachableBaseUrl() {
    // The server is destroyed on return, after its URL has been taken, so connections to that URL
    // fail.
    HttpsTestServer closed;
    return closed.baseUrl();
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each test gets a fresh temporary folder; cacheFile starts absent, and cases that need a cache
// write it themselves before building the store.
class ConfigStoreTest : public ::testing::Test {
protected:
    fs::path folder = test::makeTempFolder("config-store");
    fs::path cacheFile = folder / "config-cache.json";
};

TEST_F(ConfigStoreTest, RemoteSuccessIsActiveAndCachedWithTwoSpaceIndentation) {
    HttpsTestServer server;
    server.serve("/config.json", {.body = kValidConfig});
    ConfigStore store(server.baseUrl(), cacheFile, noPause);
    LogCapture log;

    ASSERT_TRUE(store.loadConfiguration("config.json")) << store.lastError();

    EXPECT_FALSE(store.usedCachedConfiguration());
    EXPECT_EQ(store.lastError(), "");
    EXPECT_EQ(log.finish("INFO"), std::vector<std::string>{"Remote configuration loaded and validated from the public CDN"});
    // The cache holds the parsed document re-serialised with dump(2), not the bytes the server
    // sent, and no '.tmp' sibling may survive a successful write.
    EXPECT_EQ(readFile(cacheFile), json::parse(kValidConfig).dump(2));
    EXPECT_FALSE(fs::exists(folder / "config-cache.json.tmp"));
    EXPECT_EQ(store.remoteVersion(), "1.4.8");
    EXPECT_EQ(store.slides().size(), 1u);
    EXPECT_EQ(store.gameLaunchInfo()->executable, "bin/game.exe");
}

TEST_F(ConfigStoreTest, NetworkDownFallsBackToTheCache) {
    writeFile(cacheFile, json::parse(kValidConfig).dump(2));
    ConfigStore store(unreachableBaseUrl(), cacheFile, noPause);
    LogCapture log;

    ASSERT_TRUE(store.loadConfiguration("config.json"));

    EXPECT_TRUE(store.usedCachedConfiguration());
    EXPECT_EQ(store.lastError().rfind("remote configuration error: CDN request for 'config.json' failed: ", 0), 0u)
        << store.lastError();
    const auto warnings = log.finish("WARN");
    // Other warnings may come first, so only the last two are pinned: the remote error, then the
    // notice that the cache took over.
    ASSERT_GE(warnings.size(), 2u);
    EXPECT_EQ(warnings[warnings.size() - 2], store.lastError());
    EXPECT_EQ(warnings.back(), "Using the last known good cached configuration");
    EXPECT_EQ(store.manifestName(), "manifest.json");
}

TEST_F(ConfigStoreTest, NetworkDownWithoutCacheFailsWithBothReasons) {
    ConfigStore store(unreachableBaseUrl(), cacheFile, noPause);
    LogCapture log;

    EXPECT_FALSE(store.loadConfiguration("config.json"));

    EXPECT_FALSE(store.usedCachedConfiguration());
    EXPECT_EQ(store.lastError().rfind("remote configuration error: CDN request for 'config.json' failed: ", 0), 0u);
    // With no cache file at all, the error joins both causes with '; cache fallback failed: ', and
    // the second cause names the missing file.
    EXPECT_TRUE(endsWith(store.lastError(), "; cache fallback failed: unable to inspect cache: No such file or directory"))
        << store.lastError();
    // A total failure is logged once, at ERROR level, with exactly the text lastError holds, and
    // the store is left with a null document.
    EXPECT_EQ(log.finish("ERROR"), std::vector<std::string>{store.lastError()});
    EXPECT_TRUE(store.document().is_null());
}

TEST_F(ConfigStoreTest, UntrustedServerIsRefusedAndTheReasonNamesTheCertificate) {
    HttpsTestServer server(HttpsTestServer::Certificate::untrusted);
    server.serve("/config.json", {.body = kValidConfig});
    ConfigStore store(server.baseUrl(), cacheFile, noPause);
    LogCapture log;
    EXPECT_FALSE(store.loadConfiguration("config.json"));
    EXPECT_NE(store.lastError().find("certificate"), std::string::npos) << store.lastError();
    // Certificate verification fails before any HTTP request reaches the server, so the server
    // logs nothing and no cache is written.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(cacheFile));
}

TEST_F(ConfigStoreTest, InvalidRemoteDocumentIsNotCachedAndTheOlderCacheIsUsed) {
    const std::string older = json::parse(R"({"version": "1.0.0", "manifest_file": "old.json",
        "game": {"executable": "game"}})").dump(2);
    writeFile(cacheFile, older);
    HttpsTestServer server;
    server.serve("/config.json", {.body = R"({"version": "2.0.0", "game": {"executable": "game"}})"});
    ConfigStore store(server.baseUrl(), cacheFile, noPause);

    ASSERT_TRUE(store.loadConfiguration("config.json"));

    EXPECT_TRUE(store.usedCachedConfiguration());
    // The remote body lacks 'manifest_file', so validation rejects it; lastError keeps that reason
    // even though the load succeeded from the older cache, which stays byte for byte as written.
    EXPECT_EQ(store.lastError(), "remote configuration error: missing or invalid 'manifest_file'");
    EXPECT_EQ(store.remoteVersion(), "1.0.0");
    EXPECT_EQ(readFile(cacheFile), older);
}

TEST_F(ConfigStoreTest, CacheThatFailsValidationIsRefused) {
    writeFile(cacheFile, R"({"version": "1.0.0"})");
    ConfigStore store(unreachableBaseUrl(), cacheFile, noPause);
    // The cache parses but fails the same validation a remote document would, so it cannot rescue
    // the failed fetch.
    EXPECT_FALSE(store.loadConfiguration("config.json"));
    EXPECT_TRUE(endsWith(store.lastError(), "; cache fallback failed: missing or invalid 'manifest_file'"))
        << store.lastError();
}

TEST_F(ConfigStoreTest, CacheFilesOfInvalidSizeOrSyntaxAreRefused) {
    // Exactly kMaxConfigurationBytes long: '{}' plus the limit minus 2 spaces. One more space is
    // rejected with size 1048577 below, so the limit is 1048576 and a document of exactly that
    // size is allowed.
    const std::string exactLimit = "{}" + std::string(kMaxConfigurationBytes - 2, ' ');
    struct Case {
        std::string bytes;
        const char* expectedError;  // nullptr: accepted
    };
    // An empty file is refused by size before parsing; a trailing comma or trailing text fails the
    // parser; 100 nested arrays parse but exceed the nesting limit. Messages are compared by
    // prefix only.
    const Case cases[] = {
        {"", "cached JSON has an invalid size (0)"},
        {exactLimit + " ", "cached JSON has an invalid size (1048577)"},
        {exactLimit, nullptr},
        {"{\"a\": 1,}", "unable to parse cached configuration: [json.exception.parse_error.101]"},
        {"{} trailing", "unable to parse cached configuration: [json.exception.parse_error.101]"},
        {std::string(100, '[') + std::string(100, ']'), "unable to parse cached configuration: JSON nesting is deeper"},
    };
    for (const auto& c : cases) {
        writeFile(cacheFile, c.bytes);
        json document;
        std::string error;
        // Called without a store, so the cache reader's own messages are checked apart from the
        // fetch path.
        const bool read = readCachedJson(cacheFile, document, error);
        if (c.expectedError) {
            EXPECT_FALSE(read) << c.expectedError;
            EXPECT_EQ(error.rfind(c.expectedError, 0), 0u) << error;
        } else {
            EXPECT_TRUE(read) << error;
        }
    }
    json document;
    std::string error;
    // A directory in place of the file fails at the inspection step, before any size or parse
    // check.
    EXPECT_FALSE(readCachedJson(folder, document, error));
    EXPECT_EQ(error.rfind("unable to inspect cache: ", 0), 0u) << error;
}

// Every bad remote document ends as one error that begins with its first cause and is not cached.
TEST_F(ConfigStoreTest, BadRemoteDocumentsEndAsOneClearError) {
    // Valid in every field the validator reads, but the ignored key 'x' holds kMaxJsonNesting
    // arrays inside the root object, one level too deep, so depth is enforced over the whole
    // document and not only over known keys.
    std::string deepButValid = R"({"version": "1.4.8", "manifest_file": "m", "game": {"executable": "g"}, "x": )";
    deepButValid += std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']') + "}";
    struct Case {
        const char* name;
        std::string body;
        std::string expectedCause;
    };
    // Each body fails at a different stage: parsing (bad syntax, a comment, truncation, an invalid
    // UTF-8 byte), nesting (even at 200000 levels), root type, field type, or size, where '{}'
    // plus the limit minus 1 spaces is one byte over.
    const Case cases[] = {
        {"NotJson", "this is not json", "[json.exception.parse_error.101]"},
        {"TrailingComma", R"({"version": "1.4.8",})", "[json.exception.parse_error.101]"},
        {"Comment", "// comment\n{}", "[json.exception.parse_error.101]"},
        {"Truncated", R"({"version": "1.4)", "[json.exception.parse_error.101]"},
        {"InvalidUtf8", "{\"version\": \"1.4\xff\"}", "[json.exception.parse_error.101]"},
        {"DeeplyNested", std::string(200000, '[') + std::string(200000, ']'), "JSON nesting is deeper than 64 levels"},
        {"DeepInIgnoredKey", deepButValid, "JSON nesting is deeper than 64 levels"},
        {"RootArray", "[1, 2]", "configuration root must be an object"},
        {"WrongTypes", R"({"version": 148, "manifest_file": []})", "missing or invalid semantic 'version'"},
        {"OneByteOverTheLimit", "{}" + std::string(kMaxConfigurationBytes - 1, ' '),
         "CDN response for 'config.json' exceeds 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsTestServer server;
        server.serve("/config.json", {.body = c.body});
        ConfigStore store(server.baseUrl(), cacheFile, noPause);
        LogCapture log;
        EXPECT_FALSE(store.loadConfiguration("config.json"));
        // Warnings are drained and ignored; only the final error is checked.
        log.finish("WARN");
        const std::string prefix = "remote configuration error: " + c.expectedCause;
        EXPECT_EQ(store.lastError().rfind(prefix, 0), 0u) << store.lastError();
        // No cache exists in these cases, so every error must also carry the inspection failure.
        EXPECT_NE(store.lastError().find("; cache fallback failed: unable to inspect cache: "), std::string::npos);
        // A rejected document must leave neither a cache file nor a temporary one behind.
        EXPECT_FALSE(fs::exists(cacheFile));
        EXPECT_FALSE(fs::exists(folder / "config-cache.json.tmp"));
    }
}

TEST_F(ConfigStoreTest, DocumentAtTheSizeLimitAndNestingLimitIsAccepted) {
    std::string body = R"({"version": "1.4.8", "manifest_file": "m", "game": {"executable": "g"}, "x": )";
    // kMaxJsonNesting - 1 arrays inside the root object make exactly kMaxJsonNesting levels, the
    // deepest allowed.
    body += std::string(kMaxJsonNesting - 1, '[') + std::string(kMaxJsonNesting - 1, ']') + "}";
    // Pads with spaces to exactly kMaxConfigurationBytes, so both limits are met at once and the
    // document must still be accepted and cached.
    body += std::string(kMaxConfigurationBytes - body.size(), ' ');
    HttpsTestServer server;
    server.serve("/config.json", {.body = body});
    ConfigStore store(server.baseUrl(), cacheFile, noPause);
    EXPECT_TRUE(store.loadConfiguration("config.json")) << store.lastError();
    EXPECT_TRUE(fs::exists(cacheFile));
}

TEST_F(ConfigStoreTest, CacheWriteFailuresCostOnlyAWarning) {
    const json document = json::parse(kValidConfig);
    {
        LogCapture log;
        // The parent folder does not exist, so the first write step fails and the failure shows
        // only as one warning.
        persistJsonCache(document, folder / "missing-dir" / "config-cache.json", "configuration");
        EXPECT_EQ(log.finish("WARN"), std::vector<std::string>{"Unable to create the configuration cache"});
    }
    {
        // The target is a non-empty directory, so the final replace fails.
        const fs::path blocked = folder / "blocked.json";
        fs::create_directories(blocked / "child");
        LogCapture log;
        persistJsonCache(document, blocked, "configuration");
        EXPECT_EQ(log.finish("WARN"), std::vector<std::string>{"Unable to commit the configuration cache"});
        EXPECT_FALSE(fs::exists(folder / "blocked.json.tmp"));
        EXPECT_TRUE(fs::is_directory(blocked / "child"));
    }
    {
        writeFile(cacheFile, "previous");
        json unwritable = document;
        // A string with an invalid UTF-8 byte makes the JSON serialiser throw, so the write fails;
        // the old cache content 'previous' must survive and no temporary file may remain.
        unwritable["caption"] = std::string("bad \xff utf-8");
        LogCapture log;
        persistJsonCache(unwritable, cacheFile, "configuration");
        const auto warnings = log.finish("WARN");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("Unable to persist the configuration cache: ", 0), 0u) << warnings[0];
        EXPECT_EQ(readFile(cacheFile), "previous");
        EXPECT_FALSE(fs::exists(folder / "config-cache.json.tmp"));
    }
}

// Loads the valid configuration in SetUp so the manifest name 'manifest.json' is active; each test
// then programs '/manifest.json' on the same server. These members are built after the base
// fixture's folder and cacheFile, which the store's constructor takes.
class ManifestLoadTest : public ConfigStoreTest {
protected:
    void SetUp() override {
        server.serve("/config.json", {.body = kValidConfig});
        store = std::make_unique<ConfigStore>(server.baseUrl(), cacheFile, noPause);
        // A fatal failure in SetUp skips the test body, so no manifest test runs without an active
        // configuration.
        ASSERT_TRUE(store->loadConfiguration("config.json"));
    }
    HttpsTestServer server;
    std::unique_ptr<ConfigStore> store;
};

TEST_F(ManifestLoadTest, ValidManifestIsBuilt) {
    server.serve("/manifest.json", {.body = R"({"version": "2.0.1", "files": [
        {"path": "manifest/bin/game.exe", "size": 10, "hash": "12345"}]})"});
    LogCapture log;
    const auto manifest = store->loadManifest();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->files.size(), 1u);
    EXPECT_EQ(log.finish("INFO"), std::vector<std::string>{"Remote manifest loaded and validated from the public CDN"});
}

TEST_F(ManifestLoadTest, FailuresGiveOneErrorLineAndNoManifest) {
    struct Case {
        const char* name;
        std::optional<test::TestResponse> response;  // nothing: 404
        std::string expectedPrefix;
    };
    // Serving the same path again on each pass replaces the previous answer, so the cases run in
    // turn on one server and one store.
    const Case cases[] = {
        {"NotFound", std::nullopt, "CDN request for 'manifest.json' returned HTTP 404; native system HTTP also"},
        {"NotJson", test::TestResponse{.body = "{oops"}, "remote manifest processing failed: [json.exception"},
        {"DeeplyNested", test::TestResponse{.body = std::string(1000, '[') + std::string(1000, ']')},
         "remote manifest processing failed: JSON nesting is deeper than 64 levels"},
        {"Invalid", test::TestResponse{.body = R"({"version": "1", "files": "none"})"},
         "remote manifest validation failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.response) {
            server.serve("/manifest.json", *c.response);
        } else {
            server.serve("/manifest.json", {.status = 404});
        }
        LogCapture log;
        EXPECT_FALSE(store->loadManifest());
        const auto errors = log.finish("ERROR");
        // Whatever the stage, a failure yields exactly one ERROR line; its prefix names the stage:
        // request, processing or validation.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.expectedPrefix, 0), 0u) << errors[0];
    }
}

TEST(ManifestWithoutConfigurationTest, NamesTheMissingManifest) {
    // No configuration was ever loaded, so loadManifest fails for want of a manifest name rather
    // than with a network error.
    ConfigStore store("https://127.0.0.1:1", test::makeTempFolder("no-config") / "config-cache.json", noPause);
    LogCapture log;
    EXPECT_FALSE(store.loadManifest());
    EXPECT_EQ(log.finish("ERROR"),
              std::vector<std::string>{"No valid manifest file is specified in the active configuration"});
}

}  // namespace
}  // namespace quenra::remote

namespace quenra::remote {
namespace {

// A server that trickles (2 bytes a second, as a broken edge or a hostile one can) or never answers
// counts as failed once the exchange's time limit passes, and the cache applies; closing the window
// ends the exchange at once, with no cache fallback.
TEST_F(ConfigStoreTest, SlowServersCountAsFailedAtTheDeadlineAndAStopEndsTheExchange) {
    // Seeds the cache with a good document so the slow cases below have something to fall back on;
    // the inner scope ends the first store before the others open the same file.
    HttpsTestServer good;
    good.serve("/config.json", {.body = kValidConfig});
    {
        ConfigStore first(good.baseUrl(), cacheFile, noPause);
        ASSERT_TRUE(first.loadConfiguration("config.json"));
    }
    const struct {
        const char* name;
        test::TestResponse response;
    } cases[] = {
        {"trickling", {.body = kValidConfig, .dripBytes = 2, .dripPause = std::chrono::milliseconds(1000)}},
        {"silent", {.body = kValidConfig, .delay = std::chrono::milliseconds(60000)}},
    };
    for (const auto& slow : cases) {
        SCOPED_TRACE(slow.name);
        HttpsTestServer server;
        server.serve("/config.json", slow.response);
        ConfigStore store(server.baseUrl(), cacheFile, noPause);
        // Only the configuration budget is set: 1.5 seconds for the whole exchange, far less than
        // either slow answer needs (a 60-second delay, or 2 bytes a second across the full body).
        store.setFetchBudgets({.configuration = std::chrono::milliseconds(1500)});
        const auto started = std::chrono::steady_clock::now();
        LogCapture log;
        EXPECT_TRUE(store.loadConfiguration("config.json"));
        log.finish("WARN");
        EXPECT_TRUE(store.usedCachedConfiguration());
        EXPECT_NE(store.lastError().find("within its time limit"), std::string::npos) << store.lastError();
        // Long before the server would have finished (its answer takes minutes).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

        // closing is declared before the thread, so it outlives it; the jthread joins at the end
        // of the pass after its 300 ms sleep, and it stops this separate source, not its own
        // token.
        std::stop_source closing;
        std::jthread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            closing.request_stop();
        });
        ConfigStore closed(server.baseUrl(), cacheFile, noPause);
        LogCapture quiet;
        // A stop through the token ends the load with failure and, unlike a timeout, gives no
        // cache fallback.
        EXPECT_FALSE(closed.loadConfiguration("config.json", closing.get_token()));
        quiet.finish("WARN");
        EXPECT_FALSE(closed.usedCachedConfiguration());
        EXPECT_NE(closed.lastError().find("cancelled"), std::string::npos) << closed.lastError();
    }
}

}  // namespace
}  // namespace quenra::remote
