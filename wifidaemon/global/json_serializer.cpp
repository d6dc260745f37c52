/*
 * Converts the daemon's records to and from jsoncpp values. A record's compile-time description
 * supplies rows, each with a key, a member accessor and flags. Serialize writes each row's member
 * through ToJson. Deserialize demands a JSON object and assigns each row from FromJson, reading
 * rows flagged kReadFirst before the rest. The explicit instantiations fix which records other
 * modules can write and read, while GlobalData is mapped by hand through its accessors and
 * setters.
 */
#include "utils/json_serializer.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "kestwifi/json_util.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

using Util::JsonUtil;

namespace IMPL {

// For example, a three-element array gives "array value of size 3"; jsoncpp reports size 0 for
// null and for scalars.
std::string DescribeValue(const Json::Value& value) {
    const char* type = "unknown";
    switch (value.type()) {
        case Json::nullValue: type = "null"; break;
        case Json::intValue: type = "int"; break;
        case Json::uintValue: type = "uint"; break;
        case Json::realValue: type = "real"; break;
        case Json::stringValue: type = "string"; break;
        case Json::booleanValue: type = "bool"; break;
        case Json::arrayValue: type = "array"; break;
        case Json::objectValue: type = "object"; break;
    }
    return std::string(type) + " value of size " + std::to_string(value.size());
}

}  // namespace IMPL

namespace {

// Matches a std::set with any comparator and allocator, so sets of enumerations become arrays of
// names.
template <typename T>
struct IsSet : std::false_type {};

template <typename E, typename C, typename A>
struct IsSet<std::set<E, C, A>> : std::true_type {};

// Depends on M, so the static_assert below fires only when a reader is instantiated for an
// unhandled type.
template <typename T>
inline constexpr bool kAlwaysFalse = false;

// One member's JSON value. Enumerations are written by name, a set of them as
// an array of names. A 16-bit number fits a signed int and is written as one
// unless its row says kJsonUnsigned; wider numbers keep their signedness.
template <unsigned Flags = kNoFlag, typename M>
Json::Value ToJson(const M& value) {
    if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::string> || std::is_same_v<M, double>) {
        return Json::Value(value);
    } else if constexpr (std::is_same_v<M, int32_t> || (std::is_same_v<M, uint16_t> && (Flags & kJsonUnsigned) == 0)) {
        // A uint16_t of 8080 becomes an intValue 8080 here, or a uintValue under kJsonUnsigned;
        // the JSON text is the same, and only the jsoncpp type differs.
        return Json::Value(static_cast<Json::Int>(value));
    } else if constexpr (std::is_same_v<M, uint16_t> || std::is_same_v<M, uint32_t>) {
        return Json::Value(static_cast<Json::UInt>(value));
    } else if constexpr (std::is_same_v<M, uint64_t>) {
        return Json::Value(static_cast<Json::UInt64>(value));
    } else if constexpr (std::is_enum_v<M>) {
        return Json::Value(Util::EnumToString(value));
    } else if constexpr (std::is_same_v<M, Util::MACAddress>) {
        return Json::Value(value.ToString());
    } else if constexpr (IsSet<M>::value || IMPL::IsContainer<M>::value) {
        // Elements are converted with the default flags, so a row's flags never reach them.
        Json::Value array(Json::arrayValue);
        for (const auto& element : value) {
            array.append(ToJson(element));
        }
        return array;
    } else {
        // Any other type is taken as a nested described record.
        return JsonSerializer::Serialize(value);
    }
}

// One member read from its key; throws as JsonUtil's getters do.
template <typename M>
M FromJson(const Json::Value& object, const char* key, unsigned flags) {
    if constexpr (std::is_same_v<M, bool>) {
        // With kMissingIsTrue set, GetBool is handed true as its fallback value.
        if ((flags & kMissingIsTrue) != 0) {
            return JsonUtil::GetBool(object, key, true);
        }
        return JsonUtil::GetBool(object, key);
    } else if constexpr (std::is_same_v<M, std::string>) {
        return JsonUtil::GetString(object, key);
    } else if constexpr (std::is_same_v<M, int32_t>) {
        return JsonUtil::GetInt(object, key);
    } else if constexpr (std::is_same_v<M, uint16_t>) {
        // The cast keeps the value modulo 65536, so a stored 70000 reads back as 4464.
        return static_cast<uint16_t>(JsonUtil::GetUInt(object, key));
    } else if constexpr (std::is_same_v<M, uint32_t>) {
        return JsonUtil::GetUInt(object, key);
    } else if constexpr (std::is_same_v<M, uint64_t>) {
        return JsonUtil::GetUInt64(object, key);
    } else if constexpr (std::is_enum_v<M>) {
        return Util::StringToEnum<M>(JsonUtil::GetString(object, key));
    } else if constexpr (std::is_same_v<M, Util::MACAddress>) {
        return Util::MACAddress(JsonUtil::GetString(object, key));
    } else if constexpr (IsSet<M>::value) {
        M result;
        for (const auto& element : JsonUtil::GetArray(object, key)) {
            // Each element is read as a string and parsed into the enumeration; repeated names
            // collapse into one entry.
            result.insert(Util::StringToEnum<typename M::value_type>(element.asString()));
        }
        return result;
    } else if constexpr (IMPL::IsContainer<M>::value) {
        return JsonSerializer::Deserialize<M>(JsonUtil::GetArray(object, key));
    } else if constexpr (DescribedRecord<M>) {
        return JsonSerializer::Deserialize<M>(JsonUtil::GetObject(object, key));
    } else {
        static_assert(kAlwaysFalse<M>, "no JSON reader for this member type");
    }
}

