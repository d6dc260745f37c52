#pragma once

#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace KEST::Wifi {

// The error category of every Wi-Fi error (the daemon's exception family and
// the D-Bus error codes 1000 + code built from it).
//
// name():        "kestwifi"
// message(code): the text of kErrorTexts at that code, for codes 0 to 7;
//                "Unknown wifi error" for every other code.
// Codes 3 and 6 are reserved: no exception class uses them.
class ErrorCategory final : public std::error_category {
public:
    static constexpr std::string_view kName = "kestwifi";
    static constexpr std::array<std::string_view, 8> kErrorTexts = {
        "Success",                // 0
        "Invalid argument",       // 1 InvalidArgument
        "Runtime error",          // 2 RuntimeError
        "Reserved error",         // 3 (unused)
        "Limit exceeded",         // 4 LimitExceeded
        "Value out of range",     // 5 RangeOutOfBound
        "Reserved error",         // 6 (unused)
        "Logic error",            // 7 LogicError
    };
    static constexpr std::string_view kUnknownText = "Unknown wifi error";

    // The one category object of the process; the same reference on every call.
    static const std::error_category& get() noexcept;

    const char* name() const noexcept override;
    std::string message(int code) const override;

private:
    ErrorCategory() = default;
};

}  // namespace KEST::Wifi
