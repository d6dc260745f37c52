// The frequency list of a station on one half of the 5 GHz band, from the
// driver's channel list (scripted through the ioctl seam).
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ap/wpa_config_builder.hpp"
#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "support/scripted_ioctl.hpp"
#include "utils/qca_ioctl.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::Daemon::ChannelHelperTemplate;
using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::InterfaceHelper;
using kest::sys::ScopedIoctlBackend;
using kest::test::ScriptedIoctl;
using KEST::Wifi::Daemon::WPAConfigBuilder;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SecurityMode;
using KEST::Wifi::Util::SupportedModel;
namespace Qca = KEST::Wifi::Daemon::Qca;

struct DriverChannel {
    int channel;
    int frequency;
};

// Channel-list reply: count, then one 24-byte record per channel whose flags
// offer 20 MHz.
std::vector<std::uint8_t> ChanInfo(const std::vector<DriverChannel>& channels) {
    // The buffer is sized for the header plus one record per channel and starts zero-filled, so
    // any record bytes not written below stay zero. For the six driver channels it is
    // kChanInfoHeadSize + 6 * kChanInfoRecordSize bytes.
    std::vector<std::uint8_t> buf(Qca::kChanInfoHeadSize + Qca::kChanInfoRecordSize * channels.size(), 0);
    const std::uint32_t count = static_cast<std::uint32_t>(channels.size());
    // The count goes into the first bytes of the header in host byte order. memcpy is used so the
    // write does not depend on the buffer's alignment.
    std::memcpy(buf.data(), &count, sizeof(count));
    for (std::size_t i = 0; i < channels.size(); ++i) {
        std::uint8_t* rec = buf.data() + Qca::kChanInfoHeadSize + i * Qca::kChanInfoRecordSize;
        // Only one byte is stored per channel number, so a number above 255 would wrap. The
        // frequency gets 16 bits, which holds 5825.
        rec[Qca::kChanInfoChannelOffset] = static_cast<std::uint8_t>(channels[i].channel);
        const std::uint16_t freq = static_cast<std::uint16_t>(channels[i].frequency);
        std::memcpy(rec + Qca::kChanInfoFreqOffset, &freq, sizeof(freq));
        const std::uint64_t flags = 0x00010000;  // 20 MHz
        std::memcpy(rec + Qca::kChanInfoFlagsOffset, &flags, sizeof(flags));
    }
    return buf;
}

class WPAFreqListTest : public ::testing::Test {
protected:
    // SetUp sets the model on the shared GlobalData before the interface and channel helpers are
    // initialized from it. The test bodies rely on those helpers resolving the band halves to
    // bwlan1 and bwlan2.
    void SetUp() override {
        // Tri-band unit outside a mesh: nothing is blocked, each half has
        // its own backhaul interface (bwlan1, bwlan2).
        auto data = std::make_shared<GlobalData>();
        data->SetDefaultModel(SupportedModel::HX3520BN);
        InterfaceHelper::Initialize(data);
        ChannelHelperTemplate<true>::Initialize(data);
    }

    // Script queues two expected calls on ifname, in this order: the channel-list reply, then a
    // generic-config reply. That second reply is a header-sized, all-zero buffer, so its count
    // field reads zero.
    void Script(const std::string& ifname, const std::vector<DriverChannel>& channels) {
        ioctl_->Expect(Qca::kIEEE80211_IOCTL_GETCHANINFO, ifname, ScriptedIoctl::ReplyIwPoint(ChanInfo(channels)));
        ioctl_->Expect(Qca::kIEEE80211_IOCTL_CONFIG_GENERIC, ifname,
                       ScriptedIoctl::ReplyIwPoint(std::vector<std::uint8_t>(Qca::kChanInfoHeadSize, 0)));
    }

    // ioctl_ must be declared before backend_, because backend_ is built from it and keeps it
    // installed as the ioctl backend for the whole fixture.
    std::shared_ptr<ScriptedIoctl> ioctl_ = std::make_shared<ScriptedIoctl>();
    ScopedIoctlBackend backend_{ioctl_};
};

// The driver lists every usable channel of the radio, not in order.
const std::vector<DriverChannel> kDriverChannels = {
    {149, 5745}, {36, 5180}, {100, 5500}, {44, 5220}, {104, 5520}, {165, 5825},
};

// Of the six channels bwlan1 reports, only 100, 104, 149 and 165 belong to the upper half. They
// come out sorted by channel as 5500 5520 5745 5825, even though the driver lists 149 first. The
// line must sit between scan_ssid and key_mgmt.
TEST_F(WPAFreqListTest, UpperHalfListsItsUsableFrequenciesInChannelOrder) {
    Script("bwlan1", kDriverChannels);
    WPAConfigBuilder b;
    b.ssid = "Kest Backhaul";
    b.security_mode = SecurityMode::PersonalWPA2;
    b.password = "backhaul-secret";
    b.radio_frequency = RadioFrequency::Band5GHz_1;
    const std::string text = b.Build();
    EXPECT_NE(text.find("\tscan_ssid=1\n\tfreq_list=5500 5520 5745 5825\n\tkey_mgmt=WPA-PSK\n"), std::string::npos)
        << text;
}

// Only channels 36 and 44 belong to the lower half, which gives "5180 5220". GetStringFreqencies
// returns just the list, without the freq_list= prefix.
TEST_F(WPAFreqListTest, LowerHalfListsOnlyItsOwnChannels) {
    Script("bwlan2", kDriverChannels);
    WPAConfigBuilder b;
    b.radio_frequency = RadioFrequency::Band5GHz_2;
    EXPECT_EQ(b.GetStringFreqencies(), "5180 5220");
}

// The only channel reported, 149, is outside the lower half, so the list is empty. An empty list
// means the freq_list line is left out entirely rather than written with no values.
TEST_F(WPAFreqListTest, NoUsableChannelOfTheHalfGivesNoLine) {
    Script("bwlan2", {{149, 5745}});
    WPAConfigBuilder b;
    b.ssid = "Kest Backhaul";
    b.security_mode = SecurityMode::Disabled;
    b.radio_frequency = RadioFrequency::Band5GHz_2;
    EXPECT_EQ(b.Build().find("freq_list"), std::string::npos);
}

// Only the channel-list call is queued, and it fails with ENODEV. Build lets the failure out as a
// RuntimeError instead of quietly dropping the frequency line.
TEST_F(WPAFreqListTest, DriverFailurePassesThroughBuild) {
    ioctl_->Expect(Qca::kIEEE80211_IOCTL_GETCHANINFO, "bwlan1", ScriptedIoctl::Fail(ENODEV));
    WPAConfigBuilder b;
    b.ssid = "Kest Backhaul";
    b.security_mode = SecurityMode::PersonalWPA2;
    b.password = "backhaul-secret";
    b.radio_frequency = RadioFrequency::Band5GHz_1;
    EXPECT_THROW(b.Build(), KEST::Wifi::RuntimeError);
}

}  // namespace