// Rows flagged kNotInJson are never written, and Deserialize leaves their members at the default
// of the constructed record.
template <typename Row>
inline constexpr bool kInJson = (kRowFlags<Row> & kNotInJson) == 0;

}  // namespace

// std::string

template <>
Json::Value JsonSerializer::Serialize<std::string>(const std::string& value) {
    return Json::Value(value);
}

template <>
std::string JsonSerializer::Deserialize<std::string>(const Json::Value& value) {
    return value.asString();
}

// Described records

template <typename T>
    requires(!IMPL::IsContainer<T>::value)
Json::Value JsonSerializer::Serialize(const T& value) {
    static_assert(HasForm<T>(kFormJson), "the record's description has no JSON form");
    Json::Value json(Json::objectValue);
    // The if constexpr drops non-JSON rows at compile time, so their member types need no ToJson
    // branch.
    ForEachRow(DescriptionOf<T>(), [&](const auto& row) {
        if constexpr (kInJson<decltype(row)>) {
            json[row.key] = ToJson<kRowFlags<decltype(row)>>(row.Of(value));
        }
    });
    return json;
}

template <typename T>
    requires(!IMPL::IsContainer<T>::value)
T JsonSerializer::Deserialize(const Json::Value& json) {
    static_assert(HasForm<T>(kFormJson), "the record's description has no JSON form");
    constexpr auto description = DescriptionOf<T>();
    if (!json.isObject()) {
        // A non-object fails before any member is read, and the message names the record from its
        // description.
        throw RuntimeError("Failed to deserialize to %s.", description.name);
    }
    // The record is default-constructed first, and each row that is read overwrites its member.
    T value;
    auto read = [&](const auto& row) {
        using Member = typename std::decay_t<decltype(row)>::Member;
        row.Of(value) = FromJson<Member>(json, row.key, kRowFlags<decltype(row)>);
    };
    // Two passes ensure every kReadFirst row is assigned before any other row; within a pass, rows
    // go in description order.
    ForEachRow(description, [&](const auto& row) {
        if constexpr (kInJson<decltype(row)> && (kRowFlags<decltype(row)> & kReadFirst) != 0) read(row);
    });
    ForEachRow(description, [&](const auto& row) {
        if constexpr (kInJson<decltype(row)> && (kRowFlags<decltype(row)> & kReadFirst) == 0) read(row);
    });
    return value;
}

// The records with a JSON form: stored ones both ways, status reports written
// only.
#define KEST_JSON_WRITTEN(Type) template Json::Value JsonSerializer::Serialize<Type>(const Type&);
// The definitions live only in this file, so a record missing from these lists stays undefined for
// other modules and fails at link time.
#define KEST_JSON_STORED(Type) \
    KEST_JSON_WRITTEN(Type)    \
    template Type JsonSerializer::Deserialize<Type>(const Json::Value&);

// Records from here through DeviceInfo go both ways; the status records after them are only
// written.
KEST_JSON_STORED(Security)
KEST_JSON_STORED(Schedule)
KEST_JSON_STORED(MACFilter)
KEST_JSON_STORED(PasswordRotation)
KEST_JSON_STORED(AdvancedOption)
KEST_JSON_STORED(FeatureSetting)
KEST_JSON_STORED(NetworkSetting)
KEST_JSON_STORED(RadioSetting)
KEST_JSON_STORED(StationSetting)
KEST_JSON_STORED(BackhaulSetting)
KEST_JSON_STORED(BackhaulSTASetting)
KEST_JSON_STORED(MACFilterDevice)
KEST_JSON_STORED(MACFilterProfile)
KEST_JSON_STORED(MACFilterGlobal)
KEST_JSON_STORED(MiscSetting)
KEST_JSON_STORED(WPSSetting)
KEST_JSON_STORED(MeshInfo)
KEST_JSON_STORED(DeviceInfo)
KEST_JSON_WRITTEN(RadioStatusSimple)
KEST_JSON_WRITTEN(RadioStatus)
KEST_JSON_WRITTEN(StationStatus)
KEST_JSON_WRITTEN(BackhaulSTAStatus)
KEST_JSON_WRITTEN(ScanResult)

#undef KEST_JSON_STORED
#undef KEST_JSON_WRITTEN

// Global data: a class, reached through its accessors.

template <>
Json::Value JsonSerializer::Serialize<GlobalData>(const GlobalData& value) {
    Json::Value json(Json::objectValue);
    json["log_level"] = ToJson(value.GetLogLevel());
    // Only the country_code member of the country setting is written.
    json["country_code"] = ToJson(value.GetCountryCodeSetting().country_code);
    json["default_model"] = ToJson(value.GetDefaultModel());
    json["mesh_info"] = Serialize(value.GetMeshInfo());
    json["is_backhaul_swapped"] = value.IsBackhaulSwapped();
    return json;
}

template <>
GlobalData JsonSerializer::Deserialize<GlobalData>(const Json::Value& json) {
    // A getter's exception leaves this function at the first key it rejects, and no GlobalData is
    // returned.
    if (!json.isObject()) {
        throw RuntimeError("Failed to deserialize to log level.");
    }
    GlobalData value;
    value.SetLogLevel(FromJson<Util::LogLevel>(json, "log_level", kNoFlag));
    // The setting is rebuilt from the country code alone, matching what Serialize writes.
    value.SetCountryCodeSetting(CountryCodeSetting{FromJson<CountryCode>(json, "country_code", kNoFlag)});
    value.SetDefaultModel(FromJson<Util::SupportedModel>(json, "default_model", kNoFlag));
    value.SetMeshInfo(FromJson<MeshInfo>(json, "mesh_info", kNoFlag));
    value.SetBackhaulSwapped(JsonUtil::GetBool(json, "is_backhaul_swapped"));
    return value;
}

}  // namespace KEST::Wifi::Daemon
