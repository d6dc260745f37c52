#pragma once

// Owner of the one GlobalData: loads and saves global.json, keeps the factory
// country list and the country lock, and notifies observers by subitem.

#include "global/global_data.hpp"
#include "global/global_observer.hpp"
#include "records/capability.hpp"
#include "utils/wifi_enums.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace KEST::Wifi::Daemon {

class GlobalSubject {
public:
    enum class Subitem : std::uint32_t {
        LogLevel = 1,
        MeshInfo = 2,
        CountryCode = 3,
        BackhaulSwap = 4,
    };

    // (serial pattern, model, country): a whole 13-character serial number,
    // or a 3-character code matched at offset 4 of a serial.
    using CountryCodeLock = std::tuple<std::string_view, KEST::Wifi::Util::SupportedModel, KEST::Wifi::CountryCode>;
    using CountryCodeLockTable = std::set<CountryCodeLock>;

    static constexpr const char* kGlobalJsonPath = "/usr/kest/etc/wifi/global.json";
    static constexpr const char* kCountryCodeListPath = "/usr/kest/etc.defaults/wifi/country_code";
    static constexpr const char* kCustomBoardDataSuffixPath = "/usr/kest/etc/wifi/.custom_bdf_suffix";

    GlobalSubject();

    void Subscribe(GlobalObserver& observer, const std::set<Subitem>& subitems);
    void NotifyObservers(Subitem subitem);

    void UpdateLogLevel(KEST::Wifi::Util::LogLevel level);
    void UpdateMeshInfo(const KEST::Wifi::MeshInfo& meshInfo);
    void UpdateCountryCode(KEST::Wifi::CountryCodeSetting setting);
    void UpdateBackhaulSwap(bool swapped);

    KEST::Wifi::Util::SupportedModel GetDefaultModel() const;
    void SaveOrRestore(const std::function<void()>& restore);
    void SaveToFile() const;
    void LoadFromFile();

    // Country list and country lock.
    bool CheckIfSerialMatchPattern(std::string_view serial, std::string_view pattern) const;
    bool IsImmutableCountry(const std::string& serial, KEST::Wifi::Util::SupportedModel model) const;
    KEST::Wifi::CountryCode GetImmutableCountryCode(const std::string& serial,
                                                    KEST::Wifi::Util::SupportedModel model) const;
    KEST::Wifi::CountryCodeSetting GetDefaultCountryCodeSetting(KEST::Wifi::Util::SupportedModel model) const;
    void Validate(const KEST::Wifi::CountryCodeSetting& setting) const;
    void LoadCountryCodeListFromFile();
    KEST::Wifi::CountryCodeCapability GetCountryCodeCapability() const;
    KEST::Wifi::CountryCodeCapability GetRemoteCountryCodeCapability(const std::string& serial,
                                                                     KEST::Wifi::Util::SupportedModel model) const;

    // Board-data suffix of this unit's model and country.
    std::string GetCustomBoardDataSuffix() const;
    bool IsCustomBoardDataCountry() const;
    void SaveCustomBoardDataSuffixToFile() const;
    void UpdateCustomBoardDataSuffix();

    // The country lock rows. Filled at build time from country_code_locks.inc.
    static const CountryCodeLockTable kCountryCodeLocks;
    // Tests only: run the lock lookups on another table (nullptr: the built-in one).
    static void SetCountryCodeLocksForTesting(const CountryCodeLockTable* table);

    std::shared_ptr<GlobalData> ptrGlobalData_;

private:
    static const CountryCodeLockTable& Locks();
    std::string CountryDisplayName(KEST::Wifi::CountryCode code) const;

    std::map<KEST::Wifi::CountryCode, std::string> countryCodeList_;
    std::map<Subitem, std::vector<std::reference_wrapper<GlobalObserver>>> observers_;
};

}  // namespace KEST::Wifi::Daemon
