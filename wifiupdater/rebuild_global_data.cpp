/*
 * Rebuilds the daemon's global data from older per-topic config files. It reads the connected
 * models, country code and backhaul band order, adds the device model and mesh role, saves the
 * serialized result to the global file, and then deletes the model and country files.
 */
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "config_updater.hpp"
#include "kestwifi/json_util.hpp"
#include "utils/country_code.hpp"
#include "utils/enum_names.hpp"
#include "utils/json_serializer.hpp"

namespace KEST::Wifi::Updater {

void ConfigUpdater::RebuildGlobalData() const
{
    using Util::JsonUtil;
    // Any missing file throws before anything is read or written.
    for (const char* path : {Paths::kModelJson, Paths::kCountryJson, Paths::kBackhaulJson}) {
        if (!IsPresent(path)) {
            throw std::runtime_error("some old config files are not existed.");
        }
    }

    std::set<Util::SupportedModel> models;
    for (const Json::Value& element : JsonUtil::GetArray(JsonUtil::LoadJsonFromFile(Paths::kModelJson),
                                                         "connected_models")) {
        // A model listed twice is stored once in the set.
        models.insert(Util::StringToEnum<Util::SupportedModel>(element.asString()));
    }

    const CountryCode country = Util::StringToEnum<CountryCode>(
        JsonUtil::GetString(JsonUtil::LoadJsonFromFile(Paths::kCountryJson), "country_code"));

    // The first 5 GHz half listed is the backhaul; the second half first means swapped.
    bool swapped = false;
    for (const Json::Value& element : JsonUtil::GetArray(JsonUtil::LoadJsonFromFile(Paths::kBackhaulJson),
                                                         "radio_frequencies")) {
        const std::string band = element.asString();
        if (band == "Band5GHz_1" || band == "Band5GHz_2") {
            // For a list of a non-5 GHz band, then Band5GHz_2, then Band5GHz_1, the first 5 GHz
            // entry is Band5GHz_2, so swapped becomes true; with no 5 GHz entry it stays false.
            swapped = band == "Band5GHz_2";
            break;
        }
    }

    Daemon::GlobalData global;
    global.SetLogLevel(Util::LogLevel::Information);
    global.SetDefaultModel(GetModel());
    MeshInfo mesh;
    mesh.connected_models = models;
    // Any role other than "re", including an empty one, counts as not a repeater.
    mesh.is_role_repeater = GetFileValue(Paths::kMeshRoleConf, "role") == "re";
    global.SetMeshInfo(mesh);
    global.SetCountryCodeSetting(CountryCodeSetting{country});
    global.SetBackhaulSwapped(swapped);

    JsonUtil::SaveJsonToFile(Paths::kGlobalJson, Daemon::JsonSerializer::Serialize(global));
    // The removals follow the save, and the backhaul file is never removed here.
    std::filesystem::remove(Paths::kModelJson);
    std::filesystem::remove(Paths::kCountryJson);
}

}  // namespace KEST::Wifi::Updater
