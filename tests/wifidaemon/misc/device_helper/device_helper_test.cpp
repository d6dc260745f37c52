/*
 * Drives DeviceHelper::GetOnlineDevices against a fake driver that answers station-list and
 * station-statistics requests from bytes the fixture builds. StationList packs Station records at
 * the driver's offsets. The fixture's StaInfo handler serves those bytes per interface and
 * announces the size it needs when the caller's buffer is too small. StaStats fills byte counters
 * derived from the last MAC byte. Both handlers record what they were asked, so the tests check
 * request order, buffer sizes and flags as well as the parsed devices, and staInfoErrnos_,
 * failStats_ and noDataMacByte_ inject failures when set before the call.
 */
#include "misc/device_helper.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "../../common/radio_test_env.hpp"
#include "support/syslog_capture.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::radio;
using KEST::Wifi::DeviceInfo;
using KEST::Wifi::Daemon::DeviceHelper;
using KEST::Wifi::Daemon::InterfaceHelper;
using kest::sys::ScopedIoctlBackend;
using KEST::Wifi::Util::SupportedModel;
using RF = KEST::Wifi::Util::RadioFrequency;

// One station-list record of the driver, 360 bytes unless said otherwise.
struct Station {
    // No default here: Sta fills it with a fixed prefix and a chosen last byte.
    std::uint8_t mac[6];
    // Bit 0x0001 marks a station the helper reports; a record carrying only 0x0002 is skipped, as
    // the state-bit test shows.
    std::uint16_t state = 0x0001;
    // With the default noise of -95 this gives 45 - 95 = -50 dBm, which the first test expects as
    // 100 % quality.
    std::int8_t rssi = 45;
    std::int32_t noise = -95;
    // Rates are in kbit/s and the tests expect them divided by 1000 with the remainder dropped,
    // e.g. 866000 -> 866 and 1999 -> 1.
    std::uint32_t txRateKbps = 0;
    std::uint32_t upTime = 0;
    std::uint32_t maxRateKbps = 0;
    // Written into the record header and used by the helper as the step to the next record;
    // lengths above 360 are padded with zeros.
    std::uint16_t length = 360;
};

// Copies the value's bytes in host order at a byte offset through memcpy, so no aligned access is
// needed; offset + sizeof(T) must stay inside the buffer.
template <typename T>
void Put(std::vector<std::uint8_t>& buffer, std::size_t offset, T value)
{
    std::memcpy(buffer.data() + offset, &value, sizeof(value));
}

