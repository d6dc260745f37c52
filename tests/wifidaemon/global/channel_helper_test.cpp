/*
 * Tests the Wi-Fi daemon's channel helper by putting a ScriptedIoctl in place of the real ioctl
 * backend for each fixture test. The byte-layout helpers build driver replies, and each
 * expectation pairs a request code and interface name with a handler that fills the caller's
 * buffer. Unit builds a GlobalData with model, country and mesh members and initialises
 * InterfaceHelper and both ChannelHelperTemplate variants, so a later Unit call replaces the
 * earlier unit state. Tests queue expectations, call a helper method, then check the result, the
 * recorded calls and that Pending() is zero. TxPowerTest also stubs /sbin/iwconfig to check the
 * command line it receives, and the last test runs against the real kernel.
 */
#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "utils/qca_ioctl.hpp"
#include "utils/wifi_exception.hpp"
#include "info_keys.hpp"

#include "support/process.hpp"
#include "support/scripted_ioctl.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace KEST::Wifi::Daemon;
using kest::sys::ScopedIoctlBackend;
using kest::test::ScriptedIoctl;
using KEST::Wifi::CountryCode;
using KEST::Wifi::Util::Channel;
using KEST::Wifi::Util::ChannelWidth;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SupportedModel;
using CW = ChannelWidth;
using RF = RadioFrequency;
using SM = SupportedModel;

// Driver flag bits the helper tests (low word of the 64-bit channel flags).
constexpr std::uint64_t kHT20 = 0x00010000;
constexpr std::uint64_t kHT40 = 0x00020000;
// The test below shows what this bit does: channel 40 carries it and gains BandWidth40MHz, in
// addition to 20 and 20_40.
constexpr std::uint64_t kHT40Only = 0x80;
constexpr std::uint64_t kVHT80 = 0x00800000;
// On its own this bit is not enough: the tests below grant BandWidth80_80MHz only when another
// channel's segment centre can pair with this channel's centre.
constexpr std::uint64_t kVHT80P80 = 0x08000000;
// This bit is never placed in a channel record. It goes into the CONFIG_GENERIC reply at the same
// record index, and there it adds BandWidth20_40_80_160MHz.
constexpr std::uint64_t kVHT160 = 0x04000000;  // in the generic reply

// One channel as the driver reports it. segCentre is the centre channel used when pairing 80+80
// segments, and 0 means the channel has no centre.
struct ChanRecord {
    std::uint8_t channel;
    std::uint16_t frequency;
    std::uint64_t flags;
    std::uint8_t segCentre;
};

// Writes value in native byte order at the byte offset. The buffer grows first if the write would
// run past its end, so callers may pre-size the buffer or leave that to Put.
template <typename T>
void Put(std::vector<std::uint8_t>& buf, std::size_t offset, T value)
{
    if (buf.size() < offset + sizeof(T)) {
        buf.resize(offset + sizeof(T));
    }
    std::memcpy(buf.data() + offset, &value, sizeof(T));
}

// Builds a GETCHANINFO reply: a 32-bit count at offset 0, then one 24-byte record per channel
// starting at offset 8. Inside a record the channel is at +0, the frequency at +2, the 64-bit
// flags at +8 and the centre at +20, so record 1 begins at byte 32. count is passed separately,
// which lets a test claim more records than the buffer holds.
std::vector<std::uint8_t> ChanInfoReply(const std::vector<ChanRecord>& records, std::uint32_t count)
{
    std::vector<std::uint8_t> buf(8 + 24 * records.size(), 0);
    Put<std::uint32_t>(buf, 0, count);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t base = 8 + 24 * i;
        Put<std::uint8_t>(buf, base, records[i].channel);
        Put<std::uint16_t>(buf, base + 2, records[i].frequency);
        Put<std::uint64_t>(buf, base + 8, records[i].flags);
        Put<std::uint8_t>(buf, base + 20, records[i].segCentre);
    }
    return buf;
}

std::vector<std::uint8_t> ChanInfoReply(const std::vector<ChanRecord>& records)
{
    return ChanInfoReply(records, static_cast<std::uint32_t>(records.size()));
}

// Builds a CONFIG_GENERIC reply with the same 24-byte stride, where only the flags at +8 are set.
// Flag i therefore sits at 16 + 24*i; for example, i = 49 lands at byte 1192.
std::vector<std::uint8_t> GenericReply(const std::vector<std::uint64_t>& flags)
{
    std::vector<std::uint8_t> buf(8 + 24 * flags.size(), 0);
    Put<std::uint32_t>(buf, 0, static_cast<std::uint32_t>(flags.size()));
    for (std::size_t i = 0; i < flags.size(); ++i) {
        Put<std::uint64_t>(buf, 8 + 24 * i + 8, flags[i]);
    }
    return buf;
}

// Builds a frequency reply with a 32-bit mantissa at 0 and a 16-bit exponent at 4, in a 16-byte
// buffer. The cases below treat the frequency as m * 10^e Hz.
std::vector<std::uint8_t> FreqReply(std::int32_t m, std::int16_t e)
{
    std::vector<std::uint8_t> buf(16, 0);
    Put<std::int32_t>(buf, 0, m);
    Put<std::int16_t>(buf, 4, e);
    return buf;
}

struct PowerEntry {
    std::uint16_t frequency;
    std::int8_t maxPower;
};

