// Byte layout of the headerless D-Bus archive: numbers, strings, containers,
// class preambles, and reading of short or hostile input.
#include "dbus/binary_archive.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_test_util.hpp"
#include "utils/country_code.hpp"
#include "utils/wifi_enums.hpp"

using boost::archive::archive_exception;
using KEST::Wifi::Daemon::BinaryIArchive;
using KEST::Wifi::Daemon::FromArchiveBytes;
using KEST::Wifi::Daemon::ToArchiveBytes;
using kest::test::Hex;
using kest::test::kPre;
using kest::test::Str;
using kest::test::ToHex;
using kest::test::U32;
namespace U = KEST::Wifi::Util;

namespace archive_test {

// Small records standing in for the Wi-Fi records: one with a free
// serialize function, one with a member function, one nesting both.
struct Item {
    // Serialised through the free serialize below, unlike Tag, which uses a member function.
    int id = 0;
    std::string name;
    bool operator==(const Item&) const = default;
};
template <class Ar>
void serialize(Ar& ar, Item& v, const unsigned int) {
    // Field order sets byte order: a 4-byte id, then a length-prefixed name.
    ar & v.id & v.name;
}

struct Tag {
    U::RadioFrequency band = U::RadioFrequency::Error;
    bool on = false;
    template <class Ar>
    void serialize(Ar& ar, const unsigned int) {
        // band takes four bytes as an enumeration and on takes one byte.
        ar & band;
        ar & on;
    }
    bool operator==(const Tag&) const = default;
};

struct Holder {
    Item first;
    Item second;
    std::vector<Tag> tags;
    std::set<int> numbers;
    bool operator==(const Holder&) const = default;
};
template <class Ar>
void serialize(Ar& ar, Holder& v, const unsigned int) {
    // Changing this order changes every golden layout for Holder below.
    ar & v.first & v.second & v.tags & v.numbers;
}

}  // namespace archive_test

using archive_test::Holder;
using archive_test::Item;
using archive_test::Tag;

namespace {

// Hex text is compared instead of raw bytes, so a failure shows a readable byte-by-byte
// difference.
template <class T>
void ExpectBytes(const T& value, const std::string& expected) {
    EXPECT_EQ(ToHex(ToArchiveBytes(value)), ToHex(expected));
}

// Returns the archive error code. If decoding succeeds, it records a failure and returns
// no_exception so the caller's comparison fails too; exceptions of other types propagate.
archive_exception::exception_code DecodeFailure(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const archive_exception& e) {
        return e.code;
    }
    ADD_FAILURE() << "decoding succeeded";
    return archive_exception::no_exception;
}

}  // namespace

TEST(BinaryArchiveNumbers, EachKindHasItsFixedWidthLittleEndian) {
    ExpectBytes(true, Hex("01"));
    ExpectBytes(false, Hex("00"));
    ExpectBytes(std::int32_t{-2}, Hex("fe ff ff ff"));
    ExpectBytes(std::uint32_t{0x01020304}, Hex("04 03 02 01"));
    ExpectBytes(std::uint16_t{0x1234}, Hex("34 12"));
    ExpectBytes(std::uint64_t{0x0102030405060708}, Hex("08 07 06 05 04 03 02 01"));
    // 1.5 as an IEEE double, little-endian.
    ExpectBytes(1.5, Hex("00 00 00 00 00 00 f8 3f"));
    ExpectBytes(std::string("ab"), Hex("02 00 00 00 61 62"));
    ExpectBytes(std::string(), Hex("00 00 00 00"));
    // The length counts the embedded zero byte, so all three bytes are written.
    ExpectBytes(std::string("a\0b", 3), Hex("03 00 00 00 61 00 62"));
}

TEST(BinaryArchiveNumbers, EnumerationsAreFourBytesWhateverTheirWidth) {
    ExpectBytes(U::ScheduleMode::Customized, Hex("01 00 00 00"));
    // Error has value -1, written as four ff bytes.
    ExpectBytes(U::RadioFrequency::Error, Hex("ff ff ff ff"));
    ExpectBytes(static_cast<KEST::Wifi::CountryCode>(181), Hex("b5 00 00 00"));
    // A 16-bit enumeration keeps the low 16 bits of what it reads; no range check.
    EXPECT_EQ(static_cast<int>(FromArchiveBytes<KEST::Wifi::CountryCode>(Hex("b5 00 01 00"))), 181);
    // 77 is accepted as a RadioFrequency even though the enumeration need not name it.
    EXPECT_EQ(static_cast<int>(FromArchiveBytes<U::RadioFrequency>(Hex("4d 00 00 00"))), 77);
}

