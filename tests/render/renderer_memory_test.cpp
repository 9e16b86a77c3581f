/*
 * Tests the record of renderers that failed on this system. A RendererMemory is built from the
 * record's path, a description of the system and the current time in seconds. It answers which
 * preferred renderers are worth trying, and saves failures and successes for the next start. A
 * failure holds a renderer back only when it was recorded for the same system description and is
 * recent. The fallback, software here, stays in the list even when every renderer failed. A
 * missing record, one that is not JSON, or one with a time of the wrong kind leaves the full list.
 */
#include "render/renderer_memory.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/test_environment.h"

namespace quenra::render {
namespace {

namespace fs = std::filesystem;

// A fixed time makes the ages in the cases exact: 1799996400 is one hour before it, 1799308800
// eight days before, and 1800003600 one hour after, which is not treated as recent.
constexpr std::int64_t kNow = 1'800'000'000;
const std::vector<std::string> kPreferred{"direct3d11", "software"};

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(RendererMemoryTest, RecentFailuresOfThisSystemAreSkippedButNeverTheFallback) {
    struct Case {
        const char* what;
        std::string record;
        std::vector<std::string> expected;
    };
    const std::string ours = R"("system": "1.4.8; Windows 10.0.19045; SDL windows")";
    const Case cases[] = {
        {"no record", "", kPreferred},
        {"failed an hour ago", "{" + ours + R"(, "failed": {"direct3d11": 1799996400}})", {"software"}},
        {"failed eight days ago", "{" + ours + R"(, "failed": {"direct3d11": 1799308800}})", kPreferred},
        {"failed 'in the future' (clock set back)", "{" + ours + R"(, "failed": {"direct3d11": 1800003600}})",
         kPreferred},
        {"every renderer failed", "{" + ours + R"(, "failed": {"direct3d11": 1799999000, "software": 1799999000}})",
         {"software"}},
        {"another system's failure",
         R"({"system": "1.4.8; Windows 6.1.7601; SDL windows", "failed": {"direct3d11": 1799999000}})", kPreferred},
        {"not JSON", "{broken", kPreferred},
        {"a time of the wrong kind", "{" + ours + R"(, "failed": {"direct3d11": "yesterday"}})", kPreferred},
    };
    // Each case gets a fresh folder, and an empty record means no file is written at all.
    for (const Case& c : cases) {
        const fs::path file = test::makeTempFolder("renderers") / "renderer_failures.json";
        if (!c.record.empty()) writeText(file, c.record);
        const RendererMemory memory(file, "1.4.8; Windows 10.0.19045; SDL windows", kNow);
        EXPECT_EQ(memory.worthTrying(kPreferred), c.expected) << c.what;
    }
}

TEST(RendererMemoryTest, AFailureIsRememberedByTheNextStartAndASuccessForgetsIt) {
    const fs::path file = test::makeTempFolder("renderers") / "renderer_failures.json";
    {
        RendererMemory first(file, "system A", kNow);
        first.recordFailure("direct3d11");
        first.recordSuccess("software");
        ASSERT_TRUE(first.save());
    }
    RendererMemory second(file, "system A", kNow + 60);
    EXPECT_EQ(second.worthTrying(kPreferred), (std::vector<std::string>{"software"}));
    // The same record read for another system description holds nothing back.
    EXPECT_EQ(RendererMemory(file, "system B", kNow + 60).worthTrying(kPreferred), kPreferred);

    // A week later the renderer gets its try again, works, and is forgotten.
    RendererMemory later(file, "system A", kNow + kRendererRetrySeconds);
    // A renderer that failed exactly kRendererRetrySeconds ago is offered again.
    ASSERT_EQ(later.worthTrying(kPreferred), kPreferred);
    later.recordSuccess("direct3d11");
    ASSERT_TRUE(later.save());
    // The success removed the direct3d11 failure, and the software success adds no entry, so the
    // saved record has no failures.
    EXPECT_TRUE(RendererMemory(file, "system A", kNow + kRendererRetrySeconds).failures().empty());
}

TEST(RendererMemoryTest, AnUnwritableRecordIsReportedAndChangesNothingElse) {
    const fs::path folder = test::makeTempFolder("renderers");
    const fs::path file = folder / "renderer_failures.json";
    // With a folder at the record's path, nothing can be read, so every renderer is offered.
    // Saving fails with a message, and the folder stays as it was.
    fs::create_directory(file);  // a folder where the record would go
    RendererMemory memory(file, "system A", kNow);
    EXPECT_EQ(memory.worthTrying(kPreferred), kPreferred);
    memory.recordFailure("direct3d11");
    std::string error;
    EXPECT_FALSE(memory.save(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
}  // namespace quenra::render