// Builds the radio's power table: a 32-bit count, then 32-byte entries starting at offset 8. Each
// entry has a 16-bit frequency at +0 and a signed maximum power at +19.
std::vector<std::uint8_t> PowerReply(const std::vector<PowerEntry>& entries)
{
    std::vector<std::uint8_t> buf(8 + 32 * entries.size(), 0);
    Put<std::uint32_t>(buf, 0, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Put<std::uint16_t>(buf, 8 + 32 * i, entries[i].frequency);
        Put<std::int8_t>(buf, 8 + 32 * i + 19, entries[i].maxPower);
    }
    return buf;
}

// Copies the reply into the buffer of a SIOCGATHEXTENDED request block.
ScriptedIoctl::Handler ReplyAthExtended(std::vector<std::uint8_t> reply)
{
    // Records the request block's command word and declared length in the call for later checks.
    // The copy is cut to data_len so a long reply cannot overrun the caller's buffer, and an empty
    // reply leaves the buffer as it was.
    return [reply = std::move(reply)](void* arg, ScriptedIoctl::Call& call) {
        auto* ifr = static_cast<struct ifreq*>(arg);
        auto* block = reinterpret_cast<Qca::AthExtendedRequest*>(ifr->ifr_data);
        call.first_word = block->cmd;
        call.declared_length = block->data_len;
        if (!reply.empty()) {
            std::memcpy(block->data, reply.data(), std::min<std::size_t>(reply.size(), block->data_len));
        }
        return 0;
    };
}

class ChannelHelperTest : public ::testing::Test {
protected:
    // guard_ keeps fake_ installed as the ioctl backend until the fixture is destroyed, so every
    // request the helper makes during a test reaches the script.
    void SetUp() override
    {
        fake_ = std::make_shared<ScriptedIoctl>();
        guard_ = std::make_unique<ScopedIoctlBackend>(fake_);
    }

    void TearDown() override
    {
        // Every helper call must close the socket it opened, including calls that end in an
        // exception.
        EXPECT_EQ(fake_->OpenSockets(), 0) << "a socket was left open";
    }

    // Each call replaces the unit state held by InterfaceHelper and both helper variants. That is
    // why a test can call Unit again to switch model or country between checks.
    std::shared_ptr<GlobalData> Unit(SM model, CountryCode country = CountryCode::DE, std::set<SM> mesh = {})
    {
        auto data = std::make_shared<GlobalData>();
        data->SetDefaultModel(model);
        KEST::Wifi::CountryCodeSetting setting{};
        setting.country_code = country;
        data->SetCountryCodeSetting(setting);
        KEST::Wifi::MeshInfo meshInfo{};
        meshInfo.connected_models = std::move(mesh);
        data->SetMeshInfo(meshInfo);
        InterfaceHelper::Initialize(data);
        ChannelHelperTemplate<false>::Initialize(data);
        ChannelHelperTemplate<true>::Initialize(data);
        return data;
    }

    // Each ListChannel call sends GETCHANINFO and then CONFIG_GENERIC to the band's interface, so
    // a test must queue both for every list it asks for.
    void ExpectChannelList(const std::string& ifname, const std::vector<ChanRecord>& records,
                           const std::vector<std::uint64_t>& genericFlags)
    {
        fake_->Expect(Qca::kIEEE80211_IOCTL_GETCHANINFO, ifname, ScriptedIoctl::ReplyIwPoint(ChanInfoReply(records)));
        fake_->Expect(Qca::kIEEE80211_IOCTL_CONFIG_GENERIC, ifname,
                      ScriptedIoctl::ReplyIwPoint(GenericReply(genericFlags)));
    }

    std::shared_ptr<ScriptedIoctl> fake_;
    std::unique_ptr<ScopedIoctlBackend> guard_;
};

// Indexes the list by channel number so tests can look channels up without depending on order; if
// a channel appears twice, the later one wins.
std::map<int, Channel> ByChannel(const std::vector<Channel>& channels)
{
    std::map<int, Channel> out;
    for (const auto& c : channels) {
        out[c.channel] = c;
    }
    return out;
}

TEST(ChannelHelperTables, FrequencyToChannel)
{
    // The cases cover the 2.4 GHz edges, both 5 GHz sub-bands and 4.9 GHz frequencies; each pair
    // must map the same way in both template variants.
    const std::pair<int, int> cases[] = {
        {2412, 1}, {2484, 14}, {5180, 36}, {5745, 149}, {4965, 50}, {4942, 5},
        {4992, 198}, {4990, 138}, {4920, 135}, {2472, 13}, {5885, 177},
    };
    for (const auto& [frequency, channel] : cases) {
        EXPECT_EQ(ChannelHelperTemplate<false>::GetChannelId(frequency), channel) << frequency;
        EXPECT_EQ(ChannelHelperTemplate<true>::GetChannelId(frequency), channel) << frequency;
    }
}

