#pragma once
// Tuning the Wi-Fi driver's parameters by ioctl. A setting is named by an
// abstract number (WirelessParameter); the helper knows whether it lives on
// the virtual access point interface (VAP, e.g. ath0) or on the radio behind
// it (wifi0, wifi1, ...), builds the driver's private parameter request and
// issues it. It also reads and writes the SSID and reads the associated access
// point's address through the standard Wireless Extensions requests.
//
// Every request goes through the ioctl seam (kest/ioctl_seam.hpp).
// Results: 0, or -1 after a log line at the helper's log level.

// net/if.h must come before linux/wireless.h (it guards the uapi copies).
#include <net/if.h>
#include <linux/wireless.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kest/ioctl_seam.hpp"

namespace KEST::MESH::SDK::Driver {

// The driver settings the mesh daemon tunes. Only the numbers are part of the
// interface; IOCTLHelperQCA's maps give each one's driver id.
enum WirelessParameter : std::int32_t {
    WIRELESS_PARAM_0 = 0,
    WIRELESS_PARAM_1 = 1,
    WIRELESS_PARAM_2 = 2,
    WIRELESS_PARAM_3 = 3,
    WIRELESS_PARAM_4 = 4,
    WIRELESS_PARAM_5 = 5,
    WIRELESS_PARAM_6 = 6,
    WIRELESS_PARAM_7 = 7,
    WIRELESS_PARAM_8 = 8,
    WIRELESS_PARAM_9 = 9,
    WIRELESS_PARAM_10 = 10,
    WIRELESS_PARAM_11 = 11,
    WIRELESS_PARAM_12 = 12,
    WIRELESS_PARAM_13 = 13,
    WIRELESS_PARAM_14 = 14,
    WIRELESS_PARAM_15 = 15,
    WIRELESS_PARAM_16 = 16,
    WIRELESS_PARAM_17 = 17,
    WIRELESS_PARAM_18 = 18,
    WIRELESS_PARAM_19 = 19,
    WIRELESS_PARAM_20 = 20,
    WIRELESS_PARAM_21 = 21,
    WIRELESS_PARAM_22 = 22,
    WIRELESS_PARAM_23 = 23,
    WIRELESS_PARAM_24 = 24,
    WIRELESS_PARAM_25 = 25,
    WIRELESS_PARAM_26 = 26,
    WIRELESS_PARAM_27 = 27,
    WIRELESS_PARAM_28 = 28,
    WIRELESS_PARAM_29 = 29,
    WIRELESS_PARAM_30 = 30,
    WIRELESS_PARAM_31 = 31,
    WIRELESS_PARAM_32 = 32,
    WIRELESS_PARAM_33 = 33,
    WIRELESS_PARAM_34 = 34,
    WIRELESS_PARAM_35 = 35,
    WIRELESS_PARAM_36 = 36,
    WIRELESS_PARAM_37 = 37,
    WIRELESS_PARAM_38 = 38,
    WIRELESS_PARAM_39 = 39,
};

class IOCTLHelper {
public:
    IOCTLHelper(const std::string& deviceName, int logLevel);
    virtual ~IOCTLHelper();
    IOCTLHelper(const IOCTLHelper&) = delete;
    // Takes over the other helper's device name only: the socket is closed
    // and the next request initializes again; log level and radio name stay.
    IOCTLHelper& operator=(const IOCTLHelper& other);

    virtual int setParam(WirelessParameter param, int value) = 0;
    virtual int setParam(WirelessParameter param, const std::vector<int>& values) = 0;
    virtual int setParam(const std::vector<std::pair<WirelessParameter, int>>& params) = 0;
    virtual int getParam(WirelessParameter param, int* value) = 0;
    virtual int getParam(WirelessParameter param, iwreq& data) = 0;
    virtual int initialize() = 0;

    std::string getDeviceName() const { return deviceName_; }
    std::string getRadioName() const { return radioName_; }
    void setLogLevel(int logLevel) { logLevel_ = logLevel; }

