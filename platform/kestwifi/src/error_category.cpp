#include "kestwifi/error_category.hpp"

namespace KEST::Wifi {

const std::error_category& ErrorCategory::get() noexcept
{
    // Never destroyed: exceptions may still be formatted while static objects
    // of other libraries are torn down at exit.
    static const ErrorCategory* const instance = new ErrorCategory();
    return *instance;
}

const char* ErrorCategory::name() const noexcept
{
    return kName.data();
}

std::string ErrorCategory::message(int code) const
{
    if (code >= 0 && static_cast<std::size_t>(code) < kErrorTexts.size()) {
        return std::string(kErrorTexts[static_cast<std::size_t>(code)]);
    }
    return std::string(kUnknownText);
}

}  // namespace KEST::Wifi
