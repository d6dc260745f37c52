/*
 * Implements the helper for a driver that takes its own parameters through
 * IEEE80211_IOCTL_GETPARAM and IEEE80211_IOCTL_SETPARAM. In these requests the first int of the
 * request union holds a shift ORed with a parameter id, and later ints hold values. Three static
 * tables map each WirelessParameter to an id, and getIOParam turns that into a target: the VAP
 * device itself, or the radio named at initialize from the VAP's radio index. The
 * WirelessParameter overloads resolve their target and then call the device-level setParam and
 * getParam overloads, which issue the ioctl. NewIOCTLHelper always builds this helper.
 */
#include "kestmesh/driver/ioctl_helper.hpp"

#include <sys/socket.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kest/src_path.hpp"
#include "kestmesh/driver/ioctl_helper.hpp"

namespace KEST::MESH::SDK::Driver {

namespace {

using VapId = IOCTLHelperQCA::IEEE80211ParamConstant;
using RadioId = IOCTLHelperQCA::ATHParamConstant;
using RadioSpecialId = IOCTLHelperQCA::ATHSpecialParamConstant;

// The parameter word and up to three values, as the driver reads the union.
void PutWord(iwreq& request, std::size_t index, int value)
{
    // memcpy at a byte offset avoids alignment and aliasing limits on the union; index i lands i *
    // sizeof(int) bytes in, e.g. index 2 at byte 8 with a 4-byte int.
    std::memcpy(reinterpret_cast<char*>(&request.u) + index * sizeof(int), &value, sizeof(int));
}

int GetWord(const iwreq& request, std::size_t index)
{
    int value = 0;
    std::memcpy(&value, reinterpret_cast<const char*>(&request.u) + index * sizeof(int), sizeof(int));
    return value;
}

}  // namespace

// VAP-level ids, searched first by getIOParam and sent to deviceName_ with kVapShift. An id may
// repeat across tables, as 1816 does here and in athParams; the lookups never mix because each
// table is searched on its own and paired with its own shift.
const std::map<WirelessParameter, IOCTLHelperQCA::IEEE80211ParamConstant> IOCTLHelperQCA::ieee80211Params{
    {WIRELESS_PARAM_0, VapId{39}},     {WIRELESS_PARAM_1, VapId{53}},     {WIRELESS_PARAM_2, VapId{91}},
    {WIRELESS_PARAM_3, VapId{94}},     {WIRELESS_PARAM_4, VapId{195}},    {WIRELESS_PARAM_5, VapId{280}},
    {WIRELESS_PARAM_6, VapId{416}},    {WIRELESS_PARAM_7, VapId{417}},    {WIRELESS_PARAM_8, VapId{429}},
    {WIRELESS_PARAM_9, VapId{482}},    {WIRELESS_PARAM_10, VapId{486}},   {WIRELESS_PARAM_11, VapId{487}},
    {WIRELESS_PARAM_12, VapId{502}},   {WIRELESS_PARAM_13, VapId{510}},   {WIRELESS_PARAM_14, VapId{527}},
    {WIRELESS_PARAM_15, VapId{528}},   {WIRELESS_PARAM_16, VapId{529}},   {WIRELESS_PARAM_17, VapId{694}},
    {WIRELESS_PARAM_18, VapId{530}},   {WIRELESS_PARAM_19, VapId{524}},   {WIRELESS_PARAM_20, VapId{525}},
    {WIRELESS_PARAM_21, VapId{614}},   {WIRELESS_PARAM_22, VapId{615}},   {WIRELESS_PARAM_23, VapId{675}},
    {WIRELESS_PARAM_24, VapId{1815}},  {WIRELESS_PARAM_25, VapId{1816}},  {WIRELESS_PARAM_26, VapId{1819}},
    {WIRELESS_PARAM_27, VapId{558}},   {WIRELESS_PARAM_28, VapId{559}},   {WIRELESS_PARAM_29, VapId{560}},
    {WIRELESS_PARAM_30, VapId{561}},   {WIRELESS_PARAM_31, VapId{562}},   {WIRELESS_PARAM_32, VapId{1817}},
    {WIRELESS_PARAM_33, VapId{1820}},  {WIRELESS_PARAM_34, VapId{1821}},  {WIRELESS_PARAM_35, VapId{1822}},
};

// Radio-level ids, sent to radioName_ with kRadioShift.
const std::map<WirelessParameter, IOCTLHelperQCA::ATHParamConstant> IOCTLHelperQCA::athParams{
    {WIRELESS_PARAM_36, RadioId{304}},
    {WIRELESS_PARAM_37, RadioId{1814}},
    {WIRELESS_PARAM_38, RadioId{1816}},
};

// Sent to radioName_ with kRadioSpecialShift.
const std::map<WirelessParameter, IOCTLHelperQCA::ATHSpecialParamConstant> IOCTLHelperQCA::athSpecialParams{
    {WIRELESS_PARAM_39, RadioSpecialId{13}},
};

IOCTLHelperQCA::IOCTLHelperQCA(const std::string& deviceName, int logLevel) : IOCTLHelper(deviceName, logLevel) {}

IOCTLHelperQCA::~IOCTLHelperQCA() = default;

int IOCTLHelperQCA::initialize()
{
    // With no device name there is nothing to query, so this only reports whether an earlier call
    // already succeeded.
    if (deviceName_.empty()) return initialized_ ? 0 : -1;
    if (initialized_) return 0;
    if (!OpenSocket()) {
        syslog(logLevel_, "%s:%d %s: No socket available!", KEST_SRC, __LINE__, "initialize");
        return -1;
    }
    iwreq request = MakeRequest(deviceName_);
    // Asks the VAP for its radio index; the driver writes the answer back into word 0, and the
    // radio name is built from it, e.g. index 1 gives "wifi1", bounded by IFNAMSIZ.
    PutWord(request, 0, kRadioIndexParam);
    if (Issue(IEEE80211_IOCTL_GETPARAM, request) == 0) {
        char radio[IFNAMSIZ] = {};
        std::snprintf(radio, sizeof(radio), "%s%d", "wifi", GetWord(request, 0));
        radioName_ = radio;
    }
    // Without the radio index the VAP's own parameters still work; radio
    // parameters then fail at their request.
    initialized_ = true;
    return 0;
}

bool IOCTLHelperQCA::isIEEE80211Param(WirelessParameter param) { return ieee80211Params.count(param) != 0; }
bool IOCTLHelperQCA::isRadioParam(WirelessParameter param) { return athParams.count(param) != 0; }
bool IOCTLHelperQCA::isRadioSpecialParam(WirelessParameter param) { return athSpecialParams.count(param) != 0; }

// Resolves param to the device, shift and id of its ioctl, trying the VAP table, then the radio
// table, then the special table. Initializing first lets radioName_ hold the discovered name
// before it is copied; e.g. WIRELESS_PARAM_36 yields {radioName_, kRadioShift, 304}.
int IOCTLHelperQCA::getIOParam(WirelessParameter param, std::tuple<std::string, std::uint16_t, int>& out)
{
    if (checkAndInitialize() != 0) {
        syslog(logLevel_, "%s:%d %s: %d, Can not initialize", KEST_SRC, __LINE__, "getIOParam", __LINE__);
        return -1;
    }
    if (const auto vap = ieee80211Params.find(param); vap != ieee80211Params.end()) {
        out = {deviceName_, kVapShift, static_cast<int>(vap->second)};
    } else if (const auto radio = athParams.find(param); radio != athParams.end()) {
        out = {radioName_, kRadioShift, static_cast<int>(radio->second)};
    } else if (const auto special = athSpecialParams.find(param); special != athSpecialParams.end()) {
        out = {radioName_, kRadioSpecialShift, static_cast<int>(special->second)};
    } else {
        syslog(logLevel_, "%s:%d Unsupported parameter (param %d)", KEST_SRC, __LINE__, static_cast<int>(param));
        return -1;
    }
    return 0;
}

// Sends one SETPARAM carrying up to kMaxValues values in words 1 onward. Words not given stay zero
// from MakeRequest, so an empty list sends the parameter word alone.
int IOCTLHelperQCA::setParam(const std::string& device, std::uint16_t shift, int id, const std::vector<int>& values)
{
    if (checkAndInitialize() != 0) {
        syslog(logLevel_, "%s:%d %s: %d, Can not initialize", KEST_SRC, __LINE__, "setParam", __LINE__);
        return -1;
    }
    if (values.size() > kMaxValues) {
        syslog(logLevel_, "%s:%d %s: %s: Too many values (%zu) for parameter (param %d shift 0x%04x)", KEST_SRC,
               __LINE__, "setParam", device.c_str(), values.size(), id, shift);
        return -1;
    }
    iwreq request = MakeRequest(device);
    PutWord(request, 0, shift | id);
    for (std::size_t i = 0; i < values.size(); ++i) PutWord(request, i + 1, values[i]);
    if (Issue(IEEE80211_IOCTL_SETPARAM, request) != 0) {
        syslog(logLevel_,
               "%s:%d %s: %s: Failed to set parameter (param %d shift 0x%04x): ioctl[IEEE80211_IOCTL_SETPARAM]",
               KEST_SRC, __LINE__, "setParam", device.c_str(), id, shift);
        return -1;
    }
    return 0;
}

// Issues one SETPARAM per tuple on a single reused request, rewriting only words 0 and 1 each
// time. It stops at the first failure, and tuples already sent stay applied. An empty list issues
// nothing and returns 0.
int IOCTLHelperQCA::setParam(const std::string& device, const std::vector<std::tuple<std::uint16_t, int, int>>& params)
{
    if (checkAndInitialize() != 0) {
        syslog(logLevel_, "%s:%d %s: %d, Can not initialize", KEST_SRC, __LINE__, "setParam", __LINE__);
        return -1;
    }
    iwreq request = MakeRequest(device);
    for (const auto& [shift, id, value] : params) {
        PutWord(request, 0, shift | id);
        PutWord(request, 1, value);
        if (Issue(IEEE80211_IOCTL_SETPARAM, request) != 0) {
            syslog(logLevel_,
                   "%s:%d %s: %s: Failed to set parameter (param %d shift 0x%04x value %d): "
                   "ioctl[IEEE80211_IOCTL_SETPARAM]",
                   KEST_SRC, __LINE__, "setParam", device.c_str(), id, shift, value);
            return -1;
        }
    }
    return 0;
}

// On success the whole answered request is copied to data, so the caller can read any word the
// driver filled; on failure data is left untouched.
int IOCTLHelperQCA::getParam(const std::string& device, std::uint16_t shift, int id, iwreq& data)
{
    if (checkAndInitialize() != 0) {
        syslog(logLevel_, "%s:%d %s: %d, Can not initialize", KEST_SRC, __LINE__, "getParam", __LINE__);
        return -1;
    }
    iwreq request = MakeRequest(device);
    PutWord(request, 0, shift | id);
    if (Issue(IEEE80211_IOCTL_GETPARAM, request) != 0) {
        syslog(logLevel_,
               "%s:%d %s: %s: Failed to get parameter (param %d shift 0x%04x): ioctl[IEEE80211_IOCTL_GETPARAM]",
               KEST_SRC, __LINE__, "getParam", device.c_str(), id, shift);
        return -1;
    }
    data = request;
    return 0;
}

// Returns word 0 of the answer as the value. A null value still runs the query and only discards
// its result.
int IOCTLHelperQCA::getParam(const std::string& device, std::uint16_t shift, int id, int* value)
{
    iwreq answer;
    std::memset(&answer, 0, sizeof(answer));
    if (getParam(device, shift, id, answer) != 0) return -1;
    if (value != nullptr) *value = GetWord(answer, 0);
    return 0;
}

// Goes through the list overload, so one pair takes the same resolve-then-batch path as many.
int IOCTLHelperQCA::setParam(WirelessParameter param, int value)
{
    return setParam(std::vector<std::pair<WirelessParameter, int>>{{param, value}});
}

// All values go to one parameter in a single ioctl, unlike the list overload, which sends one
// value per parameter.
int IOCTLHelperQCA::setParam(WirelessParameter param, const std::vector<int>& values)
{
    std::tuple<std::string, std::uint16_t, int> target;
    if (getIOParam(param, target) != 0) {
        syslog(logLevel_, "%s:%d Failed to get IO param by wireless param (param %d)", KEST_SRC, __LINE__,
               static_cast<int>(param));
        return -1;
    }
    const auto& [device, shift, id] = target;
    if (setParam(device, shift, id, values) != 0) {
        syslog(logLevel_, "%s:%d Failed to set value list to wireless parameter (param %d)", KEST_SRC, __LINE__,
               static_cast<int>(param));
        return -1;
    }
    return 0;
}

// Every parameter is resolved before any ioctl, so one unknown parameter aborts the whole call
// with nothing sent. Requests are grouped per target device in a std::map, so devices are handled
// in name order and each device's parameters in input order. A failure on one device skips the
// devices after it, while those before it stay applied.
int IOCTLHelperQCA::setParam(const std::vector<std::pair<WirelessParameter, int>>& params)
{
    std::map<std::string, std::vector<std::tuple<std::uint16_t, int, int>>> byDevice;
    for (const auto& [param, value] : params) {
        std::tuple<std::string, std::uint16_t, int> target;
        if (getIOParam(param, target) != 0) {
            syslog(logLevel_, "%s:%d Failed to get IO param by wireless param (param %d)", KEST_SRC, __LINE__,
                   static_cast<int>(param));
            return -1;
        }
        byDevice[std::get<0>(target)].emplace_back(std::get<1>(target), std::get<2>(target), value);
    }
    for (const auto& [device, list] : byDevice) {
        if (setParam(device, list) != 0) {
            syslog(logLevel_, "%s:%d Failed to set param list, iface [%s]", KEST_SRC, __LINE__, device.c_str());
            return -1;
        }
    }
    return 0;
}

// Resolves param, then reads word 0 of the driver's answer through the device-level getParam.
int IOCTLHelperQCA::getParam(WirelessParameter param, int* value)
{
    std::tuple<std::string, std::uint16_t, int> target;
    if (getIOParam(param, target) != 0) {
        syslog(logLevel_, "%s:%d Failed to get IO param by wireless param (param %d)", KEST_SRC, __LINE__,
               static_cast<int>(param));
        return -1;
    }
    const auto& [device, shift, id] = target;
    if (getParam(device, shift, id, value) != 0) {
        syslog(logLevel_, "%s:%d Failed to get int value of parameter (param %d)", KEST_SRC, __LINE__,
               static_cast<int>(param));
        return -1;
    }
    return 0;
}

// Like the int overload, but hands back the whole answered request.
int IOCTLHelperQCA::getParam(WirelessParameter param, iwreq& data)
{
    std::tuple<std::string, std::uint16_t, int> target;
    if (getIOParam(param, target) != 0) {
        syslog(logLevel_, "%s:%d Failed to get IO param by wireless param (param %d)", KEST_SRC, __LINE__,
               static_cast<int>(param));
        return -1;
    }
    const auto& [device, shift, id] = target;
    if (getParam(device, shift, id, data) != 0) {
        syslog(logLevel_, "%s:%d Failed to get the data of parameter (param %d)", KEST_SRC, __LINE__,
               static_cast<int>(param));
        return -1;
    }
    return 0;
}

// Every helper made here is an IOCTLHelperQCA, whatever the device.
std::shared_ptr<IOCTLHelper> IOCTLHelperFactory::NewIOCTLHelper(const std::string& deviceName, int logLevel)
{
    return std::make_shared<IOCTLHelperQCA>(deviceName, logLevel);
}

}  // namespace KEST::MESH::SDK::Driver
