// The "ay" D-Bus values around the archive: builders, argument decoding and
// bare enumeration values.
#include "dbus/archive_codec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive_test_util.hpp"
#include "utils/wifi_enums.hpp"

using boost::archive::archive_exception;
using KEST::Wifi::Daemon::BytesOfVariant;
using KEST::Wifi::Daemon::DecodeArchive;
using KEST::Wifi::Daemon::DecodeEnumArchive;
using KEST::Wifi::Daemon::EncodeArchive;
using kest::test::Hex;
using kest::test::ToHex;

namespace {

// An "ay" value holding the bytes, as the generated skeleton hands it over.
struct Bytes {
    // ref_sink takes the floating reference that g_variant_new_fixed_array returns, so the
    // destructor's single unref frees the value. The final argument gives an element size of one
    // byte.
    explicit Bytes(const std::string& b)
        : v(g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b.data(), b.size(), 1))) {}
    ~Bytes() { g_variant_unref(v); }
    GVariant* v;
};

// What a builder becomes on the bus.
std::string Finish(KEST::Wifi::Daemon::ArchiveBuilder builder) {
    // Wraps the builder's contents in an "ay" value the way a reply would, then takes its bytes
    // back out through BytesOfVariant. The sink and unref balance, so nothing outlives the call.
    GVariant* v = g_variant_ref_sink(g_variant_new("ay", builder.get()));
    std::string out = BytesOfVariant(v);
    g_variant_unref(v);
    return out;
}

}  // namespace

TEST(ArchiveCodec, EncodedBuilderKeepsZeroBytes) {
    // The map encodes to 27 bytes, nearly all zero, ending in the 'a'. The test fails if the
    // builder stops at the first zero byte.
    std::map<int, std::string> names{{1, "a"}};
    EXPECT_EQ(ToHex(Finish(EncodeArchive(names))),
              ToHex(Hex("00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 61")));
    // An empty set still encodes to eight zero bytes, never to an empty value.
    EXPECT_EQ(ToHex(Finish(EncodeArchive(std::set<int>{}))), ToHex(Hex("00 00 00 00 00 00 00 00")));
}

TEST(ArchiveCodec, BuilderCarriesEveryByteValueAndSharesNothingBetweenReplies) {
    std::string all;
    // Every byte value from 255 down to 0, then doubled to 512 bytes.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(255 - i));
    all += all;
    // Builders made at once, from several threads, finished in any order.
    std::vector<std::string> finished(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < finished.size(); ++t) {
        // Each thread holds two builders at once and finishes the second first. If builders shared
        // storage, one thread's bytes would show up in another's result.
        threads.emplace_back([&, t] {
            auto first = KEST::Wifi::Daemon::BytesToBuilder(all);
            // The offset t gives each thread a different second value, so mixed-up results cannot
            // compare equal by chance.
            auto second = KEST::Wifi::Daemon::BytesToBuilder(all.substr(t));
            finished[t] = Finish(std::move(second)) + "|" + Finish(std::move(first));
        });
    }
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < finished.size(); ++t) EXPECT_EQ(finished[t], all.substr(t) + "|" + all) << t;
    EXPECT_EQ(Finish(KEST::Wifi::Daemon::BytesToBuilder("")), "");
}

// The reply path hands the whole buffer over: the value on the bus must be
// the very value the builder form makes, in its serialised bytes too, and it
// must not depend on the reply that made it (the buffer moves into GLib).
TEST(ArchiveCodec, ReplyValueEqualsTheBuilderValueAndOwnsItsBytes) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::map<int, std::string> names{{1, "a"}, {2, std::string("\0\0", 2)}};
    // Cases: empty, one zero byte, 512 bytes covering every value, and a real encoded reply.
    for (const std::string& bytes : {std::string(), std::string(1, '\0'), all + all,
                                     KEST::Wifi::Daemon::EncodeReply(names).bytes}) {
        SCOPED_TRACE(ToHex(bytes.substr(0, 16)));
        GVariant* reply = g_variant_ref_sink(KEST::Wifi::Daemon::ReplyToVariant({std::string(bytes)}));
        GVariant* built = g_variant_ref_sink(g_variant_new("ay", KEST::Wifi::Daemon::BytesToBuilder(bytes).get()));
        EXPECT_TRUE(g_variant_is_of_type(reply, G_VARIANT_TYPE_BYTESTRING));
        EXPECT_TRUE(g_variant_equal(reply, built));
        // Comparing the serialised data as well as g_variant_equal catches a value that is equal
        // but laid out differently.
        EXPECT_EQ(std::string(static_cast<const char*>(g_variant_get_data(reply)), g_variant_get_size(reply)),
                  std::string(static_cast<const char*>(g_variant_get_data(built)), g_variant_get_size(built)));
        EXPECT_EQ(BytesOfVariant(reply), bytes);
        g_variant_unref(built);
        g_variant_unref(reply);
    }
    // The reply encoder and the builder encoder must produce identical bytes for the same map.
    EXPECT_EQ(KEST::Wifi::Daemon::EncodeReply(names).bytes, Finish(EncodeArchive(names)));
}

