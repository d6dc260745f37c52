#pragma once
// The daemon's global state: log level, this unit's model, mesh information,
// country-code setting and the backhaul band-swapped flag, with the model and
// mesh questions the handlers branch on.
//
// No lock of its own: every change comes from the global subject under the
// Wi-Fi manager's mutex, and readers on other threads must hold that mutex.
#include <array>

#include "records/mesh_info.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class GlobalData {
public:
    static constexpr std::array<Util::SupportedModel, 2> kACModels{
        Util::SupportedModel::HX1410BN, Util::SupportedModel::HX3520BN};
    static constexpr std::array<Util::SupportedModel, 2> kAXModels{
        Util::SupportedModel::HX5730BQ, Util::SupportedModel::HX7840};
    static constexpr std::array<Util::SupportedModel, 2> kDualBandModels{
        Util::SupportedModel::HX1410BN, Util::SupportedModel::HX7840};

    Util::LogLevel GetLogLevel() const;
    Util::SupportedModel GetDefaultModel() const;
    MeshInfo GetMeshInfo() const;
    CountryCodeSetting GetCountryCodeSetting() const;
    bool IsBackhaulSwapped() const;

    bool IsMeshNetwork() const;
    bool IsTriBand() const;
    bool IsTriBandCombination() const;
    bool IsPureDualBandCombination() const;
    bool IsMeshNetworkCAP() const;
    bool IsMeshNetworkRE() const;
    bool IsModelAC() const;
    bool IsModelAX() const;
    bool IsDisable80P80() const;
    bool IsSupportExtendedNSS() const;
    bool IsPure160Model() const;
    bool IsDisable160() const;

    // Plain stores without validation (also used by the migration tool).
    void SetLogLevel(Util::LogLevel level);
    void SetDefaultModel(Util::SupportedModel model);
    void SetMeshInfo(const MeshInfo& meshInfo);
    void SetCountryCodeSetting(const CountryCodeSetting& setting);
    void SetBackhaulSwapped(bool swapped);

private:
    Util::LogLevel logLevel_{};
    Util::SupportedModel defaultModel_{};
    MeshInfo meshInfo_{};
    CountryCodeSetting countryCodeSetting_{};
    bool isBackhaulSwapped_{};
};

}  // namespace KEST::Wifi::Daemon
