// Load-with-restore, run on the real /usr/kest/etc/wifi/ paths inside the
// test's private sandbox.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <json/json.h>

#include "sample_records.hpp"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::records;
using KEST::Wifi::RuntimeError;
using KEST::Wifi::Daemon::JsonSerializer;
using KEST::Wifi::Daemon::RestoreUtils;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::SyslogCapture;
using kest::test::WriteFile;

// Every test here writes under this absolute directory. The table-driven test removes and
// recreates it before each situation, so files left by one case cannot affect the next.
const std::string kDir = "/usr/kest/etc/wifi";

// Compact JSON text of a record, or of a list as its saver writes it.
template <typename T>
std::string Doc(const T& value) {
    // Loader re-serializes each loaded value through these same Doc overloads. A file whose
    // content loads unchanged therefore compares byte-equal with the text written to it, including
    // the trailing newline that FastWriter appends.
    return Json::FastWriter().write(JsonSerializer::Serialize(value));
}

// For vector arguments, overload resolution prefers this more specialized template. A list is
// written as a JSON array of per-record serializations, and an empty vector gives "[]".
template <typename T>
std::string Doc(const std::vector<T>& values) {
    Json::Value array(Json::arrayValue);
    for (const auto& value : values) {
        array.append(JsonSerializer::Serialize(value));
    }
    return Json::FastWriter().write(array);
}

// One configuration file: two valid documents of different content, and the
// loader of its record type reporting what it read (as text, comparable).
struct FileCase {
    // File name relative to kDir. The restore, ".bad" and ".restore.bad" names are all derived
    // from it by appending suffixes.
    std::string name;
    // In every case first and second differ, so the test can tell which of the two documents a
    // load returned.
    std::string first;
    std::string second;
    // Any exception thrown by the loader passes through unchanged, which the failure branch of the
    // main test relies on.
    std::function<std::string(const std::string&)> load;

    std::string path() const { return kDir + "/" + name; }
};

template <typename T>
std::function<std::string(const std::string&)> Loader() {
    // Wraps LoadFile<T> so that all eight record types share one string-returning signature and
    // fit in a single table.
    return [](const std::string& path) { return Doc(RestoreUtils::LoadFile<T>(path)); };
}

// In each case, first is built from default-constructed records (or an empty or one-default list)
// and second from the populated samples. The network copy gets id 0, the name "Home" and no
// per-band settings, so the two entries of its second list differ.
std::vector<FileCase> FileCases() {
    NetworkSetting other = FullNetworkSetting();
    other.id = 0;
    other.name = "Home";
    other.feature_settings.clear();
    return {
        {"global.json", Doc(GlobalData{}), Doc(FullGlobalData()), Loader<GlobalData>()},
        {"radio.json", Doc(std::vector<RadioSetting>{RadioSetting{}}),
         Doc(std::vector<RadioSetting>{FullRadioSetting(), RadioSetting{}}), Loader<std::vector<RadioSetting>>()},
        {"network.json.default", Doc(std::vector<NetworkSetting>{}),
         Doc(std::vector<NetworkSetting>{other, FullNetworkSetting()}), Loader<std::vector<NetworkSetting>>()},
        {"misc.json", Doc(MiscSetting{}), Doc(FullMiscSetting()), Loader<MiscSetting>()},
        {"wps.json", Doc(WPSSetting{}), Doc(FullWPSSetting()), Loader<WPSSetting>()},
        {"station.json", Doc(std::vector<StationSetting>{}), Doc(std::vector<StationSetting>{FullStationSetting()}),
         Loader<std::vector<StationSetting>>()},
        {"backhaul.json", Doc(BackhaulSetting{}), Doc(FullBackhaul<BackhaulSetting>()), Loader<BackhaulSetting>()},
        {"backhaul_sta.json", Doc(BackhaulSTASetting{}), Doc(FullBackhaul<BackhaulSTASetting>()),
         Loader<BackhaulSTASetting>()},
    };
}

// What a file slot holds before and after one load.
enum class Content { Absent, First, Second, Corrupt, Empty, WrongShape };

// Both invalid texts carry the marker word, so the log checks can show that a failed load never
// echoes file contents. Corrupt is unterminated JSON, while WrongShape parses but is a bare
// string.
std::string ContentText(const FileCase& file, Content content) {
    switch (content) {
        case Content::First: return file.first;
        case Content::Second: return file.second;
        case Content::Corrupt: return "{\"password\": \"hunter2\"";  // unclosed brace
        case Content::Empty: return "";
        case Content::WrongShape: return "\"hunter2\"";  // neither an object nor an array
        case Content::Absent: break;
    }
    // Reached only for Absent. Put never writes this value, and ExpectHolds never reads it.
    return "";
}

