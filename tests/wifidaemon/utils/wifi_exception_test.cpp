/*
 * Tests the exception family and the string formatter. Each class carries a fixed code in one
 * shared error category and can be caught through every base up to std::exception. Its what() is
 * the printf-style expansion followed by ": " and the category message. Text without arguments is
 * kept as is, long expansions are not truncated, and text that cannot be formatted gives a fixed
 * message while keeping the class. StringFormat expands the same way but throws RuntimeError when
 * formatting fails.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "kestdbus/dbus_error.hpp"
#include "kestwifi/error_category.hpp"
#include "utils/wifi_enums.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace KEST::Wifi;

std::string CategoryText(int code) {
    return ErrorCategory::get().message(code);
}

// A wide string that no locale can convert: printf's "%ls" fails on it.
const wchar_t kUnconvertible[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};

struct ClassCase {
    const char* name;
    int code;
    std::function<void()> throw_it;
};

// Codes expected per class are 1, 2, 4, 5 and 7. Every case formats "bad %s" with "arg", so all
// share the text "bad arg".
std::vector<ClassCase> AllClasses() {
    return {
        {"InvalidArgument", 1, [] { throw InvalidArgument("bad %s", "arg"); }},
        {"RuntimeError", 2, [] { throw RuntimeError("bad %s", "arg"); }},
        {"LimitExceeded", 4, [] { throw LimitExceeded("bad %s", "arg"); }},
        {"RangeOutOfBound", 5, [] { throw RangeOutOfBound("bad %s", "arg"); }},
        {"LogicError", 7, [] { throw LogicError("bad %s", "arg"); }},
    };
}

}  // namespace

TEST(WifiExceptionFamily, EachClassCarriesItsCodeInTheWifiCategory) {
    for (const ClassCase& c : AllClasses()) {
        SCOPED_TRACE(c.name);
        try {
            c.throw_it();
            ADD_FAILURE() << "nothing thrown";
        } catch (const WifiException& e) {
            EXPECT_EQ(e.code().value(), c.code);
            // Categories are compared by address, the identity std::error_category itself uses for
            // equality.
            EXPECT_EQ(&e.code().category(), &ErrorCategory::get());
            EXPECT_EQ(std::string(e.what()), "bad arg: " + CategoryText(c.code));
        }
    }
}

TEST(WifiExceptionFamily, EachClassIsCaughtThroughEveryBase) {
    for (const ClassCase& c : AllClasses()) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.throw_it(), WifiException);
        EXPECT_THROW(c.throw_it(), kest::dbus::DbusError);
        EXPECT_THROW(c.throw_it(), std::system_error);
        EXPECT_THROW(c.throw_it(), std::runtime_error);
        EXPECT_THROW(c.throw_it(), std::exception);
    }
}

TEST(WifiExceptionFamily, AddsNoDataToTheSystemError) {
    // Equal sizes show that the classes add no data members beyond std::system_error.
    EXPECT_EQ(sizeof(RuntimeError), sizeof(std::system_error));
    EXPECT_EQ(sizeof(LogicError), sizeof(std::system_error));
}

TEST(WifiExceptionMessage, FormatsArgumentsPrintfStyle) {
    const RuntimeError e("Failed to convert rf: %d", 7);

    EXPECT_EQ(e.code().value(), 2);
    EXPECT_EQ(std::string(e.what()), "Failed to convert rf: 7: " + CategoryText(2));
}

TEST(WifiExceptionMessage, PassesEnumerationsAsTheirNumbers) {
    // Enumerations reach the variadic call as their integer values: Error -1, BandWidth80_80MHz 5,
    // EnterpriseWPAMixed 11, Deny 1, MaxCountryCode 197.
    const InvalidArgument e("band %d width %d mode %d action %d country %d", Util::RadioFrequency::Error,
                            Util::ChannelWidth::BandWidth80_80MHz, Util::SecurityMode::EnterpriseWPAMixed,
                            MACFilterAction::Deny, CountryCode::MaxCountryCode);

    EXPECT_EQ(std::string(e.what()), "band -1 width 5 mode 11 action 1 country 197: " + CategoryText(1));
}

TEST(WifiExceptionMessage, TextWithoutArgumentsIsTakenVerbatim) {
    // Without arguments the text is never treated as a format. "%s%n%" would otherwise read
    // missing arguments.
    for (const char* text : {"100%", "%d", "%s%n%", "plain"}) {
        const LogicError e(text);
        EXPECT_EQ(std::string(e.what()), std::string(text) + ": " + CategoryText(7)) << text;
    }
}

TEST(WifiExceptionMessage, AcceptsAStringAsFormat) {
    const std::string format = "id %d";
    const std::string verbatim = "50% done";

    // The string overloads behave like the C-string ones, with and without arguments.
    EXPECT_EQ(std::string(RangeOutOfBound(format, 3).what()), "id 3: " + CategoryText(5));
    EXPECT_EQ(std::string(RangeOutOfBound(verbatim).what()), "50% done: " + CategoryText(5));
}

TEST(WifiExceptionMessage, LongExpansionIsNotCut) {
    const std::string big(20000, 'x');
    // 20000 characters rule out a fixed-size buffer that would cut the expansion short.
    const LimitExceeded e("[%s|%s]", big.c_str(), "end");

    EXPECT_EQ(std::string(e.what()), "[" + big + "|end]: " + CategoryText(4));
}

TEST(WifiExceptionMessage, UnformattableTextGivesFixedMessageAndKeepsTheClass) {
    try {
        // Formatting this wide string fails, yet the exception must still be a RangeOutOfBound
        // with code 5.
        throw RangeOutOfBound("value %ls", kUnconvertible);
    } catch (const RangeOutOfBound& e) {
        EXPECT_EQ(e.code().value(), 5);
        EXPECT_EQ(std::string(e.what()), "Error but failed to format string: " + CategoryText(5));
    }
}

TEST(StringFormat, FormatsEachArgumentKind) {
    struct Case {
        std::string got;
        std::string want;
    };
    // Covers signs, an empty string argument, three %s in a row, unsigned 32-bit and unsigned
    // short values, and a "%%" escape with no arguments.
    const std::vector<Case> cases = {
        {Util::StringFormat("wifi%d", 1), "wifi1"},
        {Util::StringFormat("/etc/hostapd/hostapd-%s-mac.list", "wlan101"), "/etc/hostapd/hostapd-wlan101-mac.list"},
        {Util::StringFormat("%d:%s", -4, "x"), "-4:x"},
        {Util::StringFormat("%s=%d", "dtim", 2), "dtim=2"},
        {Util::StringFormat("%s %s", "a", ""), "a "},
        {Util::StringFormat("%s/%s/%s", "a", "b", "c"), "a/b/c"},
        {Util::StringFormat("%u %hu", 4000000000u, static_cast<unsigned short>(65535)), "4000000000 65535"},
        {Util::StringFormat("100%%"), "100%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(StringFormat, LongExpansionIsNotCut) {
    const std::string big(50000, 'y');

    const std::string out = Util::StringFormat("<%s>", big.c_str());

    // 50000 characters plus the two brackets gives 50002.
    EXPECT_EQ(out.size(), big.size() + 2);
    EXPECT_EQ(out, "<" + big + ">");
}

TEST(StringFormat, UnformattableTextThrowsRuntimeError) {
    try {
        (void)Util::StringFormat("value %ls", kUnconvertible);
        ADD_FAILURE() << "nothing thrown";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code().value(), 2);
        // Unlike the exception constructors, which fall back to a fixed message, StringFormat
        // reports the failure by throwing.
        EXPECT_EQ(std::string(e.what()), "Error during formatting.: " + CategoryText(2));
    }
}
