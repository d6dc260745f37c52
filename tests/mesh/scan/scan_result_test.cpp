/*
 * Tests the JSON reading and writing of two scan records, ScanResult and ScanReplyEntry.
 * ScanResult::FromJson fills a unique_ptr and returns 0 or -1. Every accepted record must survive
 * a write-and-read round trip, while a rejected one leaves the pointer and its object untouched
 * and logs exactly one error. ScanReplyEntry::FromJson returns a bool and writes into an existing
 * entry. The tests pin which failures leave that entry unchanged and check that none of them log.
 */
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestmesh/scan/scan_reply_entry.hpp"
#include "kestmesh/scan/scan_result.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "support/syslog_capture.hpp"

namespace {

using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::JsonText::FromString;
using KEST::MESH::SDK::JsonText::ToString;
using KEST::MESH::SDK::Scan::ScanReplyEntry;
using KEST::MESH::SDK::Scan::ScanResult;
using kest::test::SyslogCapture;

// Parses through the library's own reader. A parse failure is flagged, but the test carries on
// with whatever value results.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(FromString(text, value)) << text;
    return value;
}

TEST(MeshScanResult, ReadsBackWhatItWritesNegativeSignalsIncluded)
{
    struct Case {
        std::string json;
        std::string bssid;
        // The rssi as stored, unsigned: -50 becomes 2^32 - 50 = 4294967246, and the 32-bit maximum
        // is kept as it is.
        std::uint32_t rssi;
    } cases[] = {
        {R"({"bssid":"00:4b:9e:01:02:03","rssi":40})", "00:4b:9e:01:02:03", 40},
        {R"({"bssid":"00-4B-9E-01-02-03"})", "00:4b:9e:01:02:03", 0},
        {R"({"bssid":"004b9e010203","rssi":-50})", "00:4b:9e:01:02:03", 4294967246u},
        {R"({"bssid":"00:4b:9e:01:02:03","rssi":4294967295})", "00:4b:9e:01:02:03", 4294967295u},
        {R"({"bssid":"00:4b:9e:01:02:03","rssi":40.0,"extra":1})", "00:4b:9e:01:02:03", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::unique_ptr<ScanResult> read;
        // A BSSID is accepted with colons, with dashes in upper case or bare, and is normalised to
        // lowercase colon form. A missing rssi reads as 0, 40.0 reads as 40, and extra keys are
        // ignored.
        ASSERT_EQ(ScanResult::FromJson(Parse(c.json), read), 0);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->bssid.ToString(), c.bssid);
        EXPECT_EQ(read->rssi, c.rssi);

        const Json::Value written = read->ToJson();
        EXPECT_EQ(written["bssid"].asString(), c.bssid);
        // rssi is written as an unsigned JSON integer, so the -50 case writes 4294967246 and reads
        // back equal.
        EXPECT_TRUE(written["rssi"].isUInt());
        std::unique_ptr<ScanResult> again;
        ASSERT_EQ(ScanResult::FromJson(written, again), 0);
        EXPECT_EQ(again->bssid, read->bssid);
        EXPECT_EQ(again->rssi, read->rssi);
    }
    // Pins the writer's key order and its compact form.
    EXPECT_EQ(ToString(ScanResult(Mac("00:4b:9e:01:02:03"), 40).ToJson()), R"({"bssid":"00:4b:9e:01:02:03","rssi":40})");
}

TEST(MeshScanResult, AMalformedRecordFailsLoggedAndLeavesThePointer)
{
    // Rejected inputs: a bssid that is not a MAC, missing, or not a string; an rssi that is a
    // string, fractional, 2^32 or more, or boolean; and any top level that is not an object.
    const std::string cases[] = {
        R"({"bssid":"not a mac","rssi":40})",
        R"({"rssi":40})",
        R"({"bssid":7,"rssi":40})",
        R"({"bssid":"00:4b:9e:01:02:03","rssi":"40"})",
        R"({"bssid":"00:4b:9e:01:02:03","rssi":1.5})",
        R"({"bssid":"00:4b:9e:01:02:03","rssi":4294967296})",
        R"({"bssid":"00:4b:9e:01:02:03","rssi":true})",
        R"(["00:4b:9e:01:02:03",40])",
        R"("00:4b:9e:01:02:03")",
        R"(null)",
    };
    for (const std::string& json : cases) {
        SCOPED_TRACE(json);
        SyslogCapture capture;
        auto before = std::make_unique<ScanResult>(Mac("00:00:00:00:00:01"), 3);
        ScanResult* const kept = before.get();
        const Json::Value in = Parse(json);
        EXPECT_EQ(ScanResult::FromJson(in, before), -1);
        // On failure the old object stays in place: same address and the same rssi of 3.
        EXPECT_EQ(before.get(), kept);
        EXPECT_EQ(before->rssi, 3u);
        const auto records = capture.Drain();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level(), LOG_ERR);
        EXPECT_EQ(records[0].message.rfind("scan/scan_result:", 0), 0u) << records[0].message;
        // The error ends with the input as ToString writes it, so the log shows the exact rejected
        // value.
        const std::string tail = " Malformed json scan result [" + ToString(in) + "]";
        EXPECT_EQ(records[0].message.substr(records[0].message.size() - tail.size()), tail);
    }
}