// These tables are fixed and do not depend on unit state, so no Unit call is needed.
TEST(ChannelHelperTables, FixedTables)
{
    using H = ChannelHelperTemplate<false>;
    const std::set<int> dfs = {52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144};
    EXPECT_EQ(H::ListAllDFSChannel(), dfs);
    EXPECT_EQ(H::ListAllWXChannel(), (std::set<int>{120, 124, 128}));
    EXPECT_EQ(H::ListAll5_9GChannel(), (std::set<int>{169, 173, 177}));
    EXPECT_EQ(H::ListAll192MBaseChannel(), (std::set<int>{36, 112, 153}));
    EXPECT_EQ(H::ListAll5G_1Channel(), (std::set<int>{100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 149,
                                                      153, 157, 161, 165, 169, 173, 177}));
    EXPECT_EQ(H::ListAll5G_2Channel(), (std::set<int>{36, 40, 44, 48, 52, 56, 60, 64}));
    EXPECT_EQ(H::ListBlockedChannelInMeshNetwork(), (std::set<int>{120, 124, 128, 144, 169, 173, 177}));
    for (int ch : {36, 48, 149, 165, 1, 14}) {
        EXPECT_FALSE(H::IsChannelDFS(ch)) << ch;
    }
    for (int ch : dfs) {
        EXPECT_TRUE(H::IsChannelDFS(ch)) << ch;
        // Among the DFS channels, only 120, 124 and 128 count as weather radar channels, which
        // matches the WX table above.
        EXPECT_EQ(H::IsChannelWeatherRadar(ch), ch == 120 || ch == 124 || ch == 128) << ch;
    }
}

// Only a HX1410BN unit in the US blocks every DFS channel for 80+80; the same model in CA, or
// another model in the US, blocks none.
TEST_F(ChannelHelperTest, BlockedFor80P80OnlyOnHX1410BNInUS)
{
    const std::set<int> dfs = ChannelHelperTemplate<false>::ListAllDFSChannel();
    Unit(SM::HX1410BN, CountryCode::US);
    EXPECT_EQ(ChannelHelperTemplate<false>::ListBlockedChannelFor80P80(), dfs);
    Unit(SM::HX1410BN, CountryCode::CA);
    EXPECT_TRUE(ChannelHelperTemplate<false>::ListBlockedChannelFor80P80().empty());
    Unit(SM::HX7840, CountryCode::US);
    EXPECT_TRUE(ChannelHelperTemplate<false>::ListBlockedChannelFor80P80().empty());
}

TEST_F(ChannelHelperTest, BlockedChannelsByUnitState)
{
    // show192M is written to the info key before Unit runs, so each case starts with a known key
    // state; when it is nullptr the key is removed.
    struct Case {
        const char* name;
        SM model;
        std::set<SM> mesh;
        RF band;
        const char* show192M;  // nullptr: key absent
        std::set<int> blocked;
    };
    const std::set<int> none;
    // Worked case: a HX7840 meshed with a HX1410BN on 5G_1 is blocked from the whole 5G_2 half
    // (36..64), from the mesh-blocked set (120..128, 144, 169..177) and from the 192M bases 112
    // and 153, since 36 is already blocked. The "YES" case shows the key must be exactly "yes".
    const Case cases[] = {
        {"tri-band 192M shown", SM::HX5730BQ, {}, RF::Band5GHz_1, "yes", none},
        {"tri-band 192M key absent", SM::HX5730BQ, {}, RF::Band5GHz_1, nullptr, {36, 112, 153}},
        {"tri-band 192M no", SM::HX5730BQ, {}, RF::Band5GHz_2, "no", {36, 112, 153}},
        {"tri-band 192M YES is not yes", SM::HX5730BQ, {}, RF::Band5GHz_2, "YES", {36, 112, 153}},
        {"tri-band AC unit ignores the key", SM::HX3520BN, {}, RF::Band5GHz_1, nullptr, none},
        {"dual-band mesh 5G_1", SM::HX1410BN, {SM::HX1410BN}, RF::Band5GHz_1, nullptr,
         {36, 40, 44, 48, 52, 56, 60, 64, 120, 124, 128, 144, 169, 173, 177}},
        {"dual-band mesh 5G_1 on HX7840", SM::HX7840, {SM::HX1410BN}, RF::Band5GHz_1, nullptr,
         {36, 40, 44, 48, 52, 56, 60, 64, 112, 120, 124, 128, 144, 153, 169, 173, 177}},
        {"dual-band 5G_2 keeps its half", SM::HX1410BN, {}, RF::Band5GHz_2, nullptr,
         {100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165, 169, 173, 177}},
        {"dual-band whole 5 GHz", SM::HX1410BN, {}, RF::Band5GHz, nullptr, none},
        {"tri-band mesh", SM::HX3520BN, {SM::HX3520BN}, RF::Band5GHz_2, nullptr, {120, 124, 128, 144, 169, 173, 177}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.show192M != nullptr) {
            kest::wifitest::SetInfoKey("wifi_show_192m_channels", c.show192M);
        } else {
            kest::wifitest::RemoveInfoKey("wifi_show_192m_channels");
        }
        Unit(c.model, CountryCode::DE, c.mesh);
        // Only the filtering variant reports blocked channels; the unfiltered variant returns an
        // empty set in every case.
        EXPECT_EQ(ChannelHelperTemplate<true>::ListAllBlockedChannel(c.band), c.blocked);
        EXPECT_TRUE(ChannelHelperTemplate<false>::ListAllBlockedChannel(c.band).empty());
    }
}

