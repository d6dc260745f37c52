/*
 * Checks that each LogHandler event writes one event-log record with the expected id, level,
 * category and four text slots, read back through the SDK's event-log reader. Unit stores the
 * device model and mesh members in a GlobalData and passes it to LogHandler::Initialize; each test
 * calls it before logging, because the radio name in the texts depends on both.
 * GetStrRadioNameForLog decides when a 5 GHz half drops its number. A failed append is reported to
 * syslog and not thrown.
 */
#include "global/global_data.hpp"
#include "misc/log_handler.hpp"
#include "records/network_setting.hpp"

#include "kestsdk/event_log_reader.hpp"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::LogHandler;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SupportedModel;
using RF = RadioFrequency;
using SM = SupportedModel;
using Texts = std::vector<std::optional<std::string>>;

// Only band and SSID are set; network events turn them into their radio and SSID texts.
KEST::Wifi::FeatureSetting Feature(RF band, const std::string& ssid)
{
    KEST::Wifi::FeatureSetting setting{};
    setting.radio_frequency = band;
    setting.ssid = ssid;
    return setting;
}

// Each call hands LogHandler a new GlobalData, so a loop can switch model and mesh per case.
std::shared_ptr<GlobalData> Unit(SM model, std::set<SM> mesh = {})
{
    auto data = std::make_shared<GlobalData>();
    data->SetDefaultModel(model);
    KEST::Wifi::MeshInfo meshInfo{};
    meshInfo.connected_models = std::move(mesh);
    data->SetMeshInfo(meshInfo);
    LogHandler::Initialize(data);
    return data;
}

// Copies the record's texts into the same optional-string vector the cases use, so one EXPECT_EQ
// compares all four slots.
Texts TextsOf(const kest::sdk::EventLogRecord& record)
{
    return Texts(record.texts.begin(), record.texts.end());
}

