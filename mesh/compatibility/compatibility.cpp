/*
 * Decides whether two mesh nodes can work together by model, by Wi-Fi country settings and by
 * firmware version. The model and version checks compare only their two arguments. The region
 * check also asks the Wi-Fi client for the local country setting and capability, and asks the mesh
 * Wi-Fi client for the remote node's capability.
 */
#include "kestmesh/compatibility/compatibility.hpp"

#include <syslog.h>

#include "kest/src_path.hpp"
#include "kestmesh/data/model.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestwificlient/wifi_client.hpp"

namespace KEST::MESH::SDK::Compatibility {

namespace {

constexpr const char* kHX1410BN = "kestrova_ipq806x_hx1410bn";
constexpr const char* kHX3520BN = "kestrova_dakota_hx3520bn";
constexpr const char* kHX5730BQ = "kestrova_cypress_hx5730bq";
constexpr const char* kHX7840 = "kestrova_hawkeye_hx7840";

}  // namespace

bool ModelCompatibility::IsCompatible(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION, "Empty unique as argument");
    }
    // None of these checks is symmetric. Any model pairs with itself, and any first model pairs
    // with an HX3520bn second. For example, (HX5730bq, HX7840) gives true, but (HX7840, HX5730bq)
    // gives false.
    if (first == second) return true;
    if (second == kHX3520BN) return true;
    if (first == kHX5730BQ && (second == kHX7840 || second == kHX1410BN)) return true;
    if (first == kHX7840 && second == kHX1410BN) return true;
    return false;
}

bool WifiCompatibility::IsRegionCompatibleWithLocal(const std::string& remoteSerial, const std::string& remoteUnique) {
    KEST::Wifi::Util::SupportedModel remoteModel{};
    try {
        // An unknown remote unique ends the check as incompatible rather than throwing to the
        // caller.
        remoteModel = Model::ModelUniqueToWifiModelEnum(remoteUnique);
    } catch (const Model::ModelNotRecognizedException&) {
        syslog(LOG_WARNING, "%s:%d Received unrecognized remote unique [%s], return false on Wifi compatibility",
               KEST_SRC, __LINE__, remoteUnique.c_str());
        return false;
    }

    const KEST::Wifi::CountryCodeSetting localSetting = KEST::Wifi::WifiClientFactory::GetInstance()->GetCountryCodeSetting();
    const KEST::Wifi::CountryCodeCapability localCapability =
        KEST::Wifi::WifiClientFactory::GetInstance()->GetCountryCodeCapability();
    const KEST::Wifi::CountryCodeCapability remoteCapability =
        KEST::Wifi::WifiClientFactoryForMesh::GetInstance()->GetRemoteCountryCodeCapability(remoteSerial, remoteModel);

    // A remote node that is not region-locked can take any country, so the local settings do not
    // matter.
    if (!remoteCapability.is_immutable) return true;

    if (!localCapability.is_immutable) {
        if (remoteCapability.countries.empty()) {
            syslog(LOG_WARNING, "%s:%d Remote country code capability is empty for %s, this should not happened",
                   KEST_SRC, __LINE__, remoteSerial.c_str());
            return false;
        }
        // The local node can still change its country, so only its current country code must be in
        // the remote list.
        return remoteCapability.countries.count(localSetting.country_code) > 0;
    }

    // Both locked: the local countries must open the remote list, in order.
    auto remote = remoteCapability.countries.begin();
    // Each local entry must equal the remote entry at the same position, key and value. For
    // example, local {A, B} against remote {A, B, C} passes, but local {B} against remote {A, B}
    // fails. An empty local list passes.
    for (const auto& local : localCapability.countries) {
        if (remote == remoteCapability.countries.end()) return false;
        if (remote->first != local.first || remote->second != local.second) return false;
        ++remote;
    }
    return true;
}

// True when the first version is newer than or equal to the second, so swapping the arguments can
// change the answer.
bool VersionCompatibility::IsCompatible(const VersionInfo& a, const VersionInfo& b) { return a.version >= b.version; }

}  // namespace KEST::MESH::SDK::Compatibility
