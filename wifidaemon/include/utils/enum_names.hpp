#pragma once

// Names of the Wi-Fi enumerations: the enumerator names are the strings of
// the JSON files. Each enumeration that has names specialises EnumNameTable
// right beside its declaration, with its lowest value and the names of every
// value from there on, in ascending order.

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
struct EnumNameTable;  // specialised beside each enumeration that has names

namespace Detail {

template <typename E>
constexpr bool NamesAreUnique()
{
    const auto& names = EnumNameTable<E>::kNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) {
            return false;
        }
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            if (names[i] == names[j]) {
                return false;
            }
        }
    }
    return true;
}

template <typename E>
constexpr const auto& CheckedNames()
{
    static_assert(std::is_enum_v<E>);
    static_assert(NamesAreUnique<E>(), "enumerator names must be non-empty and unique");
    return EnumNameTable<E>::kNames;
}

}  // namespace Detail

// The names of E in ascending value order; entry i is the name of value kMin + i.
template <typename E>
inline constexpr const auto& kEnumNames = Detail::CheckedNames<E>();

// The name of a value, or empty when the value lies outside the table.
template <typename E>
constexpr std::string_view EnumName(E value) noexcept
{
    const std::int64_t index = static_cast<std::int64_t>(value) - EnumNameTable<E>::kMin;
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
            return static_cast<E>(EnumNameTable<E>::kMin + static_cast<std::int64_t>(i));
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
