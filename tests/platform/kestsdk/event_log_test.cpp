/*
 * Checks the event log writer KESTLogSet1 against its reader ReadEventLog. Each call appends one
 * tab-separated line holding the category, the level, the event id in hex and four texts, and a
 * null text is written as \N. The reader turns \N back into an absent text, and texts holding
 * tabs, newlines or the characters \N come back exactly as written. Concurrent writers must keep
 * whole lines, and a log path that is a folder gives -1.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kestsdk/event_log.h"
#include "kestsdk/event_log_reader.hpp"
#include "support/files.hpp"

namespace {

TEST(EventLog, RecordsReadBackWithNullTexts)
{
    EXPECT_EQ(KESTLogSet1(12, 1, 0x13C01003, "Home", "2.4GHz", "MySSID", nullptr), 0);
    EXPECT_EQ(KESTLogSet1(12, 3, 0x13C01016, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(kest::test::ReadFile(KEST_EVENT_LOG_PATH),
              "12\t1\t0x13C01003\tHome\t2.4GHz\tMySSID\t\\N\n"
              "12\t3\t0x13C01016\t\\N\t\\N\t\\N\t\\N\n");
    const auto records = kest::sdk::ReadEventLog();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, 12);
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[0].eventId, 0x13C01003u);
    EXPECT_EQ(records[0].texts[2], "MySSID");
    EXPECT_FALSE(records[0].texts[3].has_value());
    EXPECT_EQ(records[1].eventId, 0x13C01016u);
}

TEST(EventLog, TextsCannotForgeFieldsOrRecords)
{
    // The SSID holds a tab, a newline and a whole second record. Written raw it would add fields
    // and a line, so one record with an equal text shows that it was encoded.
    const std::string ssid = "evil\tssid\n12\t1\t0x13C01001\tforged\\N";
    ASSERT_EQ(KESTLogSet1(12, 1, 0x13C01005, "net", "", ssid.c_str(), "\\N"), 0);
    const auto records = kest::sdk::ReadEventLog();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].texts[0], "net");
    EXPECT_EQ(records[0].texts[1], "");
    EXPECT_EQ(records[0].texts[2], ssid);
    EXPECT_EQ(records[0].texts[3], "\\N");  // the text "\N", not a null text
}

TEST(EventLog, ConcurrentWritersKeepWholeLines)
{
    std::vector<std::thread> threads;
    // 4 threads × 50 calls give the 200 lines expected below. The longer text gives interleaved
    // writes more chance to split a line.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                KESTLogSet1(12, 1, 0x13C01000 + t, "a long enough text to matter", nullptr, nullptr, nullptr);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(kest::sdk::ReadEventLog().size(), 200u);
}

TEST(EventLog, UnwritableLogFails)
{
    kest::test::MakeDirs(KEST_EVENT_LOG_PATH);  // a folder where the file should be
    EXPECT_EQ(KESTLogSet1(12, 1, 0x13C01024, nullptr, nullptr, nullptr, nullptr), -1);
}

}  // namespace