// The driver's record order is kept. A record with no width bit is dropped, and only the low 32
// flag bits count. Channel 36 gets 160 MHz from generic record 0, while 149's generic record 4 has
// only high bits set, so 149 gets none.
TEST_F(ChannelHelperTest, ChannelListWidthsFromDriverFlags)
{
    Unit(SM::HX3520BN, CountryCode::DE);
    ExpectChannelList("bwlan1",
                      {
                          {36, 5180, kHT20 | kHT40 | kVHT80, 42},
                          {40, 5200, kHT20 | kHT40 | kHT40Only, 42},
                          {44, 5220, 0, 0},  // no width: dropped
                          {48, 5240, kVHT80, 42},
                          {149, 5745, 0xFFFFFFFF00000000ull | kHT20, 155},  // high flag word ignored
                      },
                      {kVHT160, 0, 0, 0, 0xFFFFFFFF00000000ull});
    // The generic flags are matched by record index, so the dropped channel 44 still takes up
    // index 2.
    const auto channels = ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz_1);
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_EQ(channels[0].channel, 36);
    EXPECT_EQ(channels[0].frequency, 5180);
    EXPECT_EQ(channels[0].channel_widths,
              (std::set<CW>{CW::BandWidth20MHz, CW::BandWidth20_40MHz, CW::BandWidth20_40_80MHz,
                            CW::BandWidth20_40_80_160MHz}));
    EXPECT_EQ(channels[1].channel, 40);
    EXPECT_EQ(channels[1].channel_widths,
              (std::set<CW>{CW::BandWidth20MHz, CW::BandWidth40MHz, CW::BandWidth20_40MHz}));
    EXPECT_EQ(channels[2].channel, 48);
    EXPECT_EQ(channels[2].channel_widths, (std::set<CW>{CW::BandWidth20_40_80MHz}));
    EXPECT_EQ(channels[3].channel, 149);
    EXPECT_EQ(channels[3].channel_widths, (std::set<CW>{CW::BandWidth20MHz}));
    for (const auto& c : channels) {
        EXPECT_TRUE(c.channel2_options.empty());
    }

    const auto& calls = fake_->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // One GETCHANINFO and one CONFIG_GENERIC make up a list query; the request codes, declared
    // lengths and command word are checked exactly as the driver must see them.
    EXPECT_EQ(calls[0].request, 0x8BE7u);
    EXPECT_EQ(calls[0].declared_length, 16360u);
    EXPECT_EQ(calls[1].request, 0x89FCu);
    EXPECT_EQ(calls[1].declared_length, 16360u);
    EXPECT_EQ(calls[1].first_word, 29u);
    EXPECT_EQ(fake_->Pending(), 0u);
}

// The same generic kVHT160 bit gives 160 MHz in DE but not in JP, so unit state decides whether
// the driver flag is honoured.
TEST_F(ChannelHelperTest, Width160FollowsTheUnitsSwitch)
{
    // HX1410BN in JP has 160 MHz switched off.
    Unit(SM::HX1410BN, CountryCode::JP);
    ExpectChannelList("bwlan1", {{36, 5180, kHT20, 42}}, {kVHT160});
    auto channels = ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].channel_widths, (std::set<CW>{CW::BandWidth20MHz}));

    Unit(SM::HX1410BN, CountryCode::DE);
    ExpectChannelList("bwlan1", {{36, 5180, kHT20, 42}}, {kVHT160});
    channels = ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].channel_widths, (std::set<CW>{CW::BandWidth20MHz, CW::BandWidth20_40_80_160MHz}));
}

// Centres pair only when at least 17 channels apart. 42 and 58 are 16 apart, and so are 106 and
// 122, so neither pair forms. Each of these is 64 or more from the other group, which gives 36 the
// options {106, 122}. 149 has no centre, so it gets no options and offers none to others.
TEST_F(ChannelHelperTest, SecondSegmentNeedsACentreSeventeenChannelsAway)
{
    Unit(SM::HX1410BN, CountryCode::DE);
    ExpectChannelList("bwlan1",
                      {
                          {36, 5180, kHT20 | kVHT80P80, 42},
                          {52, 5260, kHT20 | kVHT80P80, 58},    // 16 channels from 42: too close
                          {100, 5500, kHT20 | kVHT80P80, 106},
                          {116, 5580, kHT20 | kVHT80P80, 122},  // 16 from 106, 64+ from 42 and 58
                          {149, 5745, kHT20 | kVHT80P80, 0},    // no centre: no 80+80
                      },
                      {});
    const auto channels = ByChannel(ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz));
    ASSERT_EQ(channels.size(), 5u);
    EXPECT_EQ(channels.at(36).channel2_options, (std::set<int>{106, 122}));
    EXPECT_EQ(channels.at(52).channel2_options, (std::set<int>{106, 122}));
    EXPECT_EQ(channels.at(100).channel2_options, (std::set<int>{42, 58}));
    EXPECT_EQ(channels.at(116).channel2_options, (std::set<int>{42, 58}));
    EXPECT_TRUE(channels.at(36).channel_widths.count(CW::BandWidth80_80MHz));
    EXPECT_EQ(channels.at(149).channel_widths, (std::set<CW>{CW::BandWidth20MHz}));
    EXPECT_TRUE(channels.at(149).channel2_options.empty());
}

// Both channels share centre 42 and there is no other centre, so neither has a partner.
// BandWidth80_80MHz is removed and only 20 MHz remains.
TEST_F(ChannelHelperTest, LoneCentreLoses80P80)
{
    Unit(SM::HX7840, CountryCode::DE);
    ExpectChannelList("bwlan1", {{36, 5180, kHT20 | kVHT80P80, 42}, {40, 5200, kHT20 | kVHT80P80, 42}}, {});
    const auto channels = ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz);
    ASSERT_EQ(channels.size(), 2u);
    for (const auto& c : channels) {
        EXPECT_EQ(c.channel_widths, (std::set<CW>{CW::BandWidth20MHz})) << c.channel;
        EXPECT_TRUE(c.channel2_options.empty());
    }
}

