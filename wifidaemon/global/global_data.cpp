/*
 * Holds the daemon's shared settings (log level, model, mesh state, country and backhaul swap) and
 * derives capability answers from them. The derived queries combine the model with the fixed model
 * lists and with the mesh and country fields. Nothing is cached, so each answer follows the latest
 * setter calls.
 */
#include "global/global_data.hpp"

#include <algorithm>

namespace KEST::Wifi::Daemon {

namespace {

// Performs a linear search over one of the model lists.
template <typename List>
bool Contains(const List& list, Util::SupportedModel model) {
    return std::find(list.begin(), list.end(), model) != list.end();
}

}  // namespace

Util::LogLevel GlobalData::GetLogLevel() const { return logLevel_; }
Util::SupportedModel GlobalData::GetDefaultModel() const { return defaultModel_; }
MeshInfo GlobalData::GetMeshInfo() const { return meshInfo_; }
CountryCodeSetting GlobalData::GetCountryCodeSetting() const { return countryCodeSetting_; }
bool GlobalData::IsBackhaulSwapped() const { return isBackhaulSwapped_; }

// Mesh membership depends only on having at least one connected model; the role flag plays no
// part.
bool GlobalData::IsMeshNetwork() const { return !meshInfo_.connected_models.empty(); }

// Any model not in the dual-band list counts as tri-band.
bool GlobalData::IsTriBand() const { return !Contains(kDualBandModels, defaultModel_); }

bool GlobalData::IsTriBandCombination() const { return IsTriBand() || IsMeshNetwork(); }

// True only in a mesh where this unit is dual-band and every connected entry is dual-band: the
// tally of connected entries found in kDualBandModels must equal the number of entries. For
// example, two connected entries with one dual-band give 1 != 2, so the result is false.
bool GlobalData::IsPureDualBandCombination() const {
    if (!IsMeshNetwork() || IsTriBand()) {
        return false;
    }
    std::size_t dualBand = 0;
    for (auto model : kDualBandModels) {
        dualBand += meshInfo_.connected_models.count(model);
    }
    return dualBand == meshInfo_.connected_models.size();
}

bool GlobalData::IsMeshNetworkCAP() const { return IsMeshNetwork() && !meshInfo_.is_role_repeater; }

bool GlobalData::IsMeshNetworkRE() const { return IsMeshNetwork() && meshInfo_.is_role_repeater; }

bool GlobalData::IsModelAC() const { return Contains(kACModels, defaultModel_); }

bool GlobalData::IsModelAX() const { return Contains(kAXModels, defaultModel_); }

// 80+80 is always off for one model, and off for any model while in a mesh.
bool GlobalData::IsDisable80P80() const {
    return defaultModel_ == Util::SupportedModel::HX5730BQ || IsMeshNetwork();
}

bool GlobalData::IsSupportExtendedNSS() const {
    return defaultModel_ == Util::SupportedModel::HX1410BN || defaultModel_ == Util::SupportedModel::HX7840;
}

bool GlobalData::IsPure160Model() const { return !IsSupportExtendedNSS(); }

// 160 MHz is off for one model under the JP country setting, and for extended-NSS models while in
// a mesh.
bool GlobalData::IsDisable160() const {
    return (defaultModel_ == Util::SupportedModel::HX1410BN && countryCodeSetting_.country_code == CountryCode::JP) ||
           (!IsPure160Model() && IsMeshNetwork());
}

void GlobalData::SetLogLevel(Util::LogLevel level) { logLevel_ = level; }
void GlobalData::SetDefaultModel(Util::SupportedModel model) { defaultModel_ = model; }

void GlobalData::SetMeshInfo(const MeshInfo& meshInfo) {
    // Assigning the object to itself is skipped.
    if (&meshInfo != &meshInfo_) {
        meshInfo_ = meshInfo;
    }
}

void GlobalData::SetCountryCodeSetting(const CountryCodeSetting& setting) { countryCodeSetting_ = setting; }
void GlobalData::SetBackhaulSwapped(bool swapped) { isBackhaulSwapped_ = swapped; }

}  // namespace KEST::Wifi::Daemon
