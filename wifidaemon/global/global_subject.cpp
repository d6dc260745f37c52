/*
 * Owns the shared GlobalData and changes it through Update methods. Each Update method skips an
 * unchanged value, sets the new value, saves the whole data to the JSON file and only then
 * notifies the observers subscribed to that sub-item. A failed save puts the old value back and
 * rethrows, so observers never hear of an unsaved change. Construction loads the country list,
 * loads or regenerates the stored settings, writes them back and hands the same data pointer to
 * the helper classes. Country handling checks each code against the loaded list and against
 * serial-number locks that force one country on matching units.
 */
#include "global/global_subject.hpp"

#include "global/channel_helper.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "kestwifi/file_utils.hpp"
#include "misc/log_handler.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

#include <cstdio>
#include <functional>
#include <syslog.h>

namespace KEST::Wifi::Daemon {

using KEST::Wifi::CountryCode;
using KEST::Wifi::CountryCodeSetting;
using KEST::Wifi::Util::LogLevel;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SupportedModel;

namespace {
// When set, Locks returns this table instead of the built-in one; the pointer is not owned.
const GlobalSubject::CountryCodeLockTable* gLocksOverride = nullptr;

// The highest valid enum value; Validate rejects any code above it before looking the code up.
constexpr auto kLastCountryCode = static_cast<unsigned>(CountryCode::ZW);
}  // namespace

// The order matters: Validate inside LoadFromFile needs the country list already loaded,
// SaveToFile writes back any defaults or fallbacks chosen while loading, and the helpers receive
// the pointer only after the data is filled. An exception from loading the list, from the model
// lookup or from the save leaves the constructor.
GlobalSubject::GlobalSubject() : ptrGlobalData_(std::make_shared<GlobalData>())
{
    LoadCountryCodeListFromFile();
    LoadFromFile();
    SaveToFile();
    InterfaceHelper::Initialize(ptrGlobalData_);
    ChannelHelperTemplate<false>::Initialize(ptrGlobalData_);
    ChannelHelperTemplate<true>::Initialize(ptrGlobalData_);
    LogHandler::Initialize(ptrGlobalData_);
}

void GlobalSubject::Subscribe(GlobalObserver& observer, const std::set<Subitem>& subitems)
{
    // Observers are held by reference, so each must outlive the subject's use of it. Subscribing
    // twice to the same sub-item gives two notifications.
    for (const Subitem subitem : subitems) {
        observers_[subitem].push_back(std::ref(observer));
    }
    // Called once per Subscribe call, however many sub-items were given, including none.
    observer.Subscribed(ptrGlobalData_);
}

void GlobalSubject::NotifyObservers(Subitem subitem)
{
    // Observers of a sub-item are notified in subscription order; a sub-item with no subscribers
    // does nothing.
    const auto it = observers_.find(subitem);
    if (it == observers_.end()) {
        return;
    }
    for (GlobalObserver& observer : it->second) {
        observer.Notify(ptrGlobalData_);
    }
}

void GlobalSubject::UpdateLogLevel(LogLevel level)
{
    // An unchanged level returns before the range check, so nothing is saved or notified.
    if (level == ptrGlobalData_->GetLogLevel()) {
        return;
    }
    // A level the file cannot hold would make every later save fail.
    if (static_cast<int>(level) < static_cast<int>(LogLevel::Error) ||
        static_cast<int>(level) > static_cast<int>(LogLevel::Debug)) {
        throw KEST::Wifi::InvalidArgument("invalid log level %d", static_cast<int>(level));
    }
    const LogLevel previous = ptrGlobalData_->GetLogLevel();
    ptrGlobalData_->SetLogLevel(level);
    SaveOrRestore([&] { ptrGlobalData_->SetLogLevel(previous); });
    NotifyObservers(Subitem::LogLevel);
}

void GlobalSubject::UpdateMeshInfo(const KEST::Wifi::MeshInfo& meshInfo)
{
    const KEST::Wifi::MeshInfo current = ptrGlobalData_->GetMeshInfo();
    // Only the connected models and the role are compared.
    if (current.connected_models == meshInfo.connected_models &&
        current.is_role_repeater == meshInfo.is_role_repeater) {
        return;
    }
    const bool wasMesh = ptrGlobalData_->IsMeshNetwork();
    ptrGlobalData_->SetMeshInfo(meshInfo);
    SaveOrRestore([&] { ptrGlobalData_->SetMeshInfo(current); });
    // New info is saved whenever the models or role change, but observers hear of it only when the
    // unit moves into or out of a mesh. For example, adding a second connected model to an
    // existing mesh is stored without notice.
    if (ptrGlobalData_->IsMeshNetwork() != wasMesh) {
        NotifyObservers(Subitem::MeshInfo);
    }
}

void GlobalSubject::UpdateCountryCode(CountryCodeSetting setting)
{
    // Only the country code is compared, so a setting that differs in other fields alone is
    // ignored.
    if (setting.country_code == ptrGlobalData_->GetCountryCodeSetting().country_code) {
        return;
    }
    try {
        Validate(setting);
    } catch (const std::exception& e) {
        syslog(LOG_WARNING, "%s:%d Failed to validate country code setting, fall back to default: %s", KEST_SRC,
               __LINE__, e.what());
        // An invalid setting is replaced by the model's default, either the locked country or US.
        // That default is still saved and notified, even when it matches the current code.
        setting = GetDefaultCountryCodeSetting(ptrGlobalData_->GetDefaultModel());
    }
    const CountryCodeSetting previous = ptrGlobalData_->GetCountryCodeSetting();
    ptrGlobalData_->SetCountryCodeSetting(setting);
    SaveOrRestore([&] { ptrGlobalData_->SetCountryCodeSetting(previous); });
    NotifyObservers(Subitem::CountryCode);
    // The suffix file follows the saved country. It is written after the observers run, and its
    // errors are only logged.
    SaveCustomBoardDataSuffixToFile();
}

void GlobalSubject::UpdateBackhaulSwap(bool swapped)
{
    if (swapped == ptrGlobalData_->IsBackhaulSwapped()) {
        return;
    }
    ptrGlobalData_->SetBackhaulSwapped(swapped);
    // Because swapped differs from the stored value, !swapped is the previous value.
    SaveOrRestore([&] { ptrGlobalData_->SetBackhaulSwapped(!swapped); });
    NotifyObservers(Subitem::BackhaulSwap);
}

// Maps the platform's kestbios value to a model and needs an exact lowercase match. Any other
// value, including the result of a failed read, throws RuntimeError.
SupportedModel GlobalSubject::GetDefaultModel() const
{
    std::string value;
    try {
        value = KEST::Wifi::Util::SDKUtils::DefaultInfoGetKeyValue("kestbios");
    } catch (const std::exception&) {
        // A missing key is just another value that names no model.
    }
    if (value == "hx1410bn") {
        return SupportedModel::HX1410BN;
    }
    if (value == "hx3520bn") {
        return SupportedModel::HX3520BN;
    }
    if (value == "hx5730bq") {
        return SupportedModel::HX5730BQ;
    }
    if (value == "hx7840") {
        return SupportedModel::HX7840;
    }
    throw KEST::Wifi::RuntimeError("Invalid kestbios value: %s", value.c_str());
}

void GlobalSubject::SaveOrRestore(const std::function<void()>& restore)
{
    // A change that could not be stored is taken back before anyone hears of
    // it: a retry then sees it as a change, stores it and notifies.
    try {
        SaveToFile();
    } catch (...) {
        restore();
        throw;
    }
}

void GlobalSubject::SaveToFile() const
{
    // Serialises the whole GlobalData, so every save also stores the fields that are not being
    // changed.
    KEST::Wifi::Util::JsonUtil::SaveJsonToFile(kGlobalJsonPath, JsonSerializer::Serialize(*ptrGlobalData_));
}

void GlobalSubject::LoadFromFile()
{
    try {
        // Fields are copied into the existing object, so the shared pointer keeps the same target.
        const GlobalData loaded = RestoreUtils::LoadFile<GlobalData>(kGlobalJsonPath);
        ptrGlobalData_->SetLogLevel(loaded.GetLogLevel());
        ptrGlobalData_->SetDefaultModel(loaded.GetDefaultModel());
        ptrGlobalData_->SetMeshInfo(loaded.GetMeshInfo());
        ptrGlobalData_->SetCountryCodeSetting(loaded.GetCountryCodeSetting());
        ptrGlobalData_->SetBackhaulSwapped(loaded.IsBackhaulSwapped());
        // The unit's model always comes from the platform, never from the file.
        ptrGlobalData_->SetDefaultModel(GetDefaultModel());
    } catch (const std::exception& e) {
        // Any load failure, including a failed model lookup in the try block, regenerates
        // defaults, while the backhaul-swap flag keeps the value it already held. If
        // GetDefaultModel fails again here, the exception leaves LoadFromFile.
        syslog(LOG_ERR, "%s:%d Generate default config: %s, error: %s.", KEST_SRC, __LINE__, kGlobalJsonPath,
               e.what());
        ptrGlobalData_->SetLogLevel(LogLevel::Information);
        const SupportedModel model = GetDefaultModel();
        ptrGlobalData_->SetDefaultModel(model);
        ptrGlobalData_->SetMeshInfo(KEST::Wifi::MeshInfo{});
        ptrGlobalData_->SetCountryCodeSetting(GetDefaultCountryCodeSetting(model));
    }

    try {
        // Runs on both paths, so a stored country that is unknown or conflicts with a serial lock
        // is replaced by the default.
        Validate(ptrGlobalData_->GetCountryCodeSetting());
    } catch (const std::exception& e) {
        syslog(LOG_WARNING, "%s:%d Failed to validate country code setting, fall back to default: %s", KEST_SRC,
               __LINE__, e.what());
        ptrGlobalData_->SetCountryCodeSetting(GetDefaultCountryCodeSetting(ptrGlobalData_->GetDefaultModel()));
    }
}

// ---- Country list and country lock ----

void GlobalSubject::SetCountryCodeLocksForTesting(const CountryCodeLockTable* table)
{
    gLocksOverride = table;
}

const GlobalSubject::CountryCodeLockTable& GlobalSubject::Locks()
{
    return gLocksOverride != nullptr ? *gLocksOverride : kCountryCodeLocks;
}

bool GlobalSubject::CheckIfSerialMatchPattern(std::string_view serial, std::string_view pattern) const
{
    // Equal lengths need an exact match; otherwise the first occurrence of the pattern must start
    // at index 4. For example, serial ABCD1234XY with pattern 1234 matches, but 12341234XY does
    // not, because its first hit is at 0.
    if (serial.size() == pattern.size()) {
        return serial == pattern;
    }
    return serial.find(pattern) == 4;
}

bool GlobalSubject::IsImmutableCountry(const std::string& serial, SupportedModel model) const
{
    // The first row whose model and pattern both match wins. GetImmutableCountryCode scans in the
    // same order, so the two always agree.
    for (const auto& [pattern, lockModel, country] : Locks()) {
        if (lockModel == model && CheckIfSerialMatchPattern(serial, pattern)) {
            return true;
        }
    }
    return false;
}

CountryCode GlobalSubject::GetImmutableCountryCode(const std::string& serial, SupportedModel model) const
{
    for (const auto& [pattern, lockModel, country] : Locks()) {
        if (lockModel == model && CheckIfSerialMatchPattern(serial, pattern)) {
            return country;
        }
    }
    // Reached only when no row matches, which callers rule out by checking IsImmutableCountry
    // first.
    throw KEST::Wifi::RuntimeError("Not immutable country");
}

CountryCodeSetting GlobalSubject::GetDefaultCountryCodeSetting(SupportedModel model) const
{
    const std::string serial = KEST::Wifi::Util::SDKUtils::GetSerialNumber();
    CountryCodeSetting setting{};
    // Locked units default to their locked country and all others to US; the setting's other
    // fields stay value-initialised.
    setting.country_code = IsImmutableCountry(serial, model) ? GetImmutableCountryCode(serial, model) : CountryCode::US;
    return setting;
}

void GlobalSubject::Validate(const CountryCodeSetting& setting) const
{
    const auto code = static_cast<unsigned>(setting.country_code);
    // A code is valid only if it lies within the enum range and is in the loaded list, so a code
    // missing from the list file cannot be set.
    if (code > kLastCountryCode || countryCodeList_.count(setting.country_code) == 0) {
        throw KEST::Wifi::InvalidArgument("invalid country code %d", static_cast<int>(code));
    }
    const std::string serial = KEST::Wifi::Util::SDKUtils::GetSerialNumber();
    const SupportedModel model = ptrGlobalData_->GetDefaultModel();
    // A serial lock allows only its own country, even when other countries are in the list.
    if (IsImmutableCountry(serial, model) && setting.country_code != GetImmutableCountryCode(serial, model)) {
        throw KEST::Wifi::InvalidArgument("invalid immutable country code %d", static_cast<int>(code));
    }
}

void GlobalSubject::LoadCountryCodeListFromFile()
{
    const Json::Value list = KEST::Wifi::Util::JsonUtil::LoadJsonFromFile(kCountryCodeListPath);
    if (!list.isArray()) {
        throw KEST::Wifi::RuntimeError("Invalid country code list: %s", kCountryCodeListPath);
    }
    // Each entry must be a two-text array [name, code]. A malformed entry or unknown code is
    // logged and skipped, and a repeated code keeps the later name. A file that is not an array
    // throws and stops construction.
    for (const Json::Value& pair : list) {
        std::string name;
        std::string codeText;
        try {
            if (!pair.isArray() || pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) {
                throw KEST::Wifi::RuntimeError("country entry is not a pair of texts");
            }
            name = pair[0].asString();
            codeText = pair[1].asString();
            const auto code = KEST::Wifi::Util::StringToEnum<CountryCode>(codeText);
            countryCodeList_[code] = name;
            syslog(LOG_DEBUG, "%s:%d Loaded country: [%s, %s]", KEST_SRC, __LINE__, codeText.c_str(), name.c_str());
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to load country: [%s, %s], %s", KEST_SRC, __LINE__, codeText.c_str(),
                   name.c_str(), e.what());
        }
    }
}

