/*
 * Declares the regulatory-domain country enumeration on a 16-bit base and gives it names through
 * an EnumNameTable specialisation, so EnumName, EnumFromName, EnumToString and StringToEnum
 * convert it. With kMin 0, entry i of the table names value i, so the enum list and the name list
 * must stay in the same order. CheckedNames rejects an empty or repeated name at compile time.
 */
#pragma once

#include <cstdint>

#include "utils/enum_names.hpp"

namespace KEST::Wifi {

// Country of the radios' regulatory domain: the two-letter codes in
// alphabetical order (AD = 0 ... ZW = 196), then MaxCountryCode (197), which
// marks the end of the list and has a name of its own.
enum class CountryCode : std::uint16_t {
    // Only AD has an explicit value; each later enumerator is one more, so its value is its
    // position, e.g. AE is 1 and kNames[1] is "AE".
    AD = 0, AE, AF, AG, AI, AL, AM, AN, AR, AS, AT, AU, AW, AX,
    AZ, BA, BB, BD, BE, BF, BG, BH, BL, BM, BN, BO, BR, BS,
    BT, BY, BZ, CA, CF, CH, CI, CK, CL, CM, CN, CO, CR, CW,
    CX, CY, CZ, DE, DK, DM, DO, DZ, EC, EE, EG, ES, ET, FI,
    FK, FM, FO, FR, GB, GD, GE, GF, GG, GH, GI, GL, GP, GR,
    GT, GU, GY, HK, HM, HN, HR, HT, HU, ID, IE, IL, IM, IN,
    IQ, IS, IT, JE, JM, JO, JP, KE, KH, KN, KR, KW, KY, KZ,
    LB, LC, LI, LK, LS, LT, LU, LV, MA, MC, MD, ME, MF, MH,
    MK, MM, MN, MO, MP, MQ, MR, MS, MT, MU, MV, MW, MX, MY,
    NA, NC, NF, NG, NI, NL, NO, NP, NU, NZ, OM, PA, PE, PF,
    PG, PH, PK, PL, PM, PR, PT, PW, PY, QA, RE, RO, RS, RU,
    RW, SA, SE, SG, SH, SI, SJ, SK, SM, SN, SR, ST, SV, SX,
    TC, TD, TF, TG, TH, TN, TR, TT, TW, TZ, UA, UG, UM, US,
    UY, UZ, VA, VC, VE, VG, VI, VN, VU, WF, WS, YE, YT, ZA,
    ZW,
    // The last table entry names this value (197), so EnumToString returns "MaxCountryCode" rather
    // than throwing, while a cast value of 198 lies outside the table and throws.
    MaxCountryCode,
};

}  // namespace KEST::Wifi

namespace KEST::Wifi::Util {

template <>
struct EnumNameTable<CountryCode> {
    static constexpr std::int64_t kMin = 0;
    // The size must equal the enumerator count. A name left out leaves the last slot as an empty
    // string_view, which NamesAreUnique rejects, and an extra name does not compile.
    static constexpr std::array<std::string_view, 198> kNames{
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AR", "AS",
    "AT", "AU", "AW", "AX", "AZ", "BA", "BB", "BD", "BE", "BF",
    "BG", "BH", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BY",
    "BZ", "CA", "CF", "CH", "CI", "CK", "CL", "CM", "CN", "CO",
    "CR", "CW", "CX", "CY", "CZ", "DE", "DK", "DM", "DO", "DZ",
    "EC", "EE", "EG", "ES", "ET", "FI", "FK", "FM", "FO", "FR",
    "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GP", "GR",
    "GT", "GU", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID",
    "IE", "IL", "IM", "IN", "IQ", "IS", "IT", "JE", "JM", "JO",
    "JP", "KE", "KH", "KN", "KR", "KW", "KY", "KZ", "LB", "LC",
    "LI", "LK", "LS", "LT", "LU", "LV", "MA", "MC", "MD", "ME",
    "MF", "MH", "MK", "MM", "MN", "MO", "MP", "MQ", "MR", "MS",
    "MT", "MU", "MV", "MW", "MX", "MY", "NA", "NC", "NF", "NG",
    "NI", "NL", "NO", "NP", "NU", "NZ", "OM", "PA", "PE", "PF",
    "PG", "PH", "PK", "PL", "PM", "PR", "PT", "PW", "PY", "QA",
    "RE", "RO", "RS", "RU", "RW", "SA", "SE", "SG", "SH", "SI",
    "SJ", "SK", "SM", "SN", "SR", "ST", "SV", "SX", "TC", "TD",
    "TF", "TG", "TH", "TN", "TR", "TT", "TW", "TZ", "UA", "UG",
    "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN",
    "VU", "WF", "WS", "YE", "YT", "ZA", "ZW", "MaxCountryCode",
    };
};

}  // namespace KEST::Wifi::Util
