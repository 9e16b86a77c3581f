// The line under the progress bar: sizes in decimal units, the speed and the time left, in the
// player's language with its decimal mark and units.
#include "ui/transfer_details.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/embedded_resources.h"
#include "ui/localization.h"

namespace quenra::ui {
namespace {

// Reads the localization table built into the program, or returns an empty string when the
// resource is not found.
std::string embeddedTable() {
    const auto resource = findEmbeddedResource("resources/ui/localization.json");
    if (!resource) return {};
    return {reinterpret_cast<const char*>(resource->bytes.data()), resource->bytes.size()};
}

// Switches the texts to one language of the shipped table, and back to English afterwards.
class TransferDetailsTest : public testing::Test {
protected:
    void use(const char* language) { ASSERT_TRUE(initLocalization(embeddedTable(), language)) << language; }
    // Resetting to English keeps the language chosen in a test from reaching other tests, which
    // expect the English texts.
    void TearDown() override { initLocalization(embeddedTable(), "en"); }
};

// A running download of file 2 of 3 with the given bytes and speed, with every other field left at
// its default.
patch::ProgressSnapshot downloading(std::uint64_t done, std::uint64_t total, double rate) {
    patch::ProgressSnapshot snapshot;
    snapshot.idle = false;
    snapshot.totalFiles = 3;
    snapshot.completedFiles = 1;
    snapshot.bytesDone = done;
    snapshot.bytesTotal = total;
    snapshot.bytesPerSecond = rate;
    return snapshot;
}

struct SizeCase {
    std::uint64_t bytes;
    const char* en;
    const char* de;
    const char* fr;
    const char* ru;
};

TEST_F(TransferDetailsTest, SizesUseDecimalUnitsAndTheLanguagesMarks) {
    // Units step by 1000, not 1024. A value under 100 keeps one decimal and from 100 up it is
    // whole, and rounding decides the unit: 99,960 rounds to 100 kB, while 999,600 would round to
    // 1000 kB, so it moves up to 1.0 MB. Terabytes are the largest unit, so 7×10^15 bytes read
    // 7000 TB.
    const std::vector<SizeCase> cases = {
        {0, "0 B", "0 B", "0 o", "0 Б"},
        {999, "999 B", "999 B", "999 o", "999 Б"},
        {1000, "1.0 kB", "1,0 kB", "1,0 ko", "1,0 КБ"},
        {99'940, "99.9 kB", "99,9 kB", "99,9 ko", "99,9 КБ"},
        {99'960, "100 kB", "100 kB", "100 ko", "100 КБ"},  // no "100.0": three digits carry no decimal
        {999'400, "999 kB", "999 kB", "999 ko", "999 КБ"},
        {999'600, "1.0 MB", "1,0 MB", "1,0 Mo", "1,0 МБ"},  // never "1000 kB"
        {12'400'000, "12.4 MB", "12,4 MB", "12,4 Mo", "12,4 МБ"},
        {1'200'000'000, "1.2 GB", "1,2 GB", "1,2 Go", "1,2 ГБ"},
        {4'600'000'000, "4.6 GB", "4,6 GB", "4,6 Go", "4,6 ГБ"},
        {1'073'741'824, "1.1 GB", "1,1 GB", "1,1 Go", "1,1 ГБ"},  // a GiB is not a GB
        {2'500'000'000'000, "2.5 TB", "2,5 TB", "2,5 To", "2,5 ТБ"},
        {7'000'000'000'000'000, "7000 TB", "7000 TB", "7000 To", "7000 ТБ"},  // no larger unit
    };
    for (const char* language : {"en", "de", "fr", "ru"}) {
        use(language);
        for (const SizeCase& size : cases) {
            const std::string expected = language == std::string("en")   ? size.en
                                         : language == std::string("de") ? size.de
                                         : language == std::string("fr") ? size.fr
                                                                         : size.ru;
            EXPECT_EQ(formatByteSize(size.bytes), expected) << language << " " << size.bytes;
        }
    }
}

struct TimeCase {
    double seconds;
    const char* en;
    const char* de;
    const char* ru;
};

TEST_F(TransferDetailsTest, TimeLeftRoundsUpToWholeMinutes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Time rounds up to whole minutes: 61 s gives 2 min, 3599 s gives 60 min and so 1 h, 3660 s is
    // 61 min or 1 h 1 min, and 7500 s is 125 min or 2 h 5 min. Negative values, NaN and a thousand
    // hours give an empty text.
    const std::vector<TimeCase> cases = {
        {0.0, "less than a minute left", "weniger als eine Minute übrig", "осталось меньше минуты"},
        {59.9, "less than a minute left", "weniger als eine Minute übrig", "осталось меньше минуты"},
        {60.0, "1 min left", "noch 1 Min.", "осталось 1 мин"},
        {61.0, "2 min left", "noch 2 Min.", "осталось 2 мин"},
        {3599.0, "1 h left", "noch 1 Std.", "осталось 1 ч"},
        {3660.0, "1 h 1 min left", "noch 1 Std. 1 Min.", "осталось 1 ч 1 мин"},
        {7500.0, "2 h 5 min left", "noch 2 Std. 5 Min.", "осталось 2 ч 5 мин"},
        {-1.0, "", "", ""},
        {nan, "", "", ""},
        {1000.0 * 3600.0, "", "", ""},  // a stalled line gives no absurd promise
    };
    for (const char* language : {"en", "de", "ru"}) {
        use(language);
        for (const TimeCase& time : cases) {
            const std::string expected = language == std::string("en")   ? time.en
                                         : language == std::string("de") ? time.de
                                                                         : time.ru;
            EXPECT_EQ(formatTimeLeft(time.seconds), expected) << language << " " << time.seconds;
        }
    }
}

struct LineCase {
    const char* name;
    patch::ProgressSnapshot snapshot;
    const char* en;
    const char* fr;
    const char* tr;
};

TEST_F(TransferDetailsTest, LineShowsAmountSpeedAndTimeLeftOnlyWhileDownloading) {
    // The line appears only while a planned download runs. A pause keeps the amount but drops
    // speed and time, while checking, failure, completion and an empty plan clear the line.
    auto idle = downloading(0, 4'600'000'000, 0.0);
    idle.idle = true;
    auto failed = downloading(1'200'000'000, 4'600'000'000, 12'400'000.0);
    failed.hasFailures = true;
    failed.lastError = "broken";
    auto complete = downloading(4'600'000'000, 4'600'000'000, 12'400'000.0);
    complete.completedFiles = complete.totalFiles;
    auto nothingToFetch = downloading(0, 0, 0.0);
    nothingToFetch.totalFiles = 0;
    nothingToFetch.completedFiles = 0;

    auto paused = downloading(1'200'000'000, 4'600'000'000, 12'400'000.0);
    paused.paused = true;

    // A speed of 0 is taken as unknown and drops both speed and time. At 1000 B/s, 4.6 GB needs
    // about 4.6 million seconds, past the limit checked above, so the speed stays and the time
    // left goes.
    const std::vector<LineCase> cases = {
        // 3.4 GB at 12.4 MB/s is 274 s: five minutes, rounded up.
        {"running", downloading(1'200'000'000, 4'600'000'000, 12'400'000.0),
         "1.2 GB of 4.6 GB \u00b7 12.4 MB/s \u00b7 5 min left", "1,2 Go sur 4,6 Go \u00b7 12,4 Mo/s \u00b7 encore 5 min",
         "1,2 GB / 4,6 GB \u00b7 12,4 MB/sn \u00b7 5 dk kaldı"},
        {"nearly done", downloading(4'590'000'000, 4'600'000'000, 12'400'000.0),
         "4.6 GB of 4.6 GB \u00b7 12.4 MB/s \u00b7 less than a minute left",
         "4,6 Go sur 4,6 Go \u00b7 12,4 Mo/s \u00b7 moins d\u2019une minute restante",
         "4,6 GB / 4,6 GB \u00b7 12,4 MB/sn \u00b7 bir dakikadan az kaldı"},
        {"speed not known yet", downloading(0, 4'600'000'000, 0.0), "0 B of 4.6 GB", "0 o sur 4,6 Go",
         "0 B / 4,6 GB"},
        {"slow line, days left", downloading(0, 4'600'000'000, 1000.0), "0 B of 4.6 GB \u00b7 1.0 kB/s",
         "0 o sur 4,6 Go \u00b7 1,0 ko/s", "0 B / 4,6 GB \u00b7 1,0 kB/sn"},
        {"paused", paused, "1.2 GB of 4.6 GB", "1,2 Go sur 4,6 Go", "1,2 GB / 4,6 GB"},
        {"checking files", idle, "", "", ""},
        {"failed", failed, "", "", ""},
        {"complete", complete, "", "", ""},
        {"nothing to fetch", nothingToFetch, "", "", ""},
    };
    // French and Turkish each bring their own separator, speed unit and word order, as the
    // expected lines show.
    for (const char* language : {"en", "fr", "tr"}) {
        use(language);
        for (const LineCase& line : cases) {
            const std::string expected = language == std::string("en")   ? line.en
                                         : language == std::string("fr") ? line.fr
                                                                         : line.tr;
            EXPECT_EQ(transferDetailsText(line.snapshot), expected) << language << ": " << line.name;
        }
    }
}

}  // namespace
}  // namespace quenra::ui
