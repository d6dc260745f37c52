#pragma once

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestdbus/dbus_error.hpp"
#include "kestwifi/error_category.hpp"

namespace KEST::Wifi {

namespace Detail {

// What a printf argument becomes: enumerations travel as their integer value
// (printed with "%d"), std::string as its C string, everything else as is.
template <typename T>
constexpr decltype(auto) PrintfArg(const T& value)
{
    if constexpr (std::is_enum_v<T>) {
        return +static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value.c_str();
    } else {
        return (value);
    }
}

// Length of the formatted text, or a negative value when the C library
// cannot format it.
template <typename... Args>
int MeasureFormat(const char* format, const Args&... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return std::snprintf(nullptr, 0, format, PrintfArg(args)...);
#pragma GCC diagnostic pop
}

// Formats into a buffer of exactly the measured size: no length limit.
template <typename... Args>
std::string FormatMeasured(int length, const char* format, const Args&... args)
{
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(buffer.data(), buffer.size(), format, PrintfArg(args)...);
#pragma GCC diagnostic pop
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

inline constexpr const char* kFormatFailedMessage = "Error but failed to format string";

// Message of an exception: the format text itself when there are no
// arguments (a '%' stays literal), otherwise the printf expansion; a format
// that cannot be expanded gives kFormatFailedMessage instead of failing.
template <typename... Args>
std::string ExceptionMessage(const char* format, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return std::string(format);
    } else {
        const int length = MeasureFormat(format, args...);
        if (length < 0) {
            return kFormatFailedMessage;
        }
        return FormatMeasured(length, format, args...);
    }
}

}  // namespace Detail

// Base of the Wi-Fi daemon's errors; never thrown itself. An exception is a
// plain std::system_error: code() is the class's code in the Wi-Fi category,
// what() is the formatted message, ": " and the category's text for the code.
class WifiException : public kest::dbus::DbusError {
public:
    WifiException(const WifiException&) = default;
    WifiException& operator=(const WifiException&) = default;
    ~WifiException() override;

protected:
    WifiException(int code, const std::string& message)
        : kest::dbus::DbusError(code, ErrorCategory::get(), message)
    {
    }
};

#define KEST_WIFI_EXCEPTION_CLASS(Name, Code)                                                    \
    class Name : public WifiException {                                                          \
    public:                                                                                      \
        static constexpr int kCode = Code;                                                       \
        template <typename... Args>                                                              \
        explicit Name(const char* format, const Args&... args)                                   \
            : WifiException(kCode, Detail::ExceptionMessage(format, args...))                    \
        {                                                                                        \
        }                                                                                        \
        template <typename... Args>                                                              \
        explicit Name(const std::string& format, const Args&... args)                            \
            : Name(format.c_str(), args...)                                                      \
        {                                                                                        \
        }                                                                                        \
        Name(const Name&) = default;                                                             \
        Name& operator=(const Name&) = default;                                                  \
        ~Name() override;                                                                        \
    }

// An argument or a stored value is not acceptable.
KEST_WIFI_EXCEPTION_CLASS(InvalidArgument, 1);
// An operation failed at run time (files, outside tools, formatting).
KEST_WIFI_EXCEPTION_CLASS(RuntimeError, 2);
// A count limit is reached.
KEST_WIFI_EXCEPTION_CLASS(LimitExceeded, 4);
// A value is outside its table or range.
KEST_WIFI_EXCEPTION_CLASS(RangeOutOfBound, 5);
// An internal state that should not happen.
KEST_WIFI_EXCEPTION_CLASS(LogicError, 7);

#undef KEST_WIFI_EXCEPTION_CLASS

// A change that was kept (saved) although some of its access points could
// not be started: a RuntimeError to its caller, and still a change to those
// who listen for one.
class AccessPointsNotStarted : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

namespace Util {

// printf-style formatting into a new string, without a length limit. Throws
// RuntimeError "Error during formatting." when the C library cannot format.
template <typename... Args>
std::string StringFormat(const std::string& format, const Args&... args)
{
    const int length = Detail::MeasureFormat(format.c_str(), args...);
    if (length < 0) {
        throw RuntimeError("Error during formatting.");
    }
    return Detail::FormatMeasured(length, format.c_str(), args...);
}

}  // namespace Util

}  // namespace KEST::Wifi