// The reply bytes: records back to back, each at the offsets the driver uses.
std::vector<std::uint8_t> StationList(const std::vector<Station>& stations)
{
    std::vector<std::uint8_t> out;
    for (const Station& s : stations) {
        // At least 360 bytes, so every fixed offset, up to 356 + 4, fits even when the declared
        // length is 0.
        std::vector<std::uint8_t> rec(std::max<std::size_t>(s.length, 360), 0);
        Put<std::uint16_t>(rec, 0, s.length);
        Put<std::int32_t>(rec, 4, s.noise);
        Put<std::uint16_t>(rec, 32, s.state);
        Put<std::int8_t>(rec, 35, s.rssi);
        std::memcpy(rec.data() + 45, s.mac, 6);
        Put<std::uint32_t>(rec, 100, s.txRateKbps);
        Put<std::uint32_t>(rec, 188, s.upTime);
        Put<std::uint32_t>(rec, 356, s.maxRateKbps);
        // A zero length keeps the full 360 bytes, so the record after it is still present in the
        // reply for the walk to stop before.
        rec.resize(s.length == 0 ? 360 : s.length);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}

// What the helper put in each station-list request, captured before the handler overwrites the
// length field.
struct StaInfoRequest {
    std::string ifname;
    std::uint16_t length;
    std::uint16_t flags;
};

struct DeviceHelperTest : public ::testing::Test {
    void SetUp() override
    {
        InitializeHelpers(MakeGlobalData(SupportedModel::HX3520BN));  // tri-band: wlan0xx, wlan1xx, wlan2xx
        driver_ = std::make_shared<FakeQcaDriver>();
        backend_ = std::make_unique<ScopedIoctlBackend>(driver_);
        // Both handlers capture this, so they read and write the fixture's fields for the whole
        // test.
        driver_->SetHandler(DeviceHelper::kIoctlStaInfo, [this](struct iwreq* req) { return StaInfo(req); });
        driver_->SetHandler(DeviceHelper::kIoctlStaStats, [this](struct iwreq* req) { return StaStats(req); });
    }

    // Station list answers: per interface, the reply bytes; the driver
    // announces the size it needs when the buffer is too small.
    int StaInfo(struct iwreq* req)
    {
        const std::string ifname = req->ifr_name;
        staInfoRequests_.push_back({ifname, req->u.data.length, req->u.data.flags});
        // Consumes one injected errno per request in order; once the list is empty, every later
        // request is answered normally.
        if (!staInfoErrnos_.empty()) {
            const int err = staInfoErrnos_.front();
            staInfoErrnos_.erase(staInfoErrnos_.begin());
            if (err != 0) {
                errno = err;
                return -1;
            }
        }
        // operator[] inserts an empty reply for an interface the test didn't fill, so such
        // interfaces report no stations.
        const auto& reply = lists_[ifname];
        // With flags 1 the length counts units of eight bytes: a length of 3151 allows 3151 * 8 =
        // 25208 bytes.
        const std::size_t capacity =
            req->u.data.flags == 1 ? std::size_t(req->u.data.length) * 8 : std::size_t(req->u.data.length);
        // Too small: the needed byte count comes back as a positive return value instead of filled
        // bytes, e.g. 25200 for 70 records against a 24576-byte buffer.
        if (reply.size() > capacity) {
            return static_cast<int>(reply.size());
        }
        if (!reply.empty()) std::memcpy(req->u.data.pointer, reply.data(), reply.size());
        // Writes the byte count back in byte mode and 0 in eight-byte mode.
        req->u.data.length = static_cast<std::uint16_t>(req->u.data.flags == 1 ? 0 : reply.size());
        return 0;
    }

    // Station statistics: rx bytes at 96, tx bytes at 256 of a 1224-byte buffer
    // that starts with the station's MAC.
    int StaStats(struct iwreq* req)
    {
        const std::string ifname = req->ifr_name;
        // Every statistics request must offer a 1224-byte buffer; a mismatch fails the test, but
        // the handler still answers.
        EXPECT_EQ(req->u.data.length, 1224);
        std::uint8_t mac[6];
        std::memcpy(mac, req->u.data.pointer, 6);
        // Recorded as interface/last MAC byte, e.g. "wlan001/1".
        statsRequests_.push_back(ifname + "/" + std::to_string(mac[5]));
        if (failStats_) {
            errno = EIO;
            return -1;
        }
        auto* data = static_cast<std::uint8_t*>(req->u.data.pointer);
        // A zero length is how this fake reports a station without statistics; the counters in the
        // buffer are left untouched.
        if (mac[5] == noDataMacByte_) {
            req->u.data.length = 0;
            return 0;
        }
        // Station 1 gets rx 1001 and tx 2^40 + 1; the tx value needs more than 32 bits, so a
        // narrowed copy would show in the assertions.
        const std::uint64_t rx = 1000ull * mac[5] + 1;
        const std::uint64_t tx = (1ull << 40) + mac[5];
        std::memcpy(data + 96, &rx, sizeof(rx));
        std::memcpy(data + 256, &tx, sizeof(tx));
        return 0;
    }

    // MAC 00:11:32:aa:bb:<last> and up time 100 + last, so each parsed field shows which record it
    // came from.
    static Station Sta(std::uint8_t last, std::uint32_t txRate = 0, std::uint32_t maxRate = 0)
    {
        Station s{{0x00, 0x11, 0x32, 0xaa, 0xbb, last}};
        s.txRateKbps = txRate;
        s.maxRateKbps = maxRate;
        s.upTime = 100u + last;
        return s;
    }

    std::shared_ptr<FakeQcaDriver> driver_;
    std::unique_ptr<ScopedIoctlBackend> backend_;
    std::map<std::string, std::vector<std::uint8_t>> lists_;
    std::vector<StaInfoRequest> staInfoRequests_;
    std::vector<int> staInfoErrnos_;  // per request in order: 0 = answer normally
    std::vector<std::string> statsRequests_;
    // failStats_ makes every statistics request fail with EIO; noDataMacByte_ names the last MAC
    // byte whose request returns no data, and -1 matches none.
    bool failStats_ = false;
    int noDataMacByte_ = -1;
};

// Returns a RuntimeError's message, any other std::exception's message with a prefix, or "no
// exception", so a failed find prints what actually happened.
std::string ErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const KEST::Wifi::RuntimeError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

// Networks 1 and 2 on two bands give wlan0NN for 2.4 GHz and wlan1NN for 5 GHz-1, asked network by
// network with the bands in the given order.
TEST_F(DeviceHelperTest, DevicesOfEveryNetworkAndBandInOrderWithLinkData)
{
    // Both rates sit below a whole Mbit/s step, so they show that the division drops the
    // remainder.
    Station weak = Sta(2, 999, 1999);
    weak.rssi = 25;  // 25 - 95 = -70 dBm: 60 %
    lists_["wlan001"] = StationList({Sta(1, 866000, 1201000), weak});
    lists_["wlan101"] = StationList({});
    lists_["wlan002"] = StationList({Sta(3)});
    lists_["wlan102"] = StationList({Sta(4)});

    DeviceHelper helper({1, 2}, {RF::Band2_4GHz, RF::Band5GHz_1});
    const std::vector<DeviceInfo> devices = helper.GetOnlineDevices();

    std::vector<std::string> order;
    for (const auto& r : staInfoRequests_) {
        order.push_back(r.ifname);
        // Every request here offers 24576 bytes in byte mode, since no list is larger than that.
        EXPECT_EQ(r.length, 24576);
        EXPECT_EQ(r.flags, 0);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"wlan001", "wlan101", "wlan002", "wlan102"}));
    // wlan101 has no stations, so it gets no statistics request.
    EXPECT_EQ(statsRequests_, (std::vector<std::string>{"wlan001/1", "wlan001/2", "wlan002/3", "wlan102/4"}));

    ASSERT_EQ(devices.size(), 4u);
    const DeviceInfo& first = devices[0];
    EXPECT_EQ(first.network_id, 1);
    EXPECT_EQ(first.radio_frequency, RF::Band2_4GHz);
    EXPECT_EQ(first.mac_address.ToString(), "00:11:32:aa:bb:01");
    EXPECT_EQ(first.interface_name, "wlan001");
    // 101 is the up time 100 + 1, passed through unchanged.
    EXPECT_EQ(first.associate_up_time, 101u);
    EXPECT_EQ(first.current_rate, 866u);
    EXPECT_EQ(first.maximum_rate, 1201u);
    EXPECT_EQ(first.signal_quality, 100);  // 45 - 95 = -50 dBm
    // 1000 * 1 + 1 from the StaStats formula.
    EXPECT_EQ(first.rx_bytes, 1001u);
    EXPECT_EQ(first.tx_bytes, (1ull << 40) + 1);

    EXPECT_EQ(devices[1].current_rate, 0u);  // 999 kbit/s
    EXPECT_EQ(devices[1].maximum_rate, 1u);  // 1999 kbit/s
    EXPECT_EQ(devices[1].signal_quality, 60);
    EXPECT_EQ(devices[2].network_id, 2);
    EXPECT_EQ(devices[2].radio_frequency, RF::Band2_4GHz);
    EXPECT_EQ(devices[3].network_id, 2);
    EXPECT_EQ(devices[3].radio_frequency, RF::Band5GHz_1);
    EXPECT_EQ(devices[3].interface_name, "wlan102");
}