TEST(MeshScanReplyEntry, WritesEveryKeyWithItsTypeAndReadsItBack)
{
    // uptime is signed and written as -7, and both flags are written as JSON booleans. The keys
    // come out in alphabetical order.
    const ScanReplyEntry entry("SN123", Mac("00:4b:9e:01:02:03"), -7, "kestrova_hawkeye_hx7840", true, false);
    EXPECT_EQ(ToString(entry.ToJson()),
              R"({"bssid":"00:4b:9e:01:02:03","country_compatibility":false,"ethernet":true,"serial":"SN123",)"
              R"("unique":"kestrova_hawkeye_hx7840","uptime":-7})");
    ScanReplyEntry read;
    ASSERT_TRUE(ScanReplyEntry::FromJson(entry.ToJson(), read));
    EXPECT_EQ(read.serial, "SN123");
    EXPECT_EQ(read.bssid.ToString(), "00:4b:9e:01:02:03");
    EXPECT_EQ(read.uptime, -7);
    EXPECT_EQ(read.unique, "kestrova_hawkeye_hx7840");
    EXPECT_TRUE(read.ethernet);
    EXPECT_FALSE(read.country_compatibility);
}

TEST(MeshScanReplyEntry, AKeyMissingOrMistypedLeavesTheEntryAMalformedBssidDoesNot)
{
    const std::string good =
        R"("serial":"S2","unique":"u2","ethernet":false,"country_compatibility":true)";
    struct Case {
        std::string json;
        // Every case returns false without logging. A missing or wrongly typed key, an uptime of
        // 2^31 or a fractional uptime, or a non-object leaves the entry as it was. A bssid string
        // that is not a MAC still has every field written, with the bssid kept as the raw text zz.
        bool written;  // false: the entry must be untouched
    } cases[] = {
        {"{" + good + R"(,"bssid":"00:4b:9e:01:02:03","uptime":"12"})", false},
        {"{" + good + R"(,"bssid":"00:4b:9e:01:02:03"})", false},
        {"{" + good + R"(,"bssid":"00:4b:9e:01:02:03","uptime":2147483648})", false},
        {"{" + good + R"(,"bssid":"00:4b:9e:01:02:03","uptime":1.5})", false},
        {"{" + good + R"(,"bssid":0,"uptime":12})", false},
        {R"({"serial":"S2","unique":"u2","ethernet":"false","country_compatibility":true,"bssid":"00:4b:9e:01:02:03","uptime":12})",
         false},
        {R"(["S2"])", false},
        {"null", false},
        {"{" + good + R"(,"bssid":"zz","uptime":12})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        SyslogCapture capture;
        ScanReplyEntry entry("S1", Mac("00:00:00:00:00:01"), 5, "u1", true, false);
        EXPECT_FALSE(ScanReplyEntry::FromJson(Parse(c.json), entry));
        if (c.written) {
            EXPECT_EQ(entry.serial, "S2");
            EXPECT_EQ(entry.bssid.ToString(), "zz");
            EXPECT_EQ(entry.uptime, 12);
            EXPECT_EQ(entry.unique, "u2");
            EXPECT_FALSE(entry.ethernet);
            EXPECT_TRUE(entry.country_compatibility);
        } else {
            // Compares through ToJson so every field is checked at once against a fresh copy of
            // the starting entry.
            EXPECT_EQ(ToString(entry.ToJson()), ToString(ScanReplyEntry("S1", Mac("00:00:00:00:00:01"), 5, "u1", true,
                                                                        false)
                                                              .ToJson()));
        }
        EXPECT_TRUE(capture.Drain().empty());
    }
}

}  // namespace
