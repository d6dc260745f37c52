/*
 * Gives EnumUtil string conversion for radio bands and models by passing each to EnumToString.
 */
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Util {

std::string EnumUtil::ToString(RadioFrequency value)
{
    return EnumToString(value);
}

std::string EnumUtil::ToString(SupportedModel value)
{
    return EnumToString(value);
}

}  // namespace KEST::Wifi::Util