// Calls every event once in table order, then reads the whole log back; records must match cases
// one to one, so the log must hold nothing else.
TEST(LogHandlerEvents, EveryEventWithItsIdLevelAndTexts)
{
    Unit(SM::HX3520BN);
    const auto f24 = Feature(RF::Band2_4GHz, "Home");
    const auto f52 = Feature(RF::Band5GHz_2, "Home 5G");
    // Unused text slots read back as nullopt, not as empty strings.
    const std::nullopt_t none = std::nullopt;
    struct Case {
        const char* name;
        std::function<void()> call;
        unsigned id;
        int level;
        Texts texts;
    };
    const std::vector<Case> cases = {
        {"NetworkCreated", [] { LogHandler::NetworkCreated("Office"); }, 0x13C01001, 1, {"Office", none, none, none}},
        {"NetworkDeleted", [] { LogHandler::NetworkDeleted("Office"); }, 0x13C01002, 1, {"Office", none, none, none}},
        {"NetworkEnabled", [&] { LogHandler::NetworkEnabled("Office", f24); }, 0x13C01003, 1, {"Office", "2.4GHz", "Home", none}},
        {"NetworkDisabled", [&] { LogHandler::NetworkDisabled("Office", f52); }, 0x13C01004, 1, {"Office", "5GHz-2", "Home 5G", none}},
        {"NetworkModified", [&] { LogHandler::NetworkModified("Office", f24); }, 0x13C01005, 1, {"Office", "2.4GHz", "Home", none}},
        {"ScheduleEnabled", [&] { LogHandler::ScheduleEnabled("Office", f24); }, 0x13C01006, 1, {"Office", "2.4GHz", "Home", none}},
        {"ScheduleDisabled", [&] { LogHandler::ScheduleDisabled("Office", f24); }, 0x13C01007, 1, {"Office", "2.4GHz", "Home", none}},
        {"ScheduleModified", [&] { LogHandler::ScheduleModified("Office", f24); }, 0x13C01008, 1, {"Office", "2.4GHz", "Home", none}},
        {"PwdRotateEnabled", [&] { LogHandler::PwdRotateEnabled("Office", f24); }, 0x13C01009, 1, {"Office", "2.4GHz", "Home", none}},
        {"PwdRotateDisabled", [&] { LogHandler::PwdRotateDisabled("Office", f24); }, 0x13C01010, 1, {"Office", "2.4GHz", "Home", none}},
        {"PwdRotateModified", [&] { LogHandler::PwdRotateModified("Office", f24); }, 0x13C01011, 1, {"Office", "2.4GHz", "Home", none}},
        {"PwdModifiedByPwdRotated", [&] { LogHandler::PwdModifiedByPwdRotated("Office", f24); }, 0x13C01012, 1, {"Office", "2.4GHz", "Home", none}},
        {"WPSTriggered", [&] { LogHandler::WPSTriggered("Office", f52); }, 0x13C01013, 1, {"Office", "5GHz-2", "Home 5G", none}},
        {"USBInterEnabled", [] { LogHandler::USBInterEnabled(); }, 0x13C01014, 1, {none, none, none, none}},
        {"USBInterDisabled", [] { LogHandler::USBInterDisabled(); }, 0x13C01015, 1, {none, none, none, none}},
        {"USBInterEnabledError", [] { LogHandler::USBInterEnabledError(); }, 0x13C01016, 3, {none, none, none, none}},
        {"USBInterDisabledError", [] { LogHandler::USBInterDisabledError(); }, 0x13C01017, 3, {none, none, none, none}},
        {"MACFilterGlobalModified", [] { LogHandler::MACFilterGlobalModified(); }, 0x13C01018, 1, {none, none, none, none}},
        {"MACFilterSettingCreated", [] { LogHandler::MACFilterSettingCreated("Kids"); }, 0x13C01019, 1, {"Kids", none, none, none}},
        {"MACFilterSettingDeleted", [] { LogHandler::MACFilterSettingDeleted("Kids"); }, 0x13C01020, 1, {"Kids", none, none, none}},
        {"MACFilterSettingModified", [] { LogHandler::MACFilterSettingModified("Kids"); }, 0x13C01021, 1, {"Kids", none, none, none}},
        {"MACFilterAppiedToAllNetwork", [] { LogHandler::MACFilterAppiedToAllNetwork("Kids"); }, 0x13C01022, 1, {"Kids", none, none, none}},
        {"WPSEnabled", [] { LogHandler::WPSEnabled(); }, 0x13C01023, 1, {none, none, none, none}},
        {"WPSDisabled", [] { LogHandler::WPSDisabled(); }, 0x13C01024, 1, {none, none, none, none}},
        {"DFSChannelRunOut", [] { LogHandler::DFSChannelRunOut(RF::Band5GHz_1); }, 0x13C01025, 1, {"5GHz-1", none, none, none}},
        {"BlockByBroadcastStorm", [] { LogHandler::BlockByBroadcastStorm("00:11:32:AA:BB:CC"); }, 0x13C01026, 1, {"00:11:32:AA:BB:CC", none, none, none}},
        {"NetworkNameChanged", [] { LogHandler::NetworkNameChanged("Old", "New"); }, 0x13C01027, 1, {"Old", "New", none, none}},
        {"MACFilterSettingNameChanged", [] { LogHandler::MACFilterSettingNameChanged("A", "B"); }, 0x13C01028, 1, {"A", "B", none, none}},
        {"MACFilterAppiedToNetwork", [&] { LogHandler::MACFilterAppiedToNetwork("Kids", "Office", f52); }, 0x13C01029, 1, {"Kids", "Office", "5GHz-2", "Home 5G"}},
        {"GuestScheduleEnabled", [] { LogHandler::GuestScheduleEnabled("Guest"); }, 0x13C01501, 1, {"Guest", none, none, none}},
        {"GuestScheduleDisabled", [] { LogHandler::GuestScheduleDisabled("Guest"); }, 0x13C01502, 1, {"Guest", none, none, none}},
        {"GuestScheduleModified", [] { LogHandler::GuestScheduleModified("Guest"); }, 0x13C01503, 1, {"Guest", none, none, none}},
    };
    // Guards the table size, so a case added or dropped shows up here first.
    ASSERT_EQ(cases.size(), 32u);
    for (const auto& c : cases) {
        c.call();
    }
    const auto records = kest::sdk::ReadEventLog();
    ASSERT_EQ(records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Every event uses category 12.
        EXPECT_EQ(records[i].category, 12);
        EXPECT_EQ(records[i].eventId, cases[i].id);
        // Level 1 for every event but the two USB error events, which use 3.
        EXPECT_EQ(records[i].level, cases[i].level);
        EXPECT_EQ(TextsOf(records[i]), cases[i].texts);
    }
}

