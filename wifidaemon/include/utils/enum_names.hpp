#pragma once

// Names of the Wi-Fi enumerations, taken from their declarations at compile
// time: the enumerator names are the strings of the JSON files, so they are
// written exactly once, in the enum itself.
//
// An enumeration takes part by specialising EnumRange with its first and last
// enumerator; every value in between must have an enumerator (checked at
// compile time), and the value after the last must not.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Util {

template <typename E>
struct EnumRange;  // specialised beside each enumeration that has names

template <auto First, auto Last>
struct EnumRangeOf {
    static_assert(std::is_enum_v<decltype(First)> && std::is_same_v<decltype(First), decltype(Last)>);
    using Enum = decltype(First);
    static constexpr std::int64_t kMin = static_cast<std::int64_t>(First);
    static constexpr std::int64_t kMax = static_cast<std::int64_t>(Last);
};

namespace Detail {

template <auto V>
constexpr auto PrettyName()
{
    // "... [with auto V = KEST::Wifi::Util::RadioFrequency::Band2_4GHz]" (g++)
    // "... [V = KEST::Wifi::Util::RadioFrequency::Band2_4GHz]" (clang);
    // a value without an enumerator shows as "(KEST::...::RadioFrequency)5".
    return std::string_view(__PRETTY_FUNCTION__);
}

constexpr bool IsIdentifierChar(char c, bool first)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (!first && c >= '0' && c <= '9');
}

// The enumerator name in a PrettyName() text, or empty when the value has none.
constexpr std::string_view EnumeratorFromPretty(std::string_view pretty)
{
    const std::size_t close = pretty.rfind(']');
    if (close == std::string_view::npos) {
        return {};
    }
    pretty = pretty.substr(0, close);
    const std::size_t sep = pretty.find_last_of(": ");
    if (sep == std::string_view::npos) {
        return {};
    }
    const std::string_view name = pretty.substr(sep + 1);
    if (name.empty()) {
        return {};
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!IsIdentifierChar(name[i], i == 0)) {
            return {};
        }
    }
    return name;
}

template <typename E, std::int64_t Value>
constexpr std::string_view EnumeratorName()
{
    return EnumeratorFromPretty(PrettyName<static_cast<E>(Value)>());
}

template <typename E, std::size_t... I>
constexpr auto MakeNameTable(std::index_sequence<I...>)
{
    return std::array<std::string_view, sizeof...(I)>{EnumeratorName<E, EnumRange<E>::kMin + std::int64_t(I)>()...};
}

template <std::size_t N>
constexpr bool AllNamed(const std::array<std::string_view, N>& table)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].empty()) {
            return false;
        }
    }
    return true;
}

template <typename E>
constexpr auto BuildNameTable()
{
    static_assert(std::is_same_v<typename EnumRange<E>::Enum, E>, "EnumRange<E> must describe E");
    constexpr std::size_t count = static_cast<std::size_t>(EnumRange<E>::kMax - EnumRange<E>::kMin + 1);
    constexpr auto table = MakeNameTable<E>(std::make_index_sequence<count>{});
    static_assert(AllNamed(table), "every value of an enumeration's range needs an enumerator");
    static_assert(EnumeratorName<E, EnumRange<E>::kMax + 1>().empty(),
                  "an enumerator lies past the declared range: extend EnumRange");
    return table;
}

}  // namespace Detail

// The names of E in ascending value order; entry i is the name of value kMin + i.
template <typename E>
inline constexpr auto kEnumNames = Detail::BuildNameTable<E>();

// The name of a value, or empty when the value lies outside the table.
template <typename E>
constexpr std::string_view EnumName(E value) noexcept
{
    const std::int64_t index = static_cast<std::int64_t>(value) - EnumRange<E>::kMin;
    if (index < 0 || index >= static_cast<std::int64_t>(kEnumNames<E>.size())) {
        return {};
    }
    return kEnumNames<E>[static_cast<std::size_t>(index)];
}

// The value whose name equals `name` exactly (same length, same bytes).
template <typename E>
constexpr std::optional<E> EnumFromName(std::string_view name) noexcept
{
    for (std::size_t i = 0; i < kEnumNames<E>.size(); ++i) {
        if (kEnumNames<E>[i] == name) {
            return static_cast<E>(EnumRange<E>::kMin + static_cast<std::int64_t>(i));
        }
    }
    return std::nullopt;
}

// Value to name; throws RuntimeError "Failed to Convert enum class [<mangled
// type name>] to string: <value>" for a value without a name.
template <typename E>
std::string EnumToString(E value)
{
    const std::string_view name = EnumName(value);
    if (name.empty()) {
        throw RuntimeError("Failed to Convert enum class [%s] to string: %d", typeid(E).name(),
                           static_cast<int>(static_cast<std::underlying_type_t<E>>(value)));
    }
    return std::string(name);
}

// Name to value; throws RuntimeError "Failed to convert string to enum class
// [<mangled type name>]: <name>" for a name not in the table.
template <typename E>
E StringToEnum(const std::string& name)
{
    if (const std::optional<E> value = EnumFromName<E>(name)) {
        return *value;
    }
    throw RuntimeError("Failed to convert string to enum class [%s]: %s", typeid(E).name(), name.c_str());
}

}  // namespace KEST::Wifi::Util
