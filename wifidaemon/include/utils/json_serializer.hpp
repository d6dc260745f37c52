#pragma once
// JSON form of the Wi-Fi records: the layout of every configuration file
// under /usr/kest/etc/wifi/.
//
// Serialize writes a record as a JSON object keyed by its description's keys;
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

// Every record whose description (records/record_fields.hpp) has a JSON form
// is written and read by walking that description; the list of them is kept
// beside the walker, in json_serializer.cpp. Two values have forms of their
// own: a plain string, and GlobalData, a class reached through its accessors.
template <>
Json::Value JsonSerializer::Serialize<std::string>(const std::string& value);
template <>
std::string JsonSerializer::Deserialize<std::string>(const Json::Value& value);
template <>
Json::Value JsonSerializer::Serialize<GlobalData>(const GlobalData& value);
template <>
GlobalData JsonSerializer::Deserialize<GlobalData>(const Json::Value& value);

}  // namespace KEST::Wifi::Daemon