void Put(const std::string& path, const FileCase& file, Content content) {
    // Absent writes nothing. Because the directory was just recreated, the slot then does not
    // exist at all.
    if (content != Content::Absent) WriteFile(path, ContentText(file, content));
}

// For files that must exist, ASSERT_TRUE returns only from this helper. ReadFile is not reached
// for a missing file, but the calling test keeps checking the other slots.
void ExpectHolds(const std::string& path, const FileCase& file, Content content) {
    if (content == Content::Absent) {
        EXPECT_FALSE(Exists(path)) << path;
    } else {
        ASSERT_TRUE(Exists(path)) << path;
        EXPECT_EQ(ReadFile(path), ContentText(file, content)) << path;
    }
}

// Every failing situation in the table expects this text once Message has removed the category
// suffix.
const std::string kCorrupted = "file is empty or corrupted.";

std::string Message(const RuntimeError& e) {
    const std::string what = e.what();
    // what() ends with ": " plus the category text, so cutting at the last ": " keeps only the
    // formatted part. For example, "file is empty or corrupted.: <category>" becomes kCorrupted.
    // If no ": " is present, rfind gives npos and substr returns the whole string.
    return what.substr(0, what.rfind(": "));
}

std::regex MoveLine(const std::string& path) {
    // Only '.' in these paths has a regex meaning. Escaping it turns "wps.json.restore" into
    // "wps\.json\.restore" so the path matches literally.
    const std::string quoted = std::regex_replace(path, std::regex(R"([.])"), R"(\.)");
    // regex_match must cover the whole message: a source tag with a line number, the word Move,
    // the path, then any non-empty cause, which may include newlines.
    return std::regex(R"(\.\./include/utils/restore_utils:[0-9]+ Move )" + quoted + R"( to bad, error: [\s\S]+)");
}

struct Situation {
    const char* what;
    Content restore, main;           // before the load
    // Expected contents after the load of the restore file, its ".bad" copy, the main file and its
    // ".bad" copy.
    Content restoreAfter, restoreBad, mainAfter, mainBad;
    Content result;                  // Absent: throws "file is empty or corrupted."
    std::vector<bool> logsRestoreFirst;  // one entry per "Move" line: true = the restore file's
};

// Rules encoded below. A valid restore file is returned and deleted while the main file stays as
// it was. An invalid restore file moves to ".restore.bad" and loading falls back to the main file.
// An empty or invalid main file moves to ".bad". Having no valid file throws. Each move logs one
// line, restore file first.
const std::vector<Situation> kSituations = {
    {"restore wins and is consumed", Content::Second, Content::First,
     Content::Absent, Content::Absent, Content::First, Content::Absent, Content::Second, {}},
    {"restore alone", Content::Second, Content::Absent,
     Content::Absent, Content::Absent, Content::Absent, Content::Absent, Content::Second, {}},
    {"corrupt restore falls back to main", Content::Corrupt, Content::First,
     Content::Absent, Content::Corrupt, Content::First, Content::Absent, Content::First, {true}},
    {"wrong-shaped restore falls back to main", Content::WrongShape, Content::First,
     Content::Absent, Content::WrongShape, Content::First, Content::Absent, Content::First, {true}},
    {"corrupt restore, no main", Content::Corrupt, Content::Absent,
     Content::Absent, Content::Corrupt, Content::Absent, Content::Absent, Content::Absent, {true}},
    {"corrupt restore, empty main", Content::Corrupt, Content::Empty,
     Content::Absent, Content::Corrupt, Content::Absent, Content::Empty, Content::Absent, {true, false}},
    {"nothing there", Content::Absent, Content::Absent,
     Content::Absent, Content::Absent, Content::Absent, Content::Absent, Content::Absent, {}},
    {"empty main", Content::Absent, Content::Empty,
     Content::Absent, Content::Absent, Content::Absent, Content::Empty, Content::Absent, {false}},
    {"main not JSON", Content::Absent, Content::Corrupt,
     Content::Absent, Content::Absent, Content::Absent, Content::Corrupt, Content::Absent, {false}},
    {"main of the wrong shape", Content::Absent, Content::WrongShape,
     Content::Absent, Content::Absent, Content::Absent, Content::WrongShape, Content::Absent, {false}},
    {"main only", Content::Absent, Content::First,
     Content::Absent, Content::Absent, Content::First, Content::Absent, Content::First, {}},
};