std::string GlobalSubject::CountryDisplayName(CountryCode code) const
{
    // A locked country missing from the factory list has no display name;
    // the lookup leaves the list as it is.
    const auto it = countryCodeList_.find(code);
    return it != countryCodeList_.end() ? it->second : std::string();
}

KEST::Wifi::CountryCodeCapability GlobalSubject::GetCountryCodeCapability() const
{
    KEST::Wifi::CountryCodeCapability capability{};
    const std::string serial = KEST::Wifi::Util::SDKUtils::GetSerialNumber();
    const SupportedModel model = ptrGlobalData_->GetDefaultModel();
    if (IsImmutableCountry(serial, model)) {
        const CountryCode code = GetImmutableCountryCode(serial, model);
        capability.is_immutable = true;
        // A locked unit offers only its locked country, with an empty name if the list lacks it.
        capability.countries[code] = CountryDisplayName(code);
    } else {
        capability.is_immutable = false;
        capability.countries = countryCodeList_;
    }
    return capability;
}

KEST::Wifi::CountryCodeCapability GlobalSubject::GetRemoteCountryCodeCapability(const std::string& serial,
                                                                                 SupportedModel model) const
{
    KEST::Wifi::CountryCodeCapability capability{};
    // For an unlocked remote unit, the country map stays empty rather than holding the full list.
    capability.is_immutable = false;
    if (IsImmutableCountry(serial, model)) {
        const CountryCode code = GetImmutableCountryCode(serial, model);
        capability.is_immutable = true;
        capability.countries[code] = CountryDisplayName(code);
    }
    return capability;
}

