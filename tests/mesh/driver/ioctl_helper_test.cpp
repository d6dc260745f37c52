// Driver parameter requests: the parameter table, the request bytes as the
// driver receives them (through a recording ioctl backend), and the failure
// paths on a real veth, which has no Wi-Fi driver.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kestmesh/driver/ioctl_helper.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using kest::sys::IoctlBackend;
using kest::sys::ScopedIoctlBackend;
using KEST::MESH::SDK::Driver::IOCTLHelper;
using KEST::MESH::SDK::Driver::IOCTLHelperFactory;
using KEST::MESH::SDK::Driver::IOCTLHelperQCA;
using KEST::MESH::SDK::Driver::WirelessParameter;

namespace {

// Short names for the two request numbers. The recording backend compares requests with kGet to
// spot the radio query.
constexpr int kGet = IOCTLHelperQCA::IEEE80211_IOCTL_GETPARAM;
constexpr int kSet = IOCTLHelperQCA::IEEE80211_IOCTL_SETPARAM;

// Returns the index-th 4-byte int of the request's data union: word 0 is the parameter word and
// the later words are the values. memcpy avoids alignment and aliasing problems on the raw bytes.
int Word(const iwreq& request, int index)
{
    int value = 0;
    std::memcpy(&value, reinterpret_cast<const char*>(&request.u) + index * 4, 4);
    return value;
}

// Records every request as sent; answers a radio-index query with the given
// index and everything else with success, unless told to fail.
class RecordingIoctl : public IoctlBackend {
public:
    // Each call is stored as a copy of the whole iwreq taken before the backend writes any answer,
    // so it shows the request exactly as the helper sent it.
    struct Call {
        unsigned long request;
        iwreq data;
        std::string ifname() const { return data.ifr_name; }
    };
    // The answer to the radio-index query; the tests show index 1 giving the radio name wifi1 and
    // index 0 giving wifi0.
    int radioIndex = 1;
    std::function<bool(const Call&)> fail = [](const Call&) { return false; };
    std::vector<Call> calls;
    // Counts the sockets opened. Socket always returns the fake descriptor 100, so Close has
    // nothing real to release.
    int sockets = 0;