// In the US this model blocks DFS channels for 80+80. Channel 100 therefore loses the width, and
// its centre 106 drops out of every other channel's options, leaving 36 and 149 paired only with
// each other.
TEST_F(ChannelHelperTest, NoDfs80P80OnHX1410BNInUS)
{
    Unit(SM::HX1410BN, CountryCode::US);
    ExpectChannelList("bwlan1",
                      {
                          {36, 5180, kHT20 | kVHT80P80, 42},
                          {100, 5500, kHT20 | kVHT80P80, 106},  // DFS: blocked for 80+80 in US
                          {149, 5745, kHT20 | kVHT80P80, 155},
                      },
                      {});
    const auto channels = ByChannel(ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz));
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels.at(100).channel_widths, (std::set<CW>{CW::BandWidth20MHz}));
    // 106 is no longer a centre anyone can pair with.
    EXPECT_EQ(channels.at(36).channel2_options, (std::set<int>{155}));
    EXPECT_EQ(channels.at(149).channel2_options, (std::set<int>{42}));
}

TEST_F(ChannelHelperTest, NoWidth80P80WhereTheUnitSwitchesItOff)
{
    // HX5730BQ never offers 80+80; neither does any unit in a mesh.
    for (const auto& [model, mesh] : std::vector<std::pair<SM, std::set<SM>>>{{SM::HX5730BQ, {}},
                                                                              {SM::HX1410BN, {SM::HX7840}}}) {
        kest::wifitest::SetInfoKey("wifi_show_192m_channels", "yes");
        Unit(model, CountryCode::DE, mesh);
        // The interface name comes from InterfaceHelper, so the expectation matches whichever
        // backhaul interface the unit maps 5G_2 to.
        const std::string ifname = InterfaceHelper::GetBackhaul(RF::Band5GHz_2);
        ExpectChannelList(ifname, {{100, 5500, kHT20 | kVHT80P80, 106}, {149, 5745, kHT20 | kVHT80P80, 155}}, {});
        for (const auto& c : ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz_2)) {
            EXPECT_EQ(c.channel_widths, (std::set<CW>{CW::BandWidth20MHz})) << c.channel;
        }
    }
}

// The filtering variant drops 36, yet 36's centre 42 still appears in 100's options. 149 lacks
// kVHT80P80, so its centre 155 is not offered to 100 even though it is far enough away.
TEST_F(ChannelHelperTest, FilteredListDropsBlockedChannelsButKeepsTheirCentres)
{
    // Dual-band unit, first half of 5 GHz: 36..64 are blocked by the filter.
    Unit(SM::HX1410BN, CountryCode::DE);
    const std::vector<ChanRecord> records = {
        {36, 5180, kHT20 | kVHT80P80, 42},
        {100, 5500, kHT20 | kVHT80P80, 106},
        {149, 5745, kHT20, 155},
    };
    ExpectChannelList("bwlan1", records, {});
    auto filtered = ChannelHelperTemplate<true>::ListChannel(RF::Band5GHz_1);
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[0].channel, 100);
    EXPECT_EQ(filtered[0].channel2_options, (std::set<int>{42}));
    EXPECT_EQ(filtered[1].channel, 149);

    ExpectChannelList("bwlan1", records, {});
    auto unfiltered = ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz_1);
    ASSERT_EQ(unfiltered.size(), 3u);
    EXPECT_EQ(unfiltered[0].channel, 36);
}

TEST_F(ChannelHelperTest, QueriesOnTheChannelList)
{
    Unit(SM::HX3520BN, CountryCode::DE);
    const std::vector<ChanRecord> dfsOnly = {{52, 5260, kHT20, 58}, {100, 5500, kHT20, 106}};
    const std::vector<ChanRecord> mixed = {{36, 5180, kHT20, 42}, {100, 5500, kHT20, 106}};
    using H = ChannelHelperTemplate<false>;

    // Each query fetches the channel list afresh, so every call needs its own pair of
    // expectations.
    ExpectChannelList("bwlan2", mixed, {});
    EXPECT_TRUE(H::HasChannel(RF::Band5GHz_2, 36));
    ExpectChannelList("bwlan2", mixed, {});
    EXPECT_FALSE(H::HasChannel(RF::Band5GHz_2, 40));
    ExpectChannelList("bwlan2", mixed, {});
    EXPECT_TRUE(H::HasAnyChannel(RF::Band5GHz_2, {40, 100}));
    ExpectChannelList("bwlan2", mixed, {});
    EXPECT_FALSE(H::HasAnyChannel(RF::Band5GHz_2, {40, 44}));
    ExpectChannelList("bwlan2", mixed, {});
    EXPECT_FALSE(H::IsAllChannelDFS(RF::Band5GHz_2));
    ExpectChannelList("bwlan2", dfsOnly, {});
    EXPECT_TRUE(H::IsAllChannelDFS(RF::Band5GHz_2));
    // An empty list counts as all DFS, because no channel in it is outside DFS.
    ExpectChannelList("bwlan2", {}, {});
    EXPECT_TRUE(H::IsAllChannelDFS(RF::Band5GHz_2));
    EXPECT_EQ(fake_->Pending(), 0u);
}

// The reply claims 0xFFFFFFFF records but carries only one. The result still holds exactly that
// one channel, and an empty generic reply does not cause a failure.
TEST_F(ChannelHelperTest, DriverCountBeyondTheBufferIsBounded)
{
    Unit(SM::HX3520BN, CountryCode::DE);
    fake_->Expect(Qca::kIEEE80211_IOCTL_GETCHANINFO, "bwlan0",
                  ScriptedIoctl::ReplyIwPoint(ChanInfoReply({{1, 2412, kHT20, 0}}, 0xFFFFFFFFu)));
    fake_->Expect(Qca::kIEEE80211_IOCTL_CONFIG_GENERIC, "bwlan0", ScriptedIoctl::ReplyIwPoint({}));
    const auto channels = ChannelHelperTemplate<false>::ListChannel(RF::Band2_4GHz);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].channel, 1);
    EXPECT_EQ(channels[0].frequency, 2412);
}