TEST(ArchiveCodec, DecodeArchiveReadsTheArgumentAndLeavesItsReference) {
    // Count 2, four zero bytes, then 3 and 7, the same layout as a set of int in the binary
    // archive tests.
    Bytes arg(Hex("02 00 00 00 00 00 00 00 03 00 00 00 07 00 00 00"));
    EXPECT_EQ(DecodeArchive<std::set<int>>(arg.v), (std::set<int>{3, 7}));
    // A second decode of the same argument gives the same set, so decoding neither consumes nor
    // changes the caller's reference.
    EXPECT_EQ(DecodeArchive<std::set<int>>(arg.v), (std::set<int>{3, 7}));  // still ours, still intact
    std::map<int, std::string> names{{4, std::string("x\0y", 3)}, {5, ""}};
    GVariant* round = g_variant_ref_sink(g_variant_new("ay", EncodeArchive(names).get()));
    EXPECT_EQ((DecodeArchive<std::map<int, std::string>>(round)), names);
    g_variant_unref(round);
}

TEST(ArchiveCodec, BareEnumerationIsItsFirstFourBytes) {
    struct Case {
        std::string bytes;
        int value;
    };
    // Only the first four bytes count, read as a little-endian signed number. So "ff ff ff ff" is
    // -1, and the trailing ee in "02 00 00 00 ee" is ignored, giving 2.
    for (const Case& c : {Case{Hex("01 00 00 00"), 1}, Case{Hex("ff ff ff ff"), -1},
                          Case{Hex("02 00 00 00 ee"), 2}, Case{Hex("63 00 00 00 00 00 00 00"), 99}}) {
        Bytes arg(c.bytes);
        EXPECT_EQ(DecodeEnumArchive(arg.v), c.value) << ToHex(c.bytes);
    }
    // The decoded int is meant to be cast to the target enumeration; 1 becomes
    // ScheduleMode::Customized.
    EXPECT_EQ(static_cast<KEST::Wifi::Util::ScheduleMode>(DecodeEnumArchive(Bytes(Hex("01 00 00 00")).v)),
              KEST::Wifi::Util::ScheduleMode::Customized);
}

TEST(ArchiveCodec, ShortArgumentsFailWithInputStreamError) {
    // Zero, one and three bytes: each is shorter than the four an enumeration needs.
    for (const std::string& bytes : {std::string(), Hex("01"), Hex("01 00 00")}) {
        Bytes arg(bytes);
        try {
            DecodeEnumArchive(arg.v);
            ADD_FAILURE() << "bare enum of " << bytes.size() << " bytes accepted";
        } catch (const archive_exception& e) {
            EXPECT_EQ(e.code, archive_exception::input_stream_error);
        }
        // The same short inputs must also be rejected by the container decoders.
        EXPECT_THROW(DecodeArchive<std::set<int>>(arg.v), archive_exception);
        EXPECT_THROW((DecodeArchive<std::map<int, std::string>>(arg.v)), archive_exception);
    }
}

TEST(ArchiveCodec, ArgumentOfAnotherTypeIsRefused) {
    GVariant* s = g_variant_ref_sink(g_variant_new_string("abcd"));
    EXPECT_THROW(DecodeEnumArchive(s), std::invalid_argument);
    EXPECT_THROW(DecodeArchive<std::set<int>>(s), std::invalid_argument);
    g_variant_unref(s);
    // A null argument is refused with the same exception as a wrong type.
    EXPECT_THROW(DecodeEnumArchive(nullptr), std::invalid_argument);
}