    int Socket(int, int, int) override
    {
        ++sockets;
        return 100;
    }
    int Close(int) override { return 0; }
    int Ioctl(int, unsigned long request, void* arg) override
    {
        auto* data = static_cast<iwreq*>(arg);
        calls.push_back({request, *data});
        // Failing calls are still recorded, then reported as EOPNOTSUPP with -1.
        if (fail(calls.back())) {
            errno = EOPNOTSUPP;
            return -1;
        }
        // Only a GETPARAM whose word 0 is the radio-index parameter gets an answer. Every other
        // get comes back with its buffer unchanged.
        if (request == static_cast<unsigned long>(kGet) && Word(*data, 0) == IOCTLHelperQCA::kRadioIndexParam) {
            std::memcpy(&data->u, &radioIndex, 4);
        }
        return 0;
    }
};

// backend is declared first, so it exists when scoped installs it for the fixture's lifetime;
// helpers built afterwards send through it.
struct Fixture {
    std::shared_ptr<RecordingIoctl> backend = std::make_shared<RecordingIoctl>();
    ScopedIoctlBackend scoped{backend};
};

TEST(IoctlHelperQca, EveryParameterResolvesToItsDeviceShiftAndId)
{
    Fixture f;
    IOCTLHelperQCA helper("ath0", LOG_ERR);
    // The expected parameter word for each parameter index 0 to 39.
    const int ids[40] = {39,  53,  91,  94,  195, 280,  416,  417,  429,  482,  486,  487,  502,  510,
                         527, 528, 529, 694, 530, 524,  525,  614,  615,  675,  1815, 1816, 1819, 558,
                         559, 560, 561, 562, 1817, 1820, 1821, 1822, 304, 1814, 1816, 13};
    for (int p = 0; p < 40; ++p) {
        const auto param = static_cast<WirelessParameter>(p);
        std::tuple<std::string, std::uint16_t, int> target;
        ASSERT_EQ(helper.getIOParam(param, target), 0) << p;
        // Indexes 0 to 35 target the VAP with shift 0, 36 to 38 the radio with 0x1000, and 39 the
        // radio with 0x2000. For example, p = 37 gives ("wifi1", 0x1000, 1814).
        const std::string device = p < 36 ? "ath0" : "wifi1";
        const std::uint16_t shift = p < 36 ? 0x0000 : (p < 39 ? 0x1000 : 0x2000);
        EXPECT_EQ(target, std::make_tuple(device, shift, ids[p])) << p;
        EXPECT_EQ(IOCTLHelperQCA::isIEEE80211Param(param), p < 36);
        EXPECT_EQ(IOCTLHelperQCA::isRadioParam(param), p >= 36 && p < 39);
        EXPECT_EQ(IOCTLHelperQCA::isRadioSpecialParam(param), p == 39);
    }
    // Initialisation asked the VAP for its radio once.
    ASSERT_EQ(f.backend->calls.size(), 1u);
    // getIOParam sent no request itself. The single recorded call is the radio query, whose word
    // 91 is also ids[2].
    EXPECT_EQ(f.backend->calls[0].request, static_cast<unsigned long>(kGet));
    EXPECT_EQ(f.backend->calls[0].ifname(), "ath0");
    EXPECT_EQ(Word(f.backend->calls[0].data, 0), 91);
    EXPECT_EQ(helper.getRadioName(), "wifi1");

    kest::test::SyslogCapture syslog;
    std::tuple<std::string, std::uint16_t, int> target;
    // 40 is one past the last parameter.
    EXPECT_EQ(helper.getIOParam(static_cast<WirelessParameter>(40), target), -1);
    EXPECT_TRUE(syslog.WaitFor("Unsupported parameter (param 40)"));
}

TEST(IoctlHelperQca, SetRequestsCarryTheWordAndValuesInOrder)
{
    Fixture f;
    IOCTLHelperQCA helper("ath0", LOG_ERR);
    // A VAP parameter carries word 0 followed by its values in the given order.
    ASSERT_EQ(helper.setParam(KEST::MESH::SDK::Driver::WIRELESS_PARAM_5, std::vector<int>{7, -2, 9}), 0);
    ASSERT_EQ(helper.setParam(KEST::MESH::SDK::Driver::WIRELESS_PARAM_36, 3), 0);
    ASSERT_EQ(f.backend->calls.size(), 3u);  // radio query, then the two sets
    const iwreq& first = f.backend->calls[1].data;
    EXPECT_EQ(f.backend->calls[1].request, static_cast<unsigned long>(kSet));
    EXPECT_EQ(f.backend->calls[1].ifname(), "ath0");
    EXPECT_EQ(Word(first, 0), 280);
    EXPECT_EQ(Word(first, 1), 7);
    EXPECT_EQ(Word(first, 2), -2);
    EXPECT_EQ(Word(first, 3), 9);
    EXPECT_EQ(f.backend->calls[2].ifname(), "wifi1");
    // A radio parameter goes to the radio name with its shift ORed into the word.
    EXPECT_EQ(Word(f.backend->calls[2].data, 0), 0x1000 | 304);
    EXPECT_EQ(Word(f.backend->calls[2].data, 1), 3);
    // The name field is NUL-terminated and the unused bytes are zero.
    EXPECT_EQ(f.backend->calls[2].data.ifr_name[5], '\0');
    EXPECT_EQ(Word(f.backend->calls[2].data, 2), 0);

    // Word 0 plus three values fill the room, so a fourth value is refused before any request is
    // sent.
    EXPECT_EQ(helper.setParam(KEST::MESH::SDK::Driver::WIRELESS_PARAM_5, std::vector<int>{1, 2, 3, 4}), -1);
    EXPECT_EQ(f.backend->calls.size(), 3u);  // no room for a fourth value: nothing sent
}

TEST(IoctlHelperQca, AListGoesToTheVapFirstAndStopsAtTheFirstFailure)
{
    Fixture f;
    IOCTLHelperQCA helper("ath0", LOG_ERR);
    using KEST::MESH::SDK::Driver::WIRELESS_PARAM_0;
    using KEST::MESH::SDK::Driver::WIRELESS_PARAM_1;
    using KEST::MESH::SDK::Driver::WIRELESS_PARAM_37;
    using KEST::MESH::SDK::Driver::WIRELESS_PARAM_39;
    // VAP entries are sent first, then radio entries, each group keeping the given order. The
    // input 37, 1, 39, 0 is sent as 1, 0, 37, 39.
    ASSERT_EQ(helper.setParam({{WIRELESS_PARAM_37, 1}, {WIRELESS_PARAM_1, 2}, {WIRELESS_PARAM_39, 3},
                               {WIRELESS_PARAM_0, 4}}),
              0);
    std::vector<std::tuple<std::string, int, int>> sent;
    // Index 0 is the radio query from initialisation.
    for (std::size_t i = 1; i < f.backend->calls.size(); ++i) {
        const auto& call = f.backend->calls[i];
        sent.emplace_back(call.ifname(), Word(call.data, 0), Word(call.data, 1));
    }
    EXPECT_EQ(sent, (std::vector<std::tuple<std::string, int, int>>{
                        {"ath0", 53, 2}, {"ath0", 39, 4}, {"wifi1", 0x1000 | 1814, 1}, {"wifi1", 0x2000 | 13, 3}}));

    // One unsupported parameter: nothing at all is sent.
    f.backend->calls.clear();
    // The whole list is checked before anything is sent.
    EXPECT_EQ(helper.setParam({{WIRELESS_PARAM_0, 1}, {static_cast<WirelessParameter>(41), 2}}), -1);
    EXPECT_TRUE(f.backend->calls.empty());

    // A failure on the radio leaves the VAP's settings applied.
    f.backend->fail = [](const RecordingIoctl::Call& c) { return c.ifname() == "wifi1"; };
    kest::test::SyslogCapture syslog;
    EXPECT_EQ(helper.setParam({{WIRELESS_PARAM_37, 1}, {WIRELESS_PARAM_1, 2}, {WIRELESS_PARAM_39, 3}}), -1);
    // Only the VAP set and the first failing radio set were made; the remaining radio entry was
    // never tried.
    ASSERT_EQ(f.backend->calls.size(), 2u);
    EXPECT_EQ(f.backend->calls[0].ifname(), "ath0");
    EXPECT_TRUE(syslog.WaitFor("Failed to set param list, iface [wifi1]"));
}

TEST(IoctlHelperQca, GetsReturnTheAnswer)
{
    Fixture f;
    f.backend->radioIndex = 0;
    IOCTLHelperQCA helper("ath1", LOG_ERR);
    int value = -1;
    ASSERT_EQ(helper.getParam(KEST::MESH::SDK::Driver::WIRELESS_PARAM_2, &value), 0);
    EXPECT_EQ(value, 0);  // the radio index itself
    EXPECT_EQ(helper.getRadioName(), "wifi0");
    iwreq answer{};
    // The iwreq overload returns the filled request. Its word stays as sent, because the backend
    // answers only the radio query.
    ASSERT_EQ(helper.getParam(KEST::MESH::SDK::Driver::WIRELESS_PARAM_39, answer), 0);
    EXPECT_STREQ(answer.ifr_name, "wifi0");
    EXPECT_EQ(Word(answer, 0), 0x2000 | 13);
}

TEST(IoctlHelperQca, EssidRequestsAndTheirLimits)
{
    Fixture f;
    IOCTLHelperQCA helper("ath0", LOG_ERR);
    const std::string ssid32(32, 'S');
    // 32 bytes is accepted and sent with length 32 and flags 1. One byte more, below, is refused
    // before any ioctl.
    ASSERT_EQ(helper.setESSID(ssid32), 0);
    const auto& set = f.backend->calls.back();
    EXPECT_EQ(set.request, static_cast<unsigned long>(SIOCSIWESSID));
    EXPECT_EQ(set.data.u.essid.length, 32);
    EXPECT_EQ(set.data.u.essid.flags, 1);
    const std::size_t before = f.backend->calls.size();
    kest::test::SyslogCapture syslog;
    EXPECT_EQ(helper.setESSID(std::string(33, 'S')), -1);
    EXPECT_EQ(f.backend->calls.size(), before);
    EXPECT_TRUE(syslog.WaitFor("ESSID size 33 is too large for ath0"));

    // A 32-byte SSID has no terminating NUL and comes back whole.
    struct Answering : RecordingIoctl {
        int Ioctl(int fd, unsigned long request, void* arg) override
        {
            auto* data = static_cast<iwreq*>(arg);
            if (request == SIOCGIWESSID) {
                // Fills the caller's buffer up to the length it offers and records the call
                // afterwards, so the recorded length is what the helper asked for.
                std::memset(data->u.essid.pointer, 'A', data->u.essid.length);
                calls.push_back({request, *data});
                return 0;
            }
            return RecordingIoctl::Ioctl(fd, request, arg);
        }
    };
    auto answering = std::make_shared<Answering>();
    ScopedIoctlBackend scoped(answering);
    // Built after the inner backend is installed, so its requests reach answering rather than
    // f.backend.
    IOCTLHelperQCA other("ath0", LOG_ERR);
    EXPECT_EQ(other.getESSID(), std::string(32, 'A'));
    EXPECT_EQ(answering->calls.back().data.u.essid.length, 32);
    EXPECT_EQ(answering->calls.back().data.u.essid.flags, 0);
}

TEST(IoctlHelperQca, RequestsOfTheWrongKindAreRefusedUntouched)
{
    Fixture f;
    IOCTLHelperQCA helper("ath0", LOG_ERR);
    iwreq request{};
    // Wireless requests use even numbers for sets and odd numbers for gets. The helper checks this
    // before it opens a socket, so neither refusal costs a socket or a call.
    EXPECT_EQ(helper.getIOCTLParam(SIOCSIWESSID, request, true), -1);  // even: a set
    EXPECT_EQ(helper.setIOCTLParam(SIOCGIWAP, request, true), -1);      // odd: a get
    EXPECT_EQ(f.backend->sockets, 0);
    EXPECT_TRUE(f.backend->calls.empty());
}

TEST(IoctlHelperQca, AssignmentTakesTheDeviceAndInitialisesAgain)
{
    Fixture f;
    IOCTLHelperQCA a("ath0", LOG_ERR);
    IOCTLHelperQCA b("ath5", LOG_ERR);
    ASSERT_EQ(a.checkAndInitialize(), 0);
    a = b;
    EXPECT_EQ(a.getDeviceName(), "ath5");
    // Assignment copies the device name but does not re-query the radio.
    EXPECT_EQ(a.getRadioName(), "wifi1");  // kept until the next initialisation
    f.backend->radioIndex = 0;
    ASSERT_EQ(a.checkAndInitialize(), 0);
    EXPECT_EQ(f.backend->calls.back().ifname(), "ath5");
    EXPECT_EQ(a.getRadioName(), "wifi0");
    // Two sockets match a's two initialisations; constructing and copying b opened none.
    EXPECT_EQ(f.backend->sockets, 2);

    IOCTLHelperQCA empty("", LOG_ERR);
    // An empty device name makes initialisation fail.
    EXPECT_EQ(empty.checkAndInitialize(), -1);
}

TEST(IoctlHelperQca, OnAVethWithoutWifiEveryRequestFailsAndSaysSo)
{
    ASSERT_EQ(kest::test::RunProgram({"/usr/sbin/ip", "link", "add", "ath0", "type", "veth", "peer", "name", "p0"})
                  .exit_code,
              0);
    kest::test::SyslogCapture syslog;
    const std::shared_ptr<IOCTLHelper> helper = IOCTLHelperFactory::NewIOCTLHelper("ath0", LOG_WARNING);
    // On a veth every real ioctl fails. Initialisation still succeeds but finds no radio, so
    // radio-targeted requests carry an empty device name, as the set log line below shows.
    ASSERT_EQ(helper->initialize(), 0);  // no radio index, still initialised
    EXPECT_EQ(helper->getRadioName(), "");
    int value = 0;
    EXPECT_EQ(helper->getParam(KEST::MESH::SDK::Driver::WIRELESS_PARAM_1, &value), -1);
    EXPECT_EQ(helper->setParam(KEST::MESH::SDK::Driver::WIRELESS_PARAM_36, 1), -1);
    EXPECT_EQ(helper->getESSID(), "");
    EXPECT_EQ(helper->setESSID("home"), -1);
    EXPECT_TRUE(syslog.WaitFor("getParam: ath0: Failed to get parameter (param 53 shift 0x0000): "
                               "ioctl[IEEE80211_IOCTL_GETPARAM]"));
    EXPECT_TRUE(syslog.WaitFor("Failed to get int value of parameter (param 1)"));
    // Parameter 36 is a radio parameter, and with no radio found the device part of the message is
    // empty.
    EXPECT_TRUE(syslog.WaitFor("setParam: : Failed to set parameter (param 304 shift 0x1000 value 1)"));
    EXPECT_TRUE(syslog.WaitFor("getIOCTLParam: ath0: Failed to get parameter : ioctl[35611], errno["));
    EXPECT_TRUE(syslog.WaitFor("Failed to set essid[home] to ath0"));
}

}  // namespace