// idle lacks bit 0x0001 and is skipped without a statistics request; the 400-byte record must be
// stepped over by its own length for Sta(3) at byte 360 + 400 = 760 to be found.
TEST_F(DeviceHelperTest, RecordsWithoutStateBitOrTooShortRepliesGiveNoDevice)
{
    Station idle = Sta(1);
    idle.state = 0x0002;
    Station longer = Sta(2);
    longer.length = 400;  // records advance by their own length
    lists_["wlan001"] = StationList({idle, longer, Sta(3)});
    std::vector<std::uint8_t> shortReply = StationList({Sta(9)});
    // One byte short of a whole record, so wlan101 yields no device at all.
    shortReply.resize(359);
    lists_["wlan101"] = shortReply;

    DeviceHelper helper({1}, {RF::Band2_4GHz, RF::Band5GHz_1});
    const auto devices = helper.GetOnlineDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].mac_address.ToString(), "00:11:32:aa:bb:02");
    EXPECT_EQ(devices[1].mac_address.ToString(), "00:11:32:aa:bb:03");
    EXPECT_EQ(statsRequests_, (std::vector<std::string>{"wlan001/2", "wlan001/3"}));
}

// The zero-length record stops the walk, so Sta(3) after it is never read.
TEST_F(DeviceHelperTest, ZeroLengthRecordEndsTheWalk)
{
    Station broken = Sta(2);
    broken.length = 0;
    lists_["wlan001"] = StationList({Sta(1), broken, Sta(3)});
    DeviceHelper helper({1}, {RF::Band2_4GHz});
    const auto devices = helper.GetOnlineDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].mac_address.ToString(), "00:11:32:aa:bb:01");
}