    // 0 when initialized (now or before), else -1.
    int checkAndInitialize();
    // One Wireless Extensions request on the device: odd request numbers are
    // gets, even ones sets; the other kind is refused. log: write failure
    // messages.
    int getIOCTLParam(int request, iwreq& data, bool log);
    int setIOCTLParam(int request, iwreq& data, bool log);
    // The SSID (at most 32 bytes, up to the first NUL); empty on failure.
    std::string getESSID();
    // At most 32 bytes.
    int setESSID(const std::string& ssid);

protected:
    // Opens the helper's datagram socket when it has none; false on failure.
    bool OpenSocket();
    void CloseSocket();
    // The request on the helper's socket; -1 with errno set on failure.
    int Issue(unsigned long request, iwreq& data);
    // A zeroed request addressed to `device` (at most 15 characters).
    static iwreq MakeRequest(const std::string& device);

    int socket_ = -1;
    int logLevel_;
    bool initialized_ = false;
    std::string deviceName_;
    std::string radioName_;

private:
    std::shared_ptr<kest::sys::IoctlBackend> backend_;  // the one that opened socket_ closes it
};

class IOCTLHelperQCA : public IOCTLHelper {
public:
    // The driver's private parameter requests.
    static constexpr int IEEE80211_IOCTL_SETPARAM = SIOCIWFIRSTPRIV + 0;
    static constexpr int IEEE80211_IOCTL_GETPARAM = SIOCIWFIRSTPRIV + 1;
    // Where a parameter lives, OR-ed into the parameter word.
    static constexpr std::uint16_t kVapShift = 0x0000;
    static constexpr std::uint16_t kRadioShift = 0x1000;
    static constexpr std::uint16_t kRadioSpecialShift = 0x2000;
    // The VAP parameter whose value is the index of the VAP's radio.
    static constexpr int kRadioIndexParam = 91;
    // Values a set request has room for after the parameter word.
    static constexpr std::size_t kMaxValues = 3;

    // Driver ids, by kind; the maps below name the ids in use.
    enum IEEE80211ParamConstant : std::int32_t {};
    enum ATHParamConstant : std::int32_t {};
    enum ATHSpecialParamConstant : std::int32_t {};

    static const std::map<WirelessParameter, IEEE80211ParamConstant> ieee80211Params;
    static const std::map<WirelessParameter, ATHParamConstant> athParams;
    static const std::map<WirelessParameter, ATHSpecialParamConstant> athSpecialParams;

    IOCTLHelperQCA(const std::string& deviceName, int logLevel);
    ~IOCTLHelperQCA() override;
    using IOCTLHelper::operator=;

    int initialize() override;

    static bool isIEEE80211Param(WirelessParameter param);
    static bool isRadioParam(WirelessParameter param);
    static bool isRadioSpecialParam(WirelessParameter param);
    // (target device, shift, driver id) of the parameter.
    int getIOParam(WirelessParameter param, std::tuple<std::string, std::uint16_t, int>& out);

    // Requests on an explicit device. A value vector longer than kMaxValues
    // is refused without a request.
    int setParam(const std::string& device, std::uint16_t shift, int id, const std::vector<int>& values);
    // One request per (shift, id, value), in order; stops at the first failure.
    int setParam(const std::string& device, const std::vector<std::tuple<std::uint16_t, int, int>>& params);
    int getParam(const std::string& device, std::uint16_t shift, int id, int* value);
    int getParam(const std::string& device, std::uint16_t shift, int id, iwreq& data);

    int setParam(WirelessParameter param, int value) override;
    int setParam(WirelessParameter param, const std::vector<int>& values) override;
    // Resolves every pair first (nothing is sent when one is unsupported),
    // then sends each device's list, devices in byte order of their names.
    int setParam(const std::vector<std::pair<WirelessParameter, int>>& params) override;
    int getParam(WirelessParameter param, int* value) override;
    int getParam(WirelessParameter param, iwreq& data) override;
};

class IOCTLHelperFactory {
public:
    IOCTLHelperFactory() = delete;
    // A helper for the device; opens nothing until its first request.
    static std::shared_ptr<IOCTLHelper> NewIOCTLHelper(const std::string& deviceName, int logLevel);
};

}  // namespace KEST::MESH::SDK::Driver
