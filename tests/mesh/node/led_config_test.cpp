/*
 * Drives the three LED records (LedConfig, LedBlinkingSetting, LedScheduleSetting) through direct
 * Deserialize on a Json::Value and through JsonSerializer text. Each case checks the return code,
 * the fields left behind and the error lines caught by a SyslogCapture. The cases cover defaults
 * for absent members, the order of the checks and refused input: null, a wrong JSON type,
 * unparsable text, and a record that fails to serialize. A fresh capture per case, emptied by
 * Drain, keeps each case's log expectations apart.
 */
#include "kestmesh/node/led_config.hpp"

#include <syslog.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestmesh/conf/json_serializer.hpp"
#include "support/syslog_capture.hpp"

namespace {

using KEST::MESH::SDK::LedBlinkingSetting;
using KEST::MESH::SDK::LedConfig;
using KEST::MESH::SDK::LedScheduleSetting;
using KEST::MESH::SDK::Conf::JsonSerializable;
using KEST::MESH::SDK::Conf::JsonSerializer;
using kest::test::SyslogCapture;

// A schedule of exactly 168 characters is accepted; the cases below refuse lengths 167 and 169.
const std::string kWeek(168, '1');

// The only error record logged, or "" when there is none or more than one.
std::string OnlyLogLine(SyslogCapture& capture)
{
    // Drain empties the capture, so each call sees only the records logged since the previous one;
    // a stray warning or a second error makes the result "" and fails the ending check.
    const auto records = capture.Drain();
    if (records.size() != 1 || records[0].level() != LOG_ERR) return "";
    return records[0].message;
}

bool Parse(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // Returns false on malformed text, so each table case asserts that its own JSON parses before
    // the record is tested.
    return Json::parseFromStream(builder, in, &out, &errors);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An absent mode reads as 3 and is refused, though a default-constructed LedConfig holds mode 2.
// The -1 case shows that only values above 2 are refused. Failing cases still expect the read
// fields stored in the record.
TEST(MeshLedConfigRecord, ReadsWithDefaultsAndRefusesUnknownModesAndBadSchedules)
{
    struct Case {
        std::string json;
        int rc;
        bool blinking;
        int mode;
        std::string schedule;
        std::string log;  // tail of the expected log line ("" for none)
    } cases[] = {
        {R"({"mode": 1, "schedule": ""})", 0, false, 1, "", ""},
        {R"({"mode": 2})", 0, false, 2, "", ""},
        {R"({"mode": 0, "blinking": true, "schedule": ")" + kWeek + "\"}", 0, true, 0, kWeek, ""},
        {R"({"mode": -1})", 0, false, -1, "", ""},  // only values above 2 are refused
        {R"({"blinking": true})", -1, true, 3, "", "Invalid led mode: [3]"},
        {R"({"mode": 4, "schedule": "x"})", -1, false, 4, "x", "Invalid led mode: [4]"},
        {"{\"mode\": 2, \"schedule\": \"" + std::string(167, '0') + "\"}", -1, false, 2, std::string(167, '0'),
         "Invalid led schedule length [167] for [" + std::string(167, '0') + "]"},
        {"{\"mode\": 2, \"schedule\": \"" + std::string(169, '0') + "\"}", -1, false, 2, std::string(169, '0'),
         "Invalid led schedule length [169] for [" + std::string(169, '0') + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        SyslogCapture capture;
        LedConfig record;
        Json::Value in;
        ASSERT_TRUE(Parse(c.json, in));
        EXPECT_EQ(record.Deserialize(in), c.rc);
        EXPECT_EQ(record.blinking, c.blinking);
        EXPECT_EQ(record.mode, c.mode);
        EXPECT_EQ(record.schedule, c.schedule);
        if (c.log.empty()) {
            EXPECT_TRUE(capture.Drain().empty());
        } else {
            const std::string line = OnlyLogLine(capture);
            // Error lines start with the module prefix "node/led_config:" and end with the case's
            // message, so both ends are checked.
            EXPECT_EQ(line.rfind("node/led_config:", 0), 0u) << line;
            EXPECT_TRUE(EndsWith(line, c.log)) << line;
        }
    }
}

// Each record type answers a null value with -1 and one error line, and its earlier field values
// (mode 1, id 7, id 8) stay unchanged.
TEST(MeshLedConfigRecord, NullInputIsRefusedWithoutTouchingTheRecord)
{
    SyslogCapture capture;
    std::vector<JsonSerializable*> records;
    LedConfig config;
    config.mode = 1;
    LedBlinkingSetting blinking;
    blinking.id = 7;
    LedScheduleSetting schedule;
    schedule.id = 8;
    for (JsonSerializable* r : std::vector<JsonSerializable*>{&config, &blinking, &schedule}) {
        EXPECT_EQ(r->Deserialize(Json::Value()), -1);
        EXPECT_TRUE(EndsWith(OnlyLogLine(capture), " Input json value is null"));
    }
    EXPECT_EQ(config.mode, 1);
    EXPECT_EQ(blinking.id, 7);
    EXPECT_EQ(schedule.id, 8);
}

TEST(MeshLedConfigRecord, BlinkingSettingNeedsANodeId)
{
    SyslogCapture capture;
    LedBlinkingSetting record;
    Json::Value in;
    // The id is missing, so the read fails, but blinking has already been set to true, as the next
    // check shows.
    ASSERT_TRUE(Parse(R"({ "blinking" : true })", in));
    EXPECT_EQ(record.Deserialize(in), -1);
    EXPECT_TRUE(record.blinking);
    EXPECT_TRUE(EndsWith(OnlyLogLine(capture), R"( No node ID in [{"blinking":true}])"));

    // An id of 0 is accepted; blinking absent from the input falls back to false and overwrites
    // the earlier true.
    ASSERT_TRUE(Parse(R"({"id": 0})", in));
    EXPECT_EQ(record.Deserialize(in), 0);
    EXPECT_EQ(record.id, 0);
    EXPECT_FALSE(record.blinking);
}

// The log line names the first check that fails: a missing id wins over a bad mode, and a bad mode
// wins over a bad schedule. An empty schedule passes, while "x" (length 1) is refused.
TEST(MeshLedConfigRecord, ScheduleSettingChecksIdThenModeThenSchedule)
{
    struct Case {
        const char* json;
        int rc;
        const char* log;
    } cases[] = {
        {R"({"id": 4})", -1, " Invalid led mode: [3]"},
        {R"({"id": 4, "mode": 0, "schedule": ""})", 0, ""},
        {R"({"mode": 9, "schedule": "x"})", -1, R"( No node ID in [{"mode":9,"schedule":"x"}])"},
        {R"({"id": 2, "mode": 9, "schedule": "x"})", -1, " Invalid led mode: [9]"},
        {R"({"id": 2, "mode": 1, "schedule": "x"})", -1, " Invalid led schedule length [1] for [x]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        SyslogCapture capture;
        LedScheduleSetting record;
        Json::Value in;
        ASSERT_TRUE(Parse(c.json, in));
        EXPECT_EQ(record.Deserialize(in), c.rc);
        if (std::string(c.log).empty()) {
            EXPECT_TRUE(capture.Drain().empty());
        } else {
            EXPECT_TRUE(EndsWith(OnlyLogLine(capture), c.log));
        }
    }
    // A fresh schedule setting starts at mode 3 and id -1, the values an absent mode and id read
    // as.
    LedScheduleSetting fresh;
    EXPECT_EQ(fresh.mode, 3);
    EXPECT_EQ(fresh.id, -1);
}

// Strings or arrays where numbers, booleans or strings belong, and non-object documents, must come
// back as -1 rather than as an exception from the JSON library.
TEST(MeshLedConfigRecord, MembersTheJsonLibraryCannotConvertAreRefusedNotThrown)
{
    const char* inputs[] = {
        R"({"mode": "two"})", R"({"mode": 2, "blinking": "yes"})", R"({"mode": 2, "schedule": [1]})",
        R"([1, 2])",          R"("text")",
    };
    for (const char* json : inputs) {
        SCOPED_TRACE(json);
        Json::Value in;
        ASSERT_TRUE(Parse(json, in));
        LedConfig config;
        LedScheduleSetting schedule;
        LedBlinkingSetting blinking;
        EXPECT_EQ(config.Deserialize(in), -1);
        EXPECT_EQ(JsonSerializer::Deserialize(schedule, json), -1);
        // The blinking setting is checked only on the array and string documents.
        if (!in.isObject()) {
            EXPECT_EQ(blinking.Deserialize(in), -1);
        }
    }
}

TEST(MeshLedConfigText, DefaultConfigIsStyledAndReadsBackEqual)
{
    LedConfig original;
    std::string text;
    ASSERT_EQ(JsonSerializer::Serialize(original, text), 0);
    // The styled writer indents by three spaces, lists members in key order and ends with a
    // newline; a default LedConfig writes mode 2.
    EXPECT_EQ(text, "{\n   \"blinking\" : false,\n   \"mode\" : 2,\n   \"schedule\" : \"\"\n}\n");

    LedScheduleSetting setting;
    setting.id = 5;
    setting.mode = 0;
    setting.schedule = kWeek;
    ASSERT_EQ(JsonSerializer::Serialize(setting, text), 0);
    LedScheduleSetting back;
    ASSERT_EQ(JsonSerializer::Deserialize(back, text), 0);
    EXPECT_EQ(back.id, 5);
    EXPECT_EQ(back.mode, 0);
    EXPECT_EQ(back.schedule, kWeek);

    LedConfig read;
    read.mode = 0;
    read.blinking = true;
    // A leading comment line is accepted by the reader, and both members present in the text
    // overwrite the values set before the read.
    ASSERT_EQ(JsonSerializer::Deserialize(read, "// stored\n{\"blinking\": false, \"mode\": 2}"), 0);
    EXPECT_FALSE(read.blinking);
    EXPECT_EQ(read.mode, 2);
}

TEST(MeshLedConfigText, ParseAndRecordFailuresAreLoggedApart)
{
    SyslogCapture capture;
    LedConfig record;
    // A parse failure logs a single line from the serializer, quoting the input.
    EXPECT_EQ(JsonSerializer::Deserialize(record, "{"), -1);
    EXPECT_TRUE(EndsWith(OnlyLogLine(capture), " Failed to parse json frome input:[{]"));

    // A record failure logs two lines in order: the record's own reason, then the serializer's
    // line with its "conf/json_serializer:" prefix.
    EXPECT_EQ(JsonSerializer::Deserialize(record, R"({"mode": 5})"), -1);
    const auto records = capture.Drain();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(EndsWith(records[0].message, " Invalid led mode: [5]"));
    EXPECT_EQ(records[1].message.rfind("conf/json_serializer:", 0), 0u) << records[1].message;
    EXPECT_TRUE(EndsWith(records[1].message, " Failed to deserialize json object"));
}

TEST(MeshLedConfigText, ARecordThatFailsToSerializeLeavesTheTextAlone)
{
    // Its Serialize returns -2; JsonSerializer maps that to -1 and must not write into the output
    // string.
    struct Broken : JsonSerializable {
        int Serialize(Json::Value&) const override { return -2; }
        int Deserialize(const Json::Value&) override { return 0; }
    } broken;
    SyslogCapture capture;
    std::string text = "before";
    EXPECT_EQ(JsonSerializer::Serialize(broken, text), -1);
    EXPECT_EQ(text, "before");
    EXPECT_TRUE(EndsWith(OnlyLogLine(capture), " Failed to serialize json object"));
}

}  // namespace