// In these cases a 5 GHz half is called "5GHz" only when the unit and every mesh member are
// dual-band; outside a mesh, in a mixed mesh or on a tri-band unit it keeps "5GHz-1", and 2.4 GHz
// is never renamed.
TEST(LogHandlerEvents, RadioNameOfTheSecond5GHzHalf)
{
    struct Case {
        const char* name;
        SM model;
        std::set<SM> mesh;
        RF band;
        const char* radio;
    };
    const Case cases[] = {
        {"dual-band unit in a dual-band mesh", SM::HX1410BN, {SM::HX7840}, RF::Band5GHz_1, "5GHz"},
        {"same, second half", SM::HX7840, {SM::HX1410BN, SM::HX7840}, RF::Band5GHz_2, "5GHz"},
        {"dual-band unit in a mixed mesh", SM::HX1410BN, {SM::HX3520BN}, RF::Band5GHz_1, "5GHz-1"},
        {"dual-band unit outside a mesh", SM::HX1410BN, {}, RF::Band5GHz_1, "5GHz-1"},
        {"tri-band unit in a mesh", SM::HX5730BQ, {SM::HX1410BN}, RF::Band5GHz_1, "5GHz-1"},
        {"2.4 GHz is never renamed", SM::HX1410BN, {SM::HX7840}, RF::Band2_4GHz, "2.4GHz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unit(c.model, c.mesh);
        EXPECT_EQ(LogHandler::GetStrRadioNameForLog(c.band), c.radio);
    }
    // Same setup as the first case; the log file is deleted first, so the single record read back
    // shows that the renamed band reaches the event's second text.
    Unit(SM::HX1410BN, {SM::HX7840});
    std::filesystem::remove(KEST_EVENT_LOG_PATH);
    LogHandler::NetworkEnabled("Office", Feature(RF::Band5GHz_1, "Home"));
    const auto records = kest::sdk::ReadEventLog();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].texts[1], std::optional<std::string>("5GHz"));
}

TEST(LogHandlerEvents, FailedWriteIsLoggedAndIgnored)
{
    // Failure is tested for an event with no arguments, one with a band and one with four texts.
    Unit(SM::HX3520BN);
    std::filesystem::create_directories(KEST_EVENT_LOG_PATH);  // a folder: nothing can be appended
    kest::test::SyslogCapture syslog;
    EXPECT_NO_THROW(LogHandler::WPSDisabled());
    EXPECT_NO_THROW(LogHandler::NetworkEnabled("Office", Feature(RF::Band2_4GHz, "Home")));
    EXPECT_NO_THROW(LogHandler::MACFilterAppiedToNetwork("Kids", "Office", Feature(RF::Band5GHz_2, "Home 5G")));
    // Waits for the last call's failure before draining the captured messages.
    ASSERT_TRUE(syslog.WaitFor("MACFilterAppiedToNetwork"));
    std::vector<std::string> failures;
    for (const auto& record : syslog.Drain()) {
        if (record.message.find("Failed to set log of") != std::string::npos) {
            EXPECT_EQ(record.level(), 3);  // LOG_ERR
            // Drops everything up to the first space, the misc/log_handler: tag, leaving the
            // message itself.
            failures.push_back(record.message.substr(record.message.find(' ') + 1));
            EXPECT_EQ(record.message.rfind("misc/log_handler:", 0), 0u) << record.message;
        }
    }
    // Each message names the event and its arguments joined by commas, with the band already
    // turned into its radio name.
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "Failed to set log of WPSDisabled()",
                            "Failed to set log of NetworkEnabled(Office,2.4GHz,Home)",
                            "Failed to set log of MACFilterAppiedToNetwork(Kids,Office,5GHz-2,Home 5G)",
                        }));
}

}  // namespace