// Channels 100..149 run at 5 MHz steps, so record 49 is channel 149 at 5745 MHz. Only its generic
// flag carries kVHT160, which checks that generic records are read all the way to the last one.
TEST_F(ChannelHelperTest, GenericReplyIsReadForEveryChannelRecord)
{
    // A 5 GHz list longer than 40 channels: the generic reply's flags of the
    // last record still belong to the last channel.
    Unit(SM::HX3520BN, CountryCode::DE);
    std::vector<ChanRecord> records;
    std::vector<std::uint64_t> genericFlags;
    for (int i = 0; i < 50; ++i) {
        records.push_back({static_cast<std::uint8_t>(100 + i), static_cast<std::uint16_t>(5500 + 5 * i), kHT20, 0});
        genericFlags.push_back(i == 49 ? kVHT160 : 0);
    }
    ExpectChannelList("bwlan1", records, genericFlags);
    const auto channels = ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz_1);
    ASSERT_EQ(channels.size(), 50u);
    for (int i = 0; i < 49; ++i) {
        EXPECT_EQ(channels[i].channel_widths, (std::set<CW>{CW::BandWidth20MHz})) << channels[i].channel;
    }
    EXPECT_EQ(channels[49].channel, 149);
    EXPECT_EQ(channels[49].channel_widths, (std::set<CW>{CW::BandWidth20MHz, CW::BandWidth20_40_80_160MHz}));
}

TEST_F(ChannelHelperTest, DriverFailuresNameRequestInterfaceAndErrno)
{
    Unit(SM::HX3520BN, CountryCode::DE);
    fake_->Expect(Qca::kIEEE80211_IOCTL_GETCHANINFO, "bwlan1", ScriptedIoctl::Fail(EIO));
    try {
        ChannelHelperTemplate<true>::ListChannel(RF::Band5GHz_1);
        FAIL() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        // The message starts with the request name, the radio and the numeric errno: EIO gives 5
        // here, and EINVAL gives 22 below.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Failed to send IEEE80211_IOCTL_GETCHANINFO for radio [bwlan1], errno [5]: ", 0),
                  0u)
            << e.what();
    }

    fake_->Expect(Qca::kIEEE80211_IOCTL_GETCHANINFO, "bwlan1", ScriptedIoctl::ReplyIwPoint(ChanInfoReply({})));
    fake_->Expect(Qca::kIEEE80211_IOCTL_CONFIG_GENERIC, "bwlan1", ScriptedIoctl::Fail(EINVAL));
    try {
        ChannelHelperTemplate<true>::ListChannel(RF::Band5GHz_1);
        FAIL() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Failed to send IEEE80211_IOCTL_CONFIG_GENERIC for radio [bwlan1], errno [22]: ", 0),
                  0u)
            << e.what();
    }

    // SmartConnect is not a band with a channel list, so the request is rejected as an invalid
    // argument.
    EXPECT_THROW(ChannelHelperTemplate<true>::ListChannel(RF::SmartConnect), KEST::Wifi::InvalidArgument);
}

TEST_F(ChannelHelperTest, CurrentChannelFromFrequencyReply)
{
    struct Case {
        std::int32_t m;
        std::int16_t e;
        int channel;
    };
    // Traced as m * 10^e Hz: 518000000e1, 2412e6, 24120000e2, 243700000e1 and 5745000e3 give 5.18,
    // 2.412, 2.412, 2.437 and 5.745 GHz. Below, 0e0 and 5180e7 give no valid channel and must
    // throw.
    const Case cases[] = {
        {518000000, 1, 36},  // 5.18e9 Hz
        {2412, 6, 1},        // already in MHz
        {24120000, 2, 1},
        {243700000, 1, 6},
        {5745000, 3, 149},
    };
    for (const auto& c : cases) {
        fake_->Expect(Qca::kSIOCGIWFREQ, "wlan100", ScriptedIoctl::ReplyIwUnion(FreqReply(c.m, c.e)));
        EXPECT_EQ(ChannelHelperTemplate<false>::GetCurrentChannel("wlan100"), c.channel) << c.m << "e" << c.e;
    }
    for (const auto& [m, e] : std::vector<std::pair<std::int32_t, std::int16_t>>{{0, 0}, {5180, 7}}) {
        fake_->Expect(Qca::kSIOCGIWFREQ, "wlan100", ScriptedIoctl::ReplyIwUnion(FreqReply(m, e)));
        EXPECT_THROW(ChannelHelperTemplate<false>::GetCurrentChannel("wlan100"), KEST::Wifi::RuntimeError);
    }
    fake_->Expect(Qca::kSIOCGIWFREQ, "wlan100", ScriptedIoctl::Fail(ENODEV));
    EXPECT_THROW(ChannelHelperTemplate<false>::GetCurrentChannel("wlan100"), KEST::Wifi::RuntimeError);
    // Long names are cut to what fits in the request.
    fake_->Expect(Qca::kSIOCGIWFREQ, "abcdefghijklmno", ScriptedIoctl::ReplyIwUnion(FreqReply(2412, 6)));
    EXPECT_EQ(ChannelHelperTemplate<false>::GetCurrentChannel("abcdefghijklmnopqrstuvwxyz"), 1);
}