TEST(BinaryArchiveNumbers, ValuesRoundTrip) {
    EXPECT_EQ(FromArchiveBytes<std::int32_t>(ToArchiveBytes(std::int32_t{-123456})), -123456);
    EXPECT_EQ(FromArchiveBytes<std::uint64_t>(ToArchiveBytes(std::uint64_t{1} << 63)), std::uint64_t{1} << 63);
    EXPECT_EQ(FromArchiveBytes<double>(ToArchiveBytes(-0.25)), -0.25);
    EXPECT_EQ(FromArchiveBytes<std::uint16_t>(ToArchiveBytes(std::uint16_t{65535})), 65535);
    EXPECT_EQ(FromArchiveBytes<std::string>(ToArchiveBytes(std::string("x\0y", 3))), std::string("x\0y", 3));
    // A bool is read as one byte and not checked.
    EXPECT_TRUE(FromArchiveBytes<bool>(Hex("07")));
}

TEST(BinaryArchiveContainers, WorkedLayouts) {
    // A set of int never has a preamble.
    ExpectBytes(std::set<int>{3, 7}, Hex("02 00 00 00  00 00 00 00  03 00 00 00  07 00 00 00"));
    // Even empty, a set of int writes its count and four zero bytes.
    ExpectBytes(std::set<int>{}, Hex("00 00 00 00  00 00 00 00"));
    // A map and each of its pair types do.
    ExpectBytes(std::map<int, std::string>{{1, "a"}},
                Hex("00 00 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00 00  01 00 00 00  01 00 00 00 61"));
    // A set of enumerations or strings is a class type.
    ExpectBytes(std::set<U::RadioFrequency>{U::RadioFrequency::Band5GHz, U::RadioFrequency::Band2_4GHz},
                kPre + U32(2) + U32(0) + U32(1) + U32(2));
    // Str("") is four zero bytes, so an empty string still takes space after "a".
    ExpectBytes(std::vector<std::string>{"a", ""}, kPre + U32(2) + U32(0) + Str("a") + Str(""));
}

TEST(BinaryArchiveContainers, MapEntriesSortedWithOnePairPreamble) {
    std::map<std::string, U::RadioFrequency> m{{"wlan1", U::RadioFrequency::Band5GHz},
                                               {"wlan0", U::RadioFrequency::Band2_4GHz}};
    // Keys come out sorted, so wlan0 is written first despite the initialiser order. The pair
    // preamble appears once, before the first entry only.
    ExpectBytes(m, kPre + U32(2) + U32(0) + kPre + Str("wlan0") + U32(1) + Str("wlan1") + U32(2));
    // map<int, set<string>>: map, pair and inner set preambles once each.
    std::map<int, std::set<std::string>> ifs{{0, {"wlan000", "wlan100"}}, {1, {}}};
    // The entry for key 1 ends in key, count 0 and four zero bytes, with no set preamble because
    // the first entry already introduced that class.
    ExpectBytes(ifs, kPre + U32(2) + U32(0) + kPre + U32(0) + kPre + U32(2) + U32(0) + Str("wlan000") +
                         Str("wlan100") + U32(1) + U32(0) + U32(0));
}

TEST(BinaryArchiveRecords, PreambleOnlyOnFirstValueOfEachClass) {
    // A record alone.
    ExpectBytes(Item{3, "tv"}, kPre + U32(3) + Str("tv"));
    // Two values of one record class inside another: one preamble.
    Holder h{{1, "a"}, {2, "b"}, {Tag{U::RadioFrequency::Band2_4GHz, true}, Tag{U::RadioFrequency::Band5GHz, false}},
             {5}};
    // Holder's preamble is followed by Item's preamble before the first Item only. The tags vector
    // and Tag each get one preamble. The set of int closes with count 1, a zero word and 5, with
    // no preamble.
    ExpectBytes(h, kPre + kPre + U32(1) + Str("a") + U32(2) + Str("b") +  //
                       kPre + U32(2) + U32(0) + kPre + U32(1) + Hex("01") + U32(2) + Hex("00") +  //
                       U32(1) + U32(0) + U32(5));
    // A vector of records: the element's preamble before the first element only.
    ExpectBytes(std::vector<Item>{{1, "a"}, {2, "b"}},
                kPre + U32(2) + U32(0) + kPre + U32(1) + Str("a") + U32(2) + Str("b"));
    // An empty vector of records: 13 bytes, no element preamble.
    ExpectBytes(std::vector<Item>{}, kPre + U32(0) + U32(0));
    // Distinct instantiations are distinct classes.
    std::map<int, std::vector<Item>> by_id{{7, {{1, "a"}}}, {8, {{2, "b"}}}};
    // Key 7 brings in the vector<Item> and Item preambles. Key 8's vector and item follow with
    // none.
    ExpectBytes(by_id, kPre + U32(2) + U32(0) + kPre + U32(7) + kPre + U32(1) + U32(0) + kPre + U32(1) + Str("a") +
                           U32(8) + U32(1) + U32(0) + U32(2) + Str("b"));
}