// Runs every situation against every file: 8 files times 11 situations gives 88 loads, each in a
// freshly rebuilt directory.
TEST(WifiRestoreUtils, EveryFileFollowsTheRestoreRules) {
    SyslogCapture syslog;
    for (const auto& file : FileCases()) {
        for (const auto& s : kSituations) {
            SCOPED_TRACE(file.name + ": " + s.what);
            std::filesystem::remove_all(kDir);
            std::filesystem::create_directories(kDir);
            const std::string main = file.path();
            const std::string restore = main + ".restore";
            Put(restore, file, s.restore);
            Put(main, file, s.main);
            // Discards messages from earlier iterations so the count checked below covers only
            // this load.
            syslog.Drain();

            // A non-throwing load is flagged by ADD_FAILURE. An exception other than RuntimeError
            // escapes the try and fails the whole test.
            if (s.result == Content::Absent) {
                try {
                    file.load(main);
                    ADD_FAILURE() << "no exception";
                } catch (const RuntimeError& e) {
                    EXPECT_EQ(Message(e), kCorrupted);
                    // Code 2 is the value RuntimeError carries, as the exception tests check.
                    EXPECT_EQ(e.code().value(), 2);
                }
            } else {
                EXPECT_EQ(file.load(main), ContentText(file, s.result));
            }

            ExpectHolds(restore, file, s.restoreAfter);
            ExpectHolds(restore + ".bad", file, s.restoreBad);
            ExpectHolds(main, file, s.mainAfter);
            ExpectHolds(main + ".bad", file, s.mainBad);
            // Guards against the restore suffix being applied twice to the name.
            EXPECT_FALSE(Exists(restore + ".restore"));

            const auto messages = syslog.Messages();
            // One message per logged move. "corrupt restore, empty main" therefore expects two
            // lines, the restore file's before the main file's.
            ASSERT_EQ(messages.size(), s.logsRestoreFirst.size()) << testing::PrintToString(messages);
            for (std::size_t i = 0; i < messages.size(); ++i) {
                EXPECT_TRUE(std::regex_match(messages[i], MoveLine(s.logsRestoreFirst[i] ? restore : main)))
                    << messages[i];
                // The marker word from the invalid contents must never appear in a log line.
                EXPECT_EQ(messages[i].find("hunter2"), std::string::npos) << messages[i];
            }
        }
    }
}

// Unlike the table test, this one checks the syslog level and the cause text carried after
// "error:".
TEST(WifiRestoreUtils, LogsAtErrorLevelWithTheCause) {
    SyslogCapture syslog;
    const std::string radio = kDir + "/radio.json";
    // Radio settings of the right fields, but in an object instead of an array.
    WriteFile(radio, R"({"radio_frequency": "Band2_4GHz", "password": "hunter2"})");
    EXPECT_THROW(RestoreUtils::LoadFile<std::vector<RadioSetting>>(radio), RuntimeError);
    EXPECT_TRUE(Exists(radio + ".bad"));

    // The size checks below assume that each Drain or Messages call returns only what was logged
    // since the previous call.
    const auto records = syslog.Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level(), LOG_ERR);
    // "size 2" counts the two members of the object written above; the network object below has
    // three.
    const std::string prefix = "Move " + radio + " to bad, error: Invalid Json value in Deserialize: object value of size 2: ";
    EXPECT_NE(records[0].message.find(prefix), std::string::npos) << records[0].message;
    EXPECT_EQ(records[0].message.find("hunter2"), std::string::npos);

    // The same for a network list: the loader goes through the serializer.
    const std::string network = kDir + "/network.json.guest";
    WriteFile(network, R"({"ssid": "x", "password": "hunter2", "id": 1})");
    EXPECT_THROW(RestoreUtils::LoadFile<std::vector<NetworkSetting>>(network), RuntimeError);
    const auto messages = syslog.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Invalid Json value in Deserialize: object value of size 3"), std::string::npos);
    EXPECT_EQ(messages[0].find("hunter2"), std::string::npos);

    // A record-level failure names the record.
    const std::string wps = kDir + "/wps.json";
    // An array where a single WPS object is expected. The cause then carries the record-level
    // message instead of the serializer's generic one.
    WriteFile(wps, "[]");
    EXPECT_THROW(RestoreUtils::LoadFile<WPSSetting>(wps), RuntimeError);
    const auto wpsMessages = syslog.Messages();
    ASSERT_EQ(wpsMessages.size(), 1u);
    EXPECT_NE(wpsMessages[0].find("error: Failed to deserialize to wps setting.: "), std::string::npos);
}

TEST(WifiRestoreUtils, LaterBadFileReplacesTheEarlierOne) {
    const std::string path = kDir + "/backhaul.json";
    // The ".bad" slot is already occupied before the load.
    WriteFile(path + ".bad", "first bad");
    WriteFile(path, "second bad");
    EXPECT_THROW(RestoreUtils::LoadFile<BackhaulSetting>(path), RuntimeError);
    // The new bad file replaces the old one instead of being refused or renamed further.
    EXPECT_EQ(ReadFile(path + ".bad"), "second bad");
    EXPECT_FALSE(Exists(path));
}