TEST_F(ChannelHelperTest, SocketFailureIsADriverFailure)
{
    Unit(SM::HX3520BN, CountryCode::DE);
    // With socket creation failing with EMFILE (24), both the list query and the current-channel
    // query must raise RuntimeError, and the list error carries the errno.
    fake_->FailSocket(EMFILE);
    try {
        ChannelHelperTemplate<false>::ListChannel(RF::Band2_4GHz);
        FAIL() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("errno [24]"), std::string::npos) << e.what();
    }
    EXPECT_THROW(ChannelHelperTemplate<false>::GetCurrentChannel("wlan000"), KEST::Wifi::RuntimeError);
}

class TxPowerTest : public ChannelHelperTest {
protected:
    void SetUp() override
    {
        ChannelHelperTest::SetUp();
        // Commands run through the stub are recorded and not executed, so tests can check the
        // exact iwconfig line.
        kest::test::StubPrograms::Install("/sbin/iwconfig");
    }

    // The power table is read from the radio and the current frequency from the access point
    // interface. Exponent 6 makes apFrequencyMHz read as MHz.
    void ExpectRadioAndChannel(const std::vector<PowerEntry>& entries, int apFrequencyMHz)
    {
        fake_->Expect(Qca::kSIOCGATHEXTENDED, "wifi2", ReplyAthExtended(PowerReply(entries)));
        fake_->Expect(Qca::kSIOCGIWFREQ, "wlan100", ScriptedIoctl::ReplyIwUnion(FreqReply(apFrequencyMHz, 6)));
    }
};

TEST_F(TxPowerTest, PercentOfTheChannelsMaximum)
{
    struct Case {
        std::vector<PowerEntry> entries;
        std::uint16_t percent;
        const char* value;
    };
    // The value is percent of the maximum for the current channel, rounded up: 23*60% = 13.8 gives
    // 14, and 17*1% = 0.17 gives 1. When several entries match 5180, the last one (21) is used and
    // the 5745 entry is ignored.
    const Case cases[] = {
        {{{5180, 23}}, 60, "14"},
        {{{5180, 20}}, 20, "4"},
        {{{5180, 20}}, 100, "20"},
        {{{5180, 17}}, 1, "1"},                           // rounds up
        {{{5745, 30}, {5180, 10}, {5180, 21}}, 100, "21"},  // last matching entry wins
    };
    for (const auto& c : cases) {
        kest::test::StubPrograms::ClearCalls("/sbin/iwconfig");
        ExpectRadioAndChannel(c.entries, 5180);
        ChannelHelperTemplate<false>::SetTXPower("wifi2", "wlan100", c.percent);
        EXPECT_EQ(kest::test::StubPrograms::CallLines("/sbin/iwconfig"),
                  std::vector<std::string>{std::string("/sbin/iwconfig wlan100 txpower ") + c.value});
    }
    const auto& calls = fake_->Calls();
    ASSERT_FALSE(calls.empty());
    // Only the first call of the loop is checked here; it is the power-table request, carrying its
    // command word and declared length.
    EXPECT_EQ(calls[0].request, 0x89F8u);
    EXPECT_EQ(calls[0].first_word, 19u);
    EXPECT_EQ(calls[0].declared_length, 16480u);
}

TEST_F(TxPowerTest, ExtendedRequestBlockLayout)
{
    // The driver reads the block as bytes: command, 156 zero bytes, then the
    // reply pointer (native size) and the 32-bit reply length.
    std::vector<std::uint8_t> block;
    void* replyBuffer = nullptr;
    // The handler reads the reply pointer out of the block itself and writes the reply there, so
    // the test fails if the pointer sits at any offset other than 160.
    fake_->Expect(Qca::kSIOCGATHEXTENDED, "wifi2", [&](void* arg, ScriptedIoctl::Call&) {
        auto* ifr = static_cast<struct ifreq*>(arg);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(ifr->ifr_data);
        block.assign(raw, raw + 160 + sizeof(void*) + sizeof(std::uint32_t));
        std::memcpy(&replyBuffer, raw + 160, sizeof(void*));
        const std::vector<std::uint8_t> reply = PowerReply({{5180, 20}});
        std::memcpy(replyBuffer, reply.data(), reply.size());
        return 0;
    });
    fake_->Expect(Qca::kSIOCGIWFREQ, "wlan100", ScriptedIoctl::ReplyIwUnion(FreqReply(5180, 6)));
    ChannelHelperTemplate<false>::SetTXPower("wifi2", "wlan100", 50);

    ASSERT_EQ(block.size(), 160 + sizeof(void*) + 4);
    std::uint32_t cmd = 0;
    std::memcpy(&cmd, block.data(), sizeof(cmd));
    EXPECT_EQ(cmd, 19u);
    for (std::size_t i = 4; i < 160; ++i) {
        ASSERT_EQ(block[i], 0) << "byte " << i;
    }
    EXPECT_NE(replyBuffer, nullptr);
    std::uint32_t length = 0;
    std::memcpy(&length, block.data() + 160 + sizeof(void*), sizeof(length));
    EXPECT_EQ(length, 16480u);
    // 50% of the single 20 entry gives txpower 10.
    EXPECT_EQ(kest::test::StubPrograms::CallLines("/sbin/iwconfig"),
              std::vector<std::string>{"/sbin/iwconfig wlan100 txpower 10"});
}

