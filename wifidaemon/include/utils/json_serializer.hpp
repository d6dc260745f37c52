#pragma once
// JSON form of the Wi-Fi records: the layout of every configuration file
// under /usr/kest/etc/wifi/.
//
// Serialize writes a record as a JSON object keyed by its field names;
// Deserialize reads one back and throws on a value of the wrong shape, a
// missing or mistyped key or an unknown enumerator name. Sequences inside
// records are written inline; a file holding a list is a JSON array of the
// elements' Serialize results, built by its saver.
//
// Failure texts never quote the document: several of these files hold
// passwords, so a value of the wrong kind is described by its type and size.
#include <string>
#include <type_traits>
#include <vector>

#include <json/value.h>

#include "global/global_data.hpp"
#include "records/records.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

namespace IMPL {

template <typename T>
struct IsContainer : std::false_type {};

template <typename E, typename A>
struct IsContainer<std::vector<E, A>> : std::true_type {};

// "object value of size 3": what a failure text may say about a JSON value.
std::string DescribeValue(const Json::Value& value);

}  // namespace IMPL

class JsonSerializer {
public:
    template <typename T>
        requires(!IMPL::IsContainer<T>::value)
    static Json::Value Serialize(const T& value);

    template <typename T>
        requires(!IMPL::IsContainer<T>::value)
    static T Deserialize(const Json::Value& value);

    // A JSON array, each element read in order; the first failure ends the read.
    template <typename T>
        requires(IMPL::IsContainer<T>::value)
    static T Deserialize(const Json::Value& value) {
        if (!value.isArray()) {
            throw RuntimeError("Invalid Json value in Deserialize: %s", IMPL::DescribeValue(value).c_str());
        }
        T result;
        result.reserve(value.size());
        for (const auto& element : value) {
            result.push_back(Deserialize<typename T::value_type>(element));
        }
        return result;
    }
};

// Records with both directions.
#define KEST_JSON_BOTH(Type)                                               \
    template <>                                                            \
    Json::Value JsonSerializer::Serialize<Type>(const Type& value);        \
    template <>                                                            \
    Type JsonSerializer::Deserialize<Type>(const Json::Value& value);

KEST_JSON_BOTH(std::string)
KEST_JSON_BOTH(NetworkSetting)
KEST_JSON_BOTH(FeatureSetting)
KEST_JSON_BOTH(Security)
KEST_JSON_BOTH(Schedule)
KEST_JSON_BOTH(MACFilter)
KEST_JSON_BOTH(PasswordRotation)
KEST_JSON_BOTH(AdvancedOption)
KEST_JSON_BOTH(RadioSetting)
KEST_JSON_BOTH(StationSetting)
KEST_JSON_BOTH(BackhaulSetting)
KEST_JSON_BOTH(BackhaulSTASetting)
KEST_JSON_BOTH(MACFilterDevice)
KEST_JSON_BOTH(MACFilterProfile)
KEST_JSON_BOTH(MACFilterGlobal)
KEST_JSON_BOTH(MiscSetting)
KEST_JSON_BOTH(WPSSetting)
KEST_JSON_BOTH(MeshInfo)
KEST_JSON_BOTH(GlobalData)
KEST_JSON_BOTH(DeviceInfo)
#undef KEST_JSON_BOTH

// Status records: written only.
template <>
Json::Value JsonSerializer::Serialize<RadioStatus>(const RadioStatus& value);
template <>
Json::Value JsonSerializer::Serialize<RadioStatusSimple>(const RadioStatusSimple& value);
template <>
Json::Value JsonSerializer::Serialize<StationStatus>(const StationStatus& value);
template <>
Json::Value JsonSerializer::Serialize<BackhaulSTAStatus>(const BackhaulSTAStatus& value);
template <>
Json::Value JsonSerializer::Serialize<ScanResult>(const ScanResult& value);

}  // namespace KEST::Wifi::Daemon
