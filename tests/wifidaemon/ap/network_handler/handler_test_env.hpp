#pragma once
// Surroundings of a network handler: stubs for cfg80211tool, upstart,
// iptablestool and a small stateful ebtables, the unit's information files,
// a fake clock (lbd's waits pass at once) and a serialiser that keeps the
// delayed scheduler work for the test to run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../common/radio_test_env.hpp"
#include "../ap_test_env.hpp"
#include "ap/network_handler.hpp"
#include "global/global_data.hpp"
#include "records/radio_setting.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "utils/time_seam.hpp"

namespace kest::test::handler {

using KEST::Wifi::FeatureSetting;
using KEST::Wifi::NetworkSetting;
using KEST::Wifi::RadioSetting;
using KEST::Wifi::Daemon::NetworkHandler;
using CW = KEST::Wifi::Util::ChannelWidth;
using RF = KEST::Wifi::Util::RadioFrequency;
using WM = KEST::Wifi::Util::WirelessMode;
using Model = KEST::Wifi::Util::SupportedModel;

constexpr const char* kEbtablesState = "/run/kest-test/ebtables";
constexpr const char* kStart = "/sbin/start";
constexpr const char* kStatus = "/sbin/status";

// ebtables with one file per chain: -N, -F, -X, -A and -D behave like the
// real program, including -D failing when no rule matches and -X failing
// while FORWARD still jumps to the chain.
inline void InstallEbtables()
{
    MakeDirs(kEbtablesState);
    WriteFile(std::string(kEbtablesState) + "/chain.FORWARD", "");
    StubPrograms::Install(
        NetworkHandler::kEbtables, "", 0,
        "d=/run/kest-test/ebtables; op=\"$3\"; c=\"$4\"; f=$d/chain.$c; shift 4; r=\"$*\"\n"
        "case \"$op\" in\n"
        " -N) [ -e \"$f\" ] && exit 1; : > \"$f\";;\n"
        " -F) [ -e \"$f\" ] || exit 1; : > \"$f\";;\n"
        " -X) [ -e \"$f\" ] || exit 1; grep -qxF -- \"-j $c\" $d/chain.FORWARD && exit 1; rm \"$f\";;\n"
        " -A) [ -e \"$f\" ] || exit 1; echo \"$r\" >> \"$f\";;\n"
        " -D) [ -e \"$f\" ] || exit 1; grep -qxF -- \"$r\" \"$f\" || exit 1;\n"
        "     awk -v r=\"$r\" '!done && $0 == r {done = 1; next} {print}' \"$f\" > \"$f.n\"; mv \"$f.n\" \"$f\";;\n"
        "esac");
}

// The rules of a chain, one a line; "(none)" when the chain does not exist.
inline std::string Chain(const std::string& name)
{
    const std::string path = std::string(kEbtablesState) + "/chain." + name;
    return Exists(path) ? ReadFile(path) : "(none)";
}

inline RadioSetting Radio(RF band, WM mode, CW width, int channel = 0)
{
    RadioSetting r;
    r.radio_frequency = band;
    r.channel = channel;
    r.channel_width = width;
    r.wireless_mode = mode;
    return r;
}

// A dual-band unit's radios (HX7840: AX, extended NSS): 2.4 GHz (wifi1,
// wlan0NN) and 5 GHz (wifi0, wlan1NN).
inline std::vector<RadioSetting> DualBandRadios()
{
    return {Radio(RF::Band2_4GHz, WM::IEEE802_11B_G_N_AXG, CW::BandWidth20_40MHz, 6),
            Radio(RF::Band5GHz, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz, 36)};
}

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        radio::InstallVendorToolStubs();
        for (const char* program : {"/sbin/start", "/sbin/stop", "/sbin/restart"}) {
            StubPrograms::Install(program);
        }
        StubPrograms::Install(kStatus, "", 1);  // no lbd instance runs
        StubPrograms::Install(NetworkHandler::kIptablesTool);
        InstallEbtables();
        ap::SetUpUnitInfo();
        ap::SetUpHostapdFolder();
        MakeDirs("/usr/kest/etc/wifi");
    }

    void TearDown() override { handler_.reset(); }

    // Creates and subscribes the handler, as the manager and the radio
    // subject do at start-up.
    void Start(Model model = Model::HX7840, std::vector<RadioSetting> radios = DualBandRadios(), bool mesh = false,
               bool swapped = false, bool hardwareSwitch = true)
    {
        data_ = radio::MakeGlobalData(model, mesh, KEST::Wifi::CountryCode::US, swapped);
        radio::InitializeHelpers(data_);
        radios_ = std::make_shared<std::vector<RadioSetting>>(std::move(radios));
        handler_ = std::make_unique<NetworkHandler>(hardwareSwitch);
        handler_->SetSerializer([this](const std::function<void()>& work) {
            std::lock_guard<std::mutex> lock(mutex_);
            delayed_.push_back(work);
        });
        handler_->Subscribed(radios_, data_);
    }

    // The delayed scheduler work handed to the serialiser so far.
    std::vector<std::function<void()>> Delayed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return delayed_;
    }

    // Every cfg80211tool call, as "<ifname> <parameter> <value>".
    static std::vector<std::string> Cfg80211Calls()
    {
        std::vector<std::string> out;
        for (const auto& call : StubPrograms::Calls(radio::kCfg80211Tool)) {
            std::string line;
            for (const auto& arg : call) line += (line.empty() ? "" : " ") + arg;
            out.push_back(line);
        }
        return out;
    }

    KEST::Wifi::Util::FakeClock clock_;
    std::shared_ptr<KEST::Wifi::Daemon::GlobalData> data_;
    std::shared_ptr<std::vector<RadioSetting>> radios_;
    std::unique_ptr<NetworkHandler> handler_;
    std::mutex mutex_;
    std::vector<std::function<void()>> delayed_;
};

}  // namespace kest::test::handler