// When no entry matches the current frequency, the maximum is taken as zero, so txpower 0 is still
// set and a warning is logged with the module prefix.
TEST_F(TxPowerTest, NoMatchingEntryWarnsAndSetsZero)
{
    kest::test::SyslogCapture syslog;
    ExpectRadioAndChannel({{5745, 30}}, 5180);
    ChannelHelperTemplate<false>::SetTXPower("wifi2", "wlan100", 80);
    EXPECT_EQ(kest::test::StubPrograms::CallLines("/sbin/iwconfig"),
              std::vector<std::string>{"/sbin/iwconfig wlan100 txpower 0"});
    // Waits for the log to arrive before draining, since the record may reach the capture after
    // SetTXPower returns.
    EXPECT_TRUE(syslog.WaitFor("global/channel_helper:"));
    bool found = false;
    for (const auto& record : syslog.Drain()) {
        if (record.message.find(" maximum tx power of wlan100 is zero.") != std::string::npos) {
            found = true;
            EXPECT_EQ(record.level(), 4);  // LOG_WARNING
            EXPECT_EQ(record.message.rfind("global/channel_helper:", 0), 0u) << record.message;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(TxPowerTest, Failures)
{
    // iwconfig refuses: its output is in the error.
    kest::test::StubPrograms::SetAnswer("/sbin/iwconfig", "Error for wireless request", 1);
    ExpectRadioAndChannel({{5180, 20}}, 5180);
    try {
        ChannelHelperTemplate<false>::SetTXPower("wifi2", "wlan100", 50);
        FAIL() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        // A non-zero iwconfig exit turns into a RuntimeError that includes the computed value and
        // the program's output.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Failed to set txpower with iwconfig, value: 10, error: Error for wireless request", 0),
                  0u)
            << e.what();
    }

    // The radio query fails: nothing else is asked or run.
    kest::test::StubPrograms::ClearCalls("/sbin/iwconfig");
    // The radio query fails first, so no frequency expectation is queued for this call.
    fake_->Expect(Qca::kSIOCGATHEXTENDED, "wifi2", ScriptedIoctl::Fail(EOPNOTSUPP));
    try {
        ChannelHelperTemplate<false>::SetTXPower("wifi2", "wlan100", 50);
        FAIL() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Failed to send SIOCGATHEXTENDED for radio [wifi2], errno [" + std::to_string(EOPNOTSUPP) + "]",
                      0),
                  0u)
            << e.what();
    }

    // The access point's channel cannot be read.
    fake_->Expect(Qca::kSIOCGATHEXTENDED, "wifi2", ReplyAthExtended(PowerReply({{5180, 20}})));
    fake_->Expect(Qca::kSIOCGIWFREQ, "wlan100", ScriptedIoctl::Fail(ENODEV));
    EXPECT_THROW(ChannelHelperTemplate<false>::SetTXPower("wifi2", "wlan100", 50), KEST::Wifi::RuntimeError);

    // A name that is not an interface name never reaches the shell.
    EXPECT_THROW(ChannelHelperTemplate<false>::SetTXPower("wifi2", "wlan0; touch /tmp/x", 50),
                 KEST::Wifi::InvalidArgument);
    EXPECT_TRUE(kest::test::StubPrograms::CallLines("/sbin/iwconfig").empty());
    EXPECT_EQ(fake_->Pending(), 0u);
}

// Without a Wi-Fi driver the real requests fail: on a veth and on a missing interface.
TEST(ChannelHelperRealDriver, RequestsFailOnInterfacesWithoutWifiDriver)
{
    // No scripted backend is installed here, so requests go to the real kernel. The veth pair
    // gives bwlan1 an existing interface that has no Wi-Fi driver, while bwlan2 and nosuchif0 do
    // not exist.
    auto data = std::make_shared<GlobalData>();
    data->SetDefaultModel(SM::HX3520BN);
    InterfaceHelper::Initialize(data);
    ChannelHelperTemplate<false>::Initialize(data);
    ASSERT_EQ(kest::test::RunProgram({"ip", "link", "add", "bwlan1", "type", "veth", "peer", "name", "bwlan1p"}).exit_code,
              0);
    // Each call must throw RuntimeError with the given prefix, and the message must carry a real
    // errno, not 0.
    const auto expectDriverError = [](auto&& call, const std::string& prefix) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const KEST::Wifi::RuntimeError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(prefix, 0), 0u) << what;
            EXPECT_EQ(what.find("errno [0]"), std::string::npos) << what;
        }
    };
    expectDriverError([] { ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz_1); },
                      "Failed to send IEEE80211_IOCTL_GETCHANINFO for radio [bwlan1], errno [");
    expectDriverError([] { ChannelHelperTemplate<false>::ListChannel(RF::Band5GHz_2); },
                      "Failed to send IEEE80211_IOCTL_GETCHANINFO for radio [bwlan2], errno [");
    // bwlan1 is the radio and its veth peer the access point, so the first request, the
    // power-table query, is the one that fails.
    expectDriverError([] { ChannelHelperTemplate<false>::SetTXPower("bwlan1", "bwlan1p", 50); },
                      "Failed to send SIOCGATHEXTENDED for radio [bwlan1], errno [");
    expectDriverError([] { ChannelHelperTemplate<false>::GetCurrentChannel("bwlan1"); },
                      "Failed to use ioctl to get frequency.");
    expectDriverError([] { ChannelHelperTemplate<false>::GetCurrentChannel("nosuchif0"); },
                      "Failed to use ioctl to get frequency.");
}

}  // namespace