std::string GlobalSubject::GetCustomBoardDataSuffix() const
{
    const SupportedModel model = ptrGlobalData_->GetDefaultModel();
    const CountryCode country = ptrGlobalData_->GetCountryCodeSetting().country_code;
    // The suffix depends on both model and country, and an empty result means no custom board
    // data.
    switch (model) {
    case SupportedModel::HX1410BN: {
        // The radio helper is built on every call for this model, before the country checks, and
        // is used only for the DFS-domain fallback.
        KEST::Wifi::Util::Cfg80211Helper radio(InterfaceHelper::GetRadio(RadioFrequency::Band2_4GHz));
        if (country == CountryCode::SG || country == CountryCode::NZ || country == CountryCode::AU) {
            return "AU";
        }
        if (country == CountryCode::LK) {
            return "LK";
        }
        return radio.GetDFSDomain() == 2 ? "CE" : "";
    }
    case SupportedModel::HX3520BN:
        if (country == CountryCode::SG || country == CountryCode::NZ || country == CountryCode::AU) {
            return "AU";
        }
        if (country == CountryCode::LK) {
            return "LK";
        }
        if (country == CountryCode::CA) {
            return "IC";
        }
        return "";
    case SupportedModel::HX5730BQ:
    case SupportedModel::HX7840:
        switch (country) {
        case CountryCode::CA:
            return "IC";
        case CountryCode::AU:
            return "AU";
        case CountryCode::KR:
            return "KC";
        case CountryCode::GB:
            return "UKCA";
        default:
            return "";
        }
    default:
        return "";
    }
}

bool GlobalSubject::IsCustomBoardDataCountry() const
{
    return !GetCustomBoardDataSuffix().empty();
}

void GlobalSubject::SaveCustomBoardDataSuffixToFile() const
{
    try {
        const std::string suffix = GetCustomBoardDataSuffix();
        // An empty suffix deletes the file, and remove's result is ignored, so a missing file is
        // not treated as an error. Exceptions are logged and never passed to the caller.
        if (!suffix.empty()) {
            KEST::Wifi::Util::SaveFileContent(kCustomBoardDataSuffixPath, suffix);
        } else {
            std::remove(kCustomBoardDataSuffixPath);
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to save custom board suffix: %s", KEST_SRC, __LINE__, e.what());
    }
}

void GlobalSubject::UpdateCustomBoardDataSuffix()
{
    // Rewrites the suffix file from the current settings without changing them.
    SaveCustomBoardDataSuffixToFile();
}

}  // namespace KEST::Wifi::Daemon