TEST(BinaryArchiveRecords, NestedValuesRoundTrip) {
    Holder h{{1, "first"}, {-2, ""}, {Tag{U::RadioFrequency::Band5GHz_2, true}}, {1, 2, 3}};
    EXPECT_EQ(FromArchiveBytes<Holder>(ToArchiveBytes(h)), h);
    std::map<int, std::vector<Item>> by_id{{7, {{1, "a"}, {2, "bb"}}}, {8, {}}, {9, {{3, "c"}}}};
    EXPECT_EQ((FromArchiveBytes<std::map<int, std::vector<Item>>>(ToArchiveBytes(by_id))), by_id);
    // Enumerations work as map keys and values alike.
    std::map<U::RadioFrequency, U::RadioFrequency> radios{{U::RadioFrequency::Band5GHz_1, U::RadioFrequency::Band5GHz_2}};
    EXPECT_EQ((FromArchiveBytes<std::map<U::RadioFrequency, U::RadioFrequency>>(ToArchiveBytes(radios))), radios);
}

TEST(BinaryArchiveReading, RepeatedKeysKeepTheFirstAndTrailingBytesAreIgnored) {
    // Both entries use key 1. Only "first" survives, because the map keeps the first value for a
    // repeated key.
    auto m = FromArchiveBytes<std::map<int, std::string>>(kPre + U32(2) + U32(0) + kPre + U32(1) + Str("first") +
                                                          U32(1) + Str("second"));
    EXPECT_EQ(m, (std::map<int, std::string>{{1, "first"}}));
    // A count of 3 with the value 2 repeated yields a two-element set.
    auto s = FromArchiveBytes<std::set<U::SupportedModel>>(kPre + U32(3) + U32(0) + U32(2) + U32(0) + U32(2));
    EXPECT_EQ(s, (std::set<U::SupportedModel>{U::SupportedModel::HX1410BN, U::SupportedModel::HX5730BQ}));
    // Three stray bytes after a complete Item are not an error.
    EXPECT_EQ(FromArchiveBytes<Item>(kPre + U32(4) + Str("x") + Hex("ff ff ff")), (Item{4, "x"}));
    // Reading into a container replaces what it held.
    std::vector<Item> v{{9, "old"}};
    std::string bytes = ToArchiveBytes(std::vector<Item>{{1, "new"}});
    BinaryIArchive ar(bytes);
    // Reading into v discards its old element, and the result is not appended to it.
    ar >> v;
    EXPECT_EQ(v, (std::vector<Item>{{1, "new"}}));
}

TEST(BinaryArchiveReading, EveryTruncationFailsWithInputStreamError) {
    Holder h{{1, "a"}, {2, "bc"}, {Tag{U::RadioFrequency::Band2_4GHz, true}, Tag{}}, {4, 5}};
    const std::string whole = ToArchiveBytes(h);
    // Every proper prefix, from empty to one byte short, must fail with the stream error.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(DecodeFailure([&] { FromArchiveBytes<Holder>(whole.substr(0, n)); }),
                  archive_exception::input_stream_error);
    }
    // The whole input decodes, so each failure above comes from truncation alone.
    EXPECT_EQ(FromArchiveBytes<Holder>(whole), h);
}

TEST(BinaryArchiveReading, CountsBeyondTheInputFailWithoutAllocating) {
    struct Case {
        const char* what;
        std::function<void()> decode;
    };
    // A count or length of 0xffffffff is followed by only a few bytes. Each case must fail as a
    // stream error rather than try to honour the count.
    const std::string huge = U32(0xffffffff);
    const std::vector<Case> cases = {
        {"string length", [&] { FromArchiveBytes<std::string>(huge + "abc"); }},
        {"record string", [&] { FromArchiveBytes<Item>(kPre + U32(1) + huge); }},
        {"vector count", [&] { FromArchiveBytes<std::vector<Item>>(kPre + huge + U32(0) + kPre); }},
        {"vector of strings", [&] { FromArchiveBytes<std::vector<std::string>>(kPre + U32(0x10000000) + U32(0)); }},
        {"set count", [&] { FromArchiveBytes<std::set<int>>(huge + U32(0) + U32(1)); }},
        {"map count", [&] { FromArchiveBytes<std::map<int, std::string>>(kPre + huge + U32(0)); }},
        {"count one past the data", [&] { FromArchiveBytes<std::set<int>>(U32(2) + U32(0) + U32(1)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeFailure(c.decode), archive_exception::input_stream_error);
    }
}

TEST(BinaryArchiveReading, ForeignPreamblesAreRefused) {
    // A class version from a newer writer.
    EXPECT_EQ(DecodeFailure([] { FromArchiveBytes<Item>(Hex("00 01 00 00 00") + U32(1) + Str("a")); }),
              archive_exception::unsupported_class_version);
    // A tracked value would need object ids, which this format never carries.
    EXPECT_EQ(DecodeFailure([] { FromArchiveBytes<Item>(Hex("01 00 00 00 00") + U32(1) + Str("a")); }),
              archive_exception::other_exception);
    try {
        // The same refusal applies to the preamble of a container class, with this exact message.
        FromArchiveBytes<std::vector<Item>>(Hex("01 00 00 00 00") + U32(0) + U32(0));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "tracked class in archive: object tracking is not supported");
    }
}

TEST(BinaryArchiveReading, ErrorTextsAreTheLibrarys) {
    try {
        // Even the 4-byte length of an empty input cannot be read; the text is the library's own
        // stream error message.
        FromArchiveBytes<std::string>("");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "input stream error");
    }
}
