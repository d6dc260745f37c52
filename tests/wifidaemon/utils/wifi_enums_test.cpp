/*
 * Tests the name tables of the enumerations. For each type it checks every name in value order,
 * both conversion directions, exact-match lookup and the failure texts. Failures must be
 * RuntimeError with code 2, and their text names the type through its typeid name and the rejected
 * value. Compile-time checks pin the underlying types, which decide how failing values print.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "utils/wifi_enums.hpp"

namespace {

using namespace KEST::Wifi;
using namespace KEST::Wifi::Util;

// These fail at build time. The unsigned 16-bit type of CountryCode is why 65535 prints without a
// sign below.
static_assert(std::is_same_v<std::underlying_type_t<CountryCode>, std::uint16_t>);
static_assert(std::is_same_v<std::underlying_type_t<RadioFrequency>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<ScanType>, std::int32_t>);
static_assert(sizeof(MACFilterAction) == 4 && sizeof(LogLevel) == 4);

// Every name of E, checked against the expected spelling, from the smallest
// value upward, in both directions.
template <typename E>
void ExpectNames(int first_value, const std::vector<std::string>& names) {
    SCOPED_TRACE(typeid(E).name());
    ASSERT_EQ(kEnumNames<E>.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const E value = static_cast<E>(first_value + static_cast<int>(i));
        EXPECT_EQ(EnumToString(value), names[i]) << "value " << first_value + static_cast<int>(i);
        EXPECT_EQ(StringToEnum<E>(names[i]), value) << names[i];
    }
}

// type_info::name text is implementation-defined. The literal names below follow the Itanium C++
// ABI mangling.
template <typename E>
std::string MangledName() {
    return typeid(E).name();
}

// Returns what() of the expected RuntimeError, or an empty string after recording a failure. Other
// exception types propagate and fail the calling test.
template <typename E>
std::string ToNameFailure(E value) {
    try {
        (void)EnumToString(value);
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code().value(), 2);
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

template <typename E>
std::string FromNameFailure(const std::string& name) {
    try {
        (void)StringToEnum<E>(name);
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code().value(), 2);
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown for [" << name << "]";
    return {};
}

// Every RuntimeError what() ends with this suffix, the category message for code 2.
const std::string kRuntimeText = ": " + ErrorCategory::get().message(2);

}  // namespace

TEST(WifiEnumNames, EveryEnumerationHasItsFileNames) {
    ExpectNames<RadioFrequency>(-1, {"Error", "SmartConnect", "Band2_4GHz", "Band5GHz", "Band5GHz_1", "Band5GHz_2"});
    ExpectNames<SupportedModel>(-1, {"Error", "HX1410BN", "HX3520BN", "HX5730BQ", "HX7840"});
    ExpectNames<SecurityMode>(-1, {"Error", "Disabled", "OWE", "WEP", "PersonalWPA", "PersonalWPA2", "PersonalWPA3",
                                   "PersonalWPAMixed", "PersonalWPA2_3Mixed", "EnterpriseWPA", "EnterpriseWPA2",
                                   "EnterpriseWPA3", "EnterpriseWPAMixed"});
    ExpectNames<ChannelWidth>(-1, {"Error", "BandWidth20MHz", "BandWidth40MHz", "BandWidth20_40MHz",
                                   "BandWidth20_40_80MHz", "BandWidth20_40_80_160MHz", "BandWidth80_80MHz"});
    ExpectNames<WirelessMode>(-1, {"Error", "IEEE802_11N", "IEEE802_11B_G_N", "IEEE802_11N_AXG",
                                   "IEEE802_11B_G_N_AXG", "IEEE802_11AC", "IEEE802_11A_N_AC", "IEEE802_11AC_AX",
                                   "IEEE802_11A_N_AC_AX"});
    ExpectNames<TransmitPower>(-1, {"Error", "Low", "Medium", "High"});
    ExpectNames<NetworkType>(-1, {"Error", "Primary", "Guest", "Custom"});
    ExpectNames<ScheduleMode>(-1, {"Error", "ValidFor", "Customized"});
    ExpectNames<PasswordRotationMode>(-1, {"Error", "SpecifiedDate", "RegularRotate"});
    ExpectNames<PasswordRotationStrength>(-1, {"Error", "Low", "Medium", "High"});
    ExpectNames<PMFMode>(-1, {"Error", "Disabled", "Optional", "Required"});
    ExpectNames<Encryption>(-1, {"Error", "None", "TKIP", "AES", "TKIP_AES", "GCMP256"});
    ExpectNames<MACFilterAction>(-1, {"Error", "Allow", "Deny"});
    ExpectNames<ScanType>(-1, {"Error", "Stop", "Default", "BestAP"});
    // LogLevel has no -1 member: its Error is the most severe level, 0.
    ExpectNames<LogLevel>(0, {"Error", "Warning", "Information", "Debug"});
}

TEST(WifiEnumNames, EveryCountryCodeRoundTrips) {
    const std::vector<std::string> names = {
        "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AR", "AS", "AT", "AU", "AW", "AX",
        "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BL", "BM", "BN", "BO", "BR", "BS",
        "BT", "BY", "BZ", "CA", "CF", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CW",
        "CX", "CY", "CZ", "DE", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "ES", "ET", "FI",
        "FK", "FM", "FO", "FR", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GP", "GR",
        "GT", "GU", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN",
        "IQ", "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KH", "KN", "KR", "KW", "KY", "KZ",
        "LB", "LC", "LI", "LK", "LS", "LT", "LU", "LV", "MA", "MC", "MD", "ME", "MF", "MH",
        "MK", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY",
        "NA", "NC", "NF", "NG", "NI", "NL", "NO", "NP", "NU", "NZ", "OM", "PA", "PE", "PF",
        "PG", "PH", "PK", "PL", "PM", "PR", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU",
        "RW", "SA", "SE", "SG", "SH", "SI", "SJ", "SK", "SM", "SN", "SR", "ST", "SV", "SX",
        "TC", "TD", "TF", "TG", "TH", "TN", "TR", "TT", "TW", "TZ", "UA", "UG", "UM", "US",
        "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "ZA",
        "ZW", "MaxCountryCode",
    };
    // 198 names cover values 0 to 197, the last being MaxCountryCode. That puts US at 181.
    ASSERT_EQ(names.size(), 198u);
    ExpectNames<CountryCode>(0, names);
    EXPECT_EQ(StringToEnum<CountryCode>("US"), CountryCode::US);
    EXPECT_EQ(static_cast<int>(CountryCode::US), 181);
}

TEST(WifiEnumNames, ValueOutsideTheTableFailsWithTypeAndValue) {
    // RadioFrequency sits in the Util namespace, whereas CountryCode is mangled directly under
    // KEST::Wifi.
    EXPECT_EQ(MangledName<RadioFrequency>(), "N4KEST4Wifi4Util14RadioFrequencyE");
    // Each probe is one step outside its table: 5 is past Band5GHz_2 (4), -2 below Error, 3 past
    // High (2), -1 below LogLevel's Error (0), and 198 past MaxCountryCode (197).
    EXPECT_EQ(ToNameFailure(static_cast<RadioFrequency>(5)),
              "Failed to Convert enum class [N4KEST4Wifi4Util14RadioFrequencyE] to string: 5" + kRuntimeText);
    EXPECT_EQ(ToNameFailure(static_cast<RadioFrequency>(-2)),
              "Failed to Convert enum class [" + MangledName<RadioFrequency>() + "] to string: -2" + kRuntimeText);
    EXPECT_EQ(ToNameFailure(static_cast<TransmitPower>(3)),
              "Failed to Convert enum class [" + MangledName<TransmitPower>() + "] to string: 3" + kRuntimeText);
    EXPECT_EQ(ToNameFailure(static_cast<LogLevel>(-1)),
              "Failed to Convert enum class [" + MangledName<LogLevel>() + "] to string: -1" + kRuntimeText);
    EXPECT_EQ(ToNameFailure(static_cast<CountryCode>(198)),
              "Failed to Convert enum class [N4KEST4Wifi11CountryCodeE] to string: 198" + kRuntimeText);
    // The country code prints as its unsigned 16-bit value.
    EXPECT_EQ(ToNameFailure(static_cast<CountryCode>(65535)),
              "Failed to Convert enum class [N4KEST4Wifi11CountryCodeE] to string: 65535" + kRuntimeText);
}

TEST(WifiEnumNames, NameMatchIsExact) {
    const std::string type = MangledName<RadioFrequency>();
    // Case changes, padding, a prefix, the empty string and a numeric value all fail, so lookup
    // accepts only the exact spelling.
    for (const std::string& name : {std::string("band2_4GHz"), std::string("BAND2_4GHZ"), std::string("Band2_4GHz "),
                                    std::string(" Band2_4GHz"), std::string("Band2_4"), std::string(""),
                                    std::string("1")}) {
        EXPECT_EQ(FromNameFailure<RadioFrequency>(name),
                  "Failed to convert string to enum class [" + type + "]: " + name + kRuntimeText);
    }
    // A name followed by an embedded NUL is not the name.
    EXPECT_FALSE(EnumFromName<RadioFrequency>(std::string("Band2_4GHz\0x", 12)).has_value());
    EXPECT_EQ(FromNameFailure<CountryCode>("us"),
              "Failed to convert string to enum class [N4KEST4Wifi11CountryCodeE]: us" + kRuntimeText);
}

// Error and MaxCountryCode are ordinary table entries: -1 for most types, 0 for LogLevel and 197
// for CountryCode.
TEST(WifiEnumNames, ErrorMemberConverts) {
    EXPECT_EQ(StringToEnum<RadioFrequency>("Error"), RadioFrequency::Error);
    EXPECT_EQ(static_cast<int>(StringToEnum<SecurityMode>("Error")), -1);
    EXPECT_EQ(static_cast<int>(StringToEnum<LogLevel>("Error")), 0);
    EXPECT_EQ(EnumToString(CountryCode::MaxCountryCode), "MaxCountryCode");
    EXPECT_EQ(StringToEnum<CountryCode>("MaxCountryCode"), static_cast<CountryCode>(197));
}

TEST(WifiEnumNames, ExportedToStringOfBandAndModel) {
    EXPECT_EQ(EnumUtil::ToString(RadioFrequency::Band5GHz_1), "Band5GHz_1");
    EXPECT_EQ(EnumUtil::ToString(RadioFrequency::SmartConnect), "SmartConnect");
    EXPECT_EQ(EnumUtil::ToString(SupportedModel::HX7840), "HX7840");
    EXPECT_EQ(EnumUtil::ToString(SupportedModel::Error), "Error");
    // SupportedModel runs from -1 to 3, so 4 is one past its last name; 100 lies far outside
    // RadioFrequency.
    EXPECT_THROW(EnumUtil::ToString(static_cast<SupportedModel>(4)), RuntimeError);
    EXPECT_THROW(EnumUtil::ToString(static_cast<RadioFrequency>(100)), RuntimeError);
}