// 70 records of 360 bytes make 25200 bytes, more than the first 24576-byte buffer holds.
TEST_F(DeviceHelperTest, LargeListIsFetchedAgainWithAnnouncedSizeInUnitsOfEight)
{
    std::vector<Station> many;
    for (std::uint8_t i = 1; i <= 70; ++i) many.push_back(Sta(i));  // 25200 bytes
    lists_["wlan001"] = StationList(many);
    kest::test::SyslogCapture syslog;

    DeviceHelper helper({1}, {RF::Band2_4GHz});
    const auto devices = helper.GetOnlineDevices();

    ASSERT_EQ(staInfoRequests_.size(), 2u);
    // The helper grows to 25200 + 8 = 25208 bytes and asks again with flags 1 and length 25208 / 8
    // = 3151, which the fake accepts.
    EXPECT_EQ(staInfoRequests_[1].length, (25200 + 8) / 8);
    EXPECT_EQ(staInfoRequests_[1].flags, 1);
    ASSERT_EQ(devices.size(), 70u);
    EXPECT_EQ(devices.back().mac_address.ToString(), "00:11:32:aa:bb:46");
    EXPECT_TRUE(syslog.WaitFor("GetDevices: growing memory (24576 -> 25208 bytes)"));
}

TEST_F(DeviceHelperTest, EagainOnTheLargeRequestStartsAgainWithTheLargerBuffer)
{
    std::vector<Station> many;
    for (std::uint8_t i = 1; i <= 70; ++i) many.push_back(Sta(i));
    lists_["wlan001"] = StationList(many);
    // The first request only announces the needed size; the eight-byte retry then fails with
    // EAGAIN.
    staInfoErrnos_ = {0, EAGAIN};
    kest::test::SyslogCapture syslog;

    DeviceHelper helper({1}, {RF::Band2_4GHz});
    const auto devices = helper.GetOnlineDevices();

    // After EAGAIN the helper starts over: a third request in byte mode with the grown 25208-byte
    // buffer, which now fits.
    ASSERT_EQ(staInfoRequests_.size(), 3u);
    EXPECT_EQ(staInfoRequests_[2].length, 25208);  // bytes again
    EXPECT_EQ(staInfoRequests_[2].flags, 0);
    EXPECT_EQ(devices.size(), 70u);
    EXPECT_TRUE(syslog.WaitFor("EAGAIN, request sta info again"));
}

// Each failure is thrown as an error whose text names the step: the first request, the retry after
// a size announcement, and a statistics request, whose message names interface and MAC.
TEST_F(DeviceHelperTest, DriverFailuresEndTheQuery)
{
    lists_["wlan001"] = StationList({Sta(1)});
    {
        staInfoErrnos_ = {EIO};
        DeviceHelper helper({1}, {RF::Band2_4GHz});
        const std::string text = ErrorText([&] { helper.GetOnlineDevices(); });
        EXPECT_NE(text.find("GetDevices: IEEE80211_IOCTL_STA_INFO failed"), std::string::npos) << text;
    }
    {
        std::vector<Station> many;
        for (std::uint8_t i = 1; i <= 70; ++i) many.push_back(Sta(i));
        lists_["wlan001"] = StationList(many);
        // The first request announces 25200 bytes, and the eight-byte retry then fails with
        // EINVAL, which unlike EAGAIN is not retried.
        staInfoErrnos_ = {0, EINVAL};
        DeviceHelper helper({1}, {RF::Band2_4GHz});
        const std::string text = ErrorText([&] { helper.GetOnlineDevices(); });
        EXPECT_NE(text.find("GetDevices: IEEE80211_IOCTL_STA_INFO failed"), std::string::npos) << text;
    }
    {
        lists_["wlan001"] = StationList({Sta(1)});
        failStats_ = true;
        DeviceHelper helper({1}, {RF::Band2_4GHz});
        const std::string text = ErrorText([&] { helper.GetOnlineDevices(); });
        EXPECT_NE(text.find("LoadBytesToDevices: failed to ioctl sta stats on [wlan001][00:11:32:aa:bb:01]"),
                  std::string::npos)
            << text;
    }
}

// Station 1's statistics come back empty: its counters stay 0 and a log line names its MAC, while
// station 2 still gets rx 2001.
TEST_F(DeviceHelperTest, StationWithoutStatisticsKeepsZeroCounters)
{
    lists_["wlan001"] = StationList({Sta(1), Sta(2)});
    noDataMacByte_ = 1;
    kest::test::SyslogCapture syslog;
    DeviceHelper helper({1}, {RF::Band2_4GHz});
    const auto devices = helper.GetOnlineDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].rx_bytes, 0u);
    EXPECT_EQ(devices[0].tx_bytes, 0u);
    EXPECT_EQ(devices[1].rx_bytes, 2001u);
    EXPECT_TRUE(syslog.WaitFor("[00:11:32:aa:bb:01] has no data returned from ioctl"));
}

}  // namespace
