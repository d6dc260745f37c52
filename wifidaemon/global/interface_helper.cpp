/*
 * Turns a radio band into the radio and interface names of the running model, and turns an
 * interface name or radio number back into a band. Each lookup reads the model and the tri-band,
 * mesh and backhaul-swap flags through Data(), from the GlobalData that Initialize stores, so
 * Initialize must run first. Radio numbers come from kRadioIndexTable, by band and then by model.
 * The digit in wlan, bwlan and sta names comes from GetVAPIndex. The reverse lookups undo these
 * mappings and use the same flags to choose among the 5 GHz bands.
 */
#include "global/interface_helper.hpp"

#include "global/global_data.hpp"
#include "utils/wifi_exception.hpp"

#include <cstdio>

namespace KEST::Wifi::Daemon {

using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SupportedModel;

// Shared ownership keeps the GlobalData alive for every later lookup; the pointer stays empty
// until Initialize runs.
std::shared_ptr<GlobalData> InterfaceHelper::ptrGlobalData_;

// Maps a band and then a model to the N of "wifiN". For every listed model the Band5GHz and
// Band5GHz_1 rows hold equal numbers, so both bands name the same radio.
const InterfaceHelper::RadioIndexTable InterfaceHelper::kRadioIndexTable = {
    {RadioFrequency::Band2_4GHz,
     {{SupportedModel::HX1410BN, 1}, {SupportedModel::HX3520BN, 0}, {SupportedModel::HX5730BQ, 1}, {SupportedModel::HX7840, 1}}},
    {RadioFrequency::Band5GHz,
     {{SupportedModel::HX1410BN, 0}, {SupportedModel::HX3520BN, 2}, {SupportedModel::HX5730BQ, 2}, {SupportedModel::HX7840, 0}}},
    {RadioFrequency::Band5GHz_1,
     {{SupportedModel::HX1410BN, 0}, {SupportedModel::HX3520BN, 2}, {SupportedModel::HX5730BQ, 2}, {SupportedModel::HX7840, 0}}},
    {RadioFrequency::Band5GHz_2,
     {{SupportedModel::HX1410BN, 0}, {SupportedModel::HX3520BN, 1}, {SupportedModel::HX5730BQ, 0}, {SupportedModel::HX7840, 0}}},
};

namespace {
// Enumerator name for messages; a value outside the table prints as its number.
template <typename E>
std::string NameForMessage(E value)
{
    try {
        return KEST::Wifi::Util::EnumUtil::ToString(value);
    } catch (const std::exception&) {
        return std::to_string(static_cast<int>(value));
    }
}
}  // namespace

void InterfaceHelper::Initialize(const std::shared_ptr<GlobalData>& globalData)
{
    // A later call replaces the data that every following lookup uses; passing an empty pointer
    // makes Data() throw again.
    ptrGlobalData_ = globalData;
}

const GlobalData& InterfaceHelper::Data()
{
    if (!ptrGlobalData_) {
        throw KEST::Wifi::LogicError("InterfaceHelper is not initialized");
    }
    return *ptrGlobalData_;
}

int InterfaceHelper::GetRadioIndex(RadioFrequency rf)
{
    const SupportedModel model = Data().GetDefaultModel();
    const auto band = kRadioIndexTable.find(rf);
    if (band != kRadioIndexTable.end()) {
        const auto entry = band->second.find(model);
        if (entry != band->second.end()) {
            return entry->second;
        }
    }
    // Reached when the band has no row in the table, or when the model has no entry in that row.
    throw KEST::Wifi::InvalidArgument("Failed to get radio index: %s, model: %s", NameForMessage(rf).c_str(),
                                      NameForMessage(model).c_str());
}

std::string InterfaceHelper::GetRadio(RadioFrequency rf)
{
    // For example, a table entry of 2 gives "wifi2".
    return KEST::Wifi::Util::StringFormat("wifi%d", GetRadioIndex(rf));
}

int InterfaceHelper::GetVAPIndex(RadioFrequency rf)
{
    switch (rf) {
    case RadioFrequency::Band2_4GHz:
        return 0;
    case RadioFrequency::Band5GHz:
    case RadioFrequency::Band5GHz_1:
        return 1;
    case RadioFrequency::Band5GHz_2:
        // Without a third radio, the second 5 GHz band shares VAP digit 1 with the first.
        return Data().IsTriBand() ? 2 : 1;
    default:
        break;
    }
    throw KEST::Wifi::InvalidArgument("Failed to get radio index: %s", NameForMessage(rf).c_str());
}

std::string InterfaceHelper::GetFronthaul(RadioFrequency rf, int networkId)
{
    const int vap = GetVAPIndex(rf);
    // A null buffer of size 0 only measures the output, and a negative result means an encoding
    // error. For example, VAP 1 and network 3 give "wlan103", and network 12 gives "wlan112".
    if (std::snprintf(nullptr, 0, "wlan%d%02d", vap, networkId) < 0) {
        throw KEST::Wifi::RuntimeError("Error during formatting.");
    }
    return KEST::Wifi::Util::StringFormat("wlan%d%02d", vap, networkId);
}

std::string InterfaceHelper::GetBackhaul(RadioFrequency rf)
{
    return KEST::Wifi::Util::StringFormat("bwlan%d", GetVAPIndex(rf));
}

std::string InterfaceHelper::GetStation(RadioFrequency rf)
{
    return KEST::Wifi::Util::StringFormat("sta%d", GetVAPIndex(rf));
}

RadioFrequency InterfaceHelper::GetVAPRadioFrequency(int vapIndex)
{
    // Works as the inverse of GetVAPIndex. Digit 1 is shared, so the flags decide: tri-band gives
    // Band5GHz_1; a mesh gives Band5GHz_2 when swapped and Band5GHz_1 otherwise; anything else
    // gives plain Band5GHz.
    switch (vapIndex) {
    case 0:
        return RadioFrequency::Band2_4GHz;
    case 1: {
        const GlobalData& data = Data();
        if (data.IsTriBand()) {
            return RadioFrequency::Band5GHz_1;
        }
        if (data.IsMeshNetwork()) {
            return data.IsBackhaulSwapped() ? RadioFrequency::Band5GHz_2 : RadioFrequency::Band5GHz_1;
        }
        return RadioFrequency::Band5GHz;
    }
    case 2:
        return RadioFrequency::Band5GHz_2;
    default:
        break;
    }
    throw KEST::Wifi::InvalidArgument("Failed to get radio frequency: %d", vapIndex);
}

RadioFrequency InterfaceHelper::GetRadioFrequency(const std::string& ifname)
{
    char prefix[64] = {};
    int index = -1;
    // Up to 63 non-digits fill prefix, which with its NUL fits 64 bytes, and then one digit is
    // read: "wlan103" gives 1 and "sta0" gives 0. A name that starts with a digit, or has no digit
    // after its prefix, converts fewer than two fields and throws.
    if (std::sscanf(ifname.c_str(), "%63[^0-9]%1d", prefix, &index) != 2) {
        throw KEST::Wifi::InvalidArgument("Failed to get radio index from ifname: %s", ifname.c_str());
    }
    return GetVAPRadioFrequency(index);
}

RadioFrequency InterfaceHelper::GetRadioRadioFrequency(int radioIndex)
{
    const GlobalData& data = Data();
    const SupportedModel model = data.GetDefaultModel();
    // Takes the first band, in table iteration order, whose entry for the model equals radioIndex,
    // then rewrites it by the flags. Tri-band turns Band5GHz into Band5GHz_1. A mesh keeps 2.4 GHz
    // and sends any 5 GHz band to Band5GHz_2 if swapped, else to Band5GHz_1. Otherwise both
    // numbered 5 GHz bands become Band5GHz.
    for (const auto& [band, models] : kRadioIndexTable) {
        const auto entry = models.find(model);
        if (entry == models.end() || entry->second != radioIndex) {
            continue;
        }
        if (data.IsTriBand()) {
            return band == RadioFrequency::Band5GHz ? RadioFrequency::Band5GHz_1 : band;
        }
        if (data.IsMeshNetwork()) {
            if (band == RadioFrequency::Band2_4GHz) {
                return band;
            }
            return data.IsBackhaulSwapped() ? RadioFrequency::Band5GHz_2 : RadioFrequency::Band5GHz_1;
        }
        if (band == RadioFrequency::Band5GHz_1 || band == RadioFrequency::Band5GHz_2) {
            return RadioFrequency::Band5GHz;
        }
        return band;
    }
    throw KEST::Wifi::InvalidArgument("Failed to get radio index: %d", radioIndex);
}

}  // namespace KEST::Wifi::Daemon