// Passing a ".restore" name directly makes it the main file. On failure it gains ".bad"; on
// success it stays in place and is not deleted.
TEST(WifiRestoreUtils, RestoreFileReadAsMainFile) {
    // Network lists of other contexts are loaded from their restore file's
    // own name: a bad one ends as ".restore.bad".
    const std::string restore = kDir + "/network.json.work.restore";
    WriteFile(restore, "[");
    EXPECT_THROW(RestoreUtils::LoadFile<std::vector<NetworkSetting>>(restore), RuntimeError);
    EXPECT_TRUE(Exists(restore + ".bad"));

    WriteFile(restore, Doc(std::vector<NetworkSetting>{FullNetworkSetting()}));
    const auto networks = RestoreUtils::LoadFile<std::vector<NetworkSetting>>(restore);
    ASSERT_EQ(networks.size(), 1u);
    // The name comes from FullNetworkSetting, confirming the list was actually read and not
    // defaulted.
    EXPECT_EQ(networks[0].name, "Guest lounge");
    EXPECT_TRUE(Exists(restore));  // a main file is never consumed
}

// Both files are valid, so the load must try to remove the consumed restore file. Making the
// folder read-only forces that removal, and the fallback move, to fail.
TEST(WifiRestoreUtils, UndeletableRestoreFileIsMovedAside) {
    SyslogCapture syslog;
    const std::string main = kDir + "/wps.json";
    const std::string restore = main + ".restore";
    WriteFile(main, Doc(WPSSetting{}));
    WriteFile(restore, Doc(FullWPSSetting()));
    // A read-only folder: neither the deletion nor the move can succeed, and
    // the file-system error of the move reaches the caller.
    ASSERT_EQ(mount(kDir.c_str(), kDir.c_str(), nullptr, MS_BIND, nullptr), 0);
    // A bind remount with MS_RDONLY makes only this mount read-only, leaving the rest of the file
    // system writable.
    ASSERT_EQ(mount(nullptr, kDir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EXPECT_THROW(RestoreUtils::LoadFile<WPSSetting>(main), std::filesystem::filesystem_error);
    const auto messages = syslog.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::regex_match(messages[0], MoveLine(restore))) << messages[0];
    EXPECT_TRUE(Exists(restore));
    // The failed attempt leaves main untouched and restore in place, logging one move line for the
    // restore file.
    EXPECT_EQ(ReadFile(main), Doc(WPSSetting{}));
}

TEST(WifiRestoreUtils, FileSystemErrorsOfTheExistenceTestPropagate) {
    // A symbolic-link loop makes the status query fail with something other
    // than "not found".
    std::filesystem::create_directories(kDir);
    // The relative target "loop" names the link itself, so resolving kDir/loop/global.json fails
    // with a too-many-links error instead of not-found. The loader must propagate it rather than
    // treat the file as absent.
    ASSERT_EQ(symlink("loop", (kDir + "/loop").c_str()), 0);
    EXPECT_THROW(RestoreUtils::LoadFile<GlobalData>(kDir + "/loop/global.json"), std::filesystem::filesystem_error);
}

// Values from the enum tests are Error -1, SmartConnect 0, Band2_4GHz 1, Band5GHz 2, Band5GHz_1 3
// and Band5GHz_2 4.
TEST(WifiRestoreUtils, Substitutes) {
    using RF = RadioFrequency;
    struct Case {
        RF band;
        bool swapped;
        RF expected;
    };
    // 2.4 GHz maps to itself. Band5GHz maps to Band5GHz_1, or to Band5GHz_2 when swapped is true.
    // Both split 5 GHz bands map back to Band5GHz regardless of the flag.
    const std::vector<Case> cases = {
        {RF::Band2_4GHz, false, RF::Band2_4GHz}, {RF::Band2_4GHz, true, RF::Band2_4GHz},
        {RF::Band5GHz, false, RF::Band5GHz_1},   {RF::Band5GHz, true, RF::Band5GHz_2},
        {RF::Band5GHz_1, false, RF::Band5GHz},   {RF::Band5GHz_1, true, RF::Band5GHz},
        {RF::Band5GHz_2, false, RF::Band5GHz},   {RF::Band5GHz_2, true, RF::Band5GHz},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RestoreUtils::GetSubstitute(c.band, c.swapped), c.expected)
            << static_cast<int>(c.band) << " swapped " << c.swapped;
    }
    // 0 (SmartConnect) and -1 (Error) are named values without a substitute, while 5 and 99 lie
    // outside the enumeration. All four must throw with the number in the text.
    for (int band : {0, -1, 5, 99}) {
        try {
            RestoreUtils::GetSubstitute(static_cast<RF>(band), false);
            ADD_FAILURE() << band;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(Message(e), "Failed to convert rf: " + std::to_string(band));
        }
    }
}

}  // namespace
