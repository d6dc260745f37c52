// Values in "ay" payloads: the owners of GVariant references and builders,
// the byte layout of the archive (32-bit counts and lengths on every host,
// class preambles once per type), and hostile payloads that fail with the
// archive's error before anything of the promised size is allocated.
#include <gtest/gtest.h>

#include <boost/archive/archive_exception.hpp>

#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include "kestmesh/dbus/mesh_gdbus_serialize.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "mesh_payload_fuzz_body.hpp"
#include "support/files.hpp"

namespace {

namespace Dbus = KEST::MESH::SDK::Dbus;
namespace Ex = KEST::MESH::SDK::Exception;
using boost::archive::archive_exception;
using kest::fuzz::mesh_payload::Part;
using kest::fuzz::mesh_payload::Sample;

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') digits.push_back(c);
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string BytesOf(const Dbus::GVariantWrapper& payload)
{
    EXPECT_TRUE(g_variant_is_of_type(payload.GetGVariant(), G_VARIANT_TYPE_BYTESTRING));
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(payload.GetGVariant(), &size, 1);
    return std::string(static_cast<const char*>(data), size);
}

// A payload of these bytes, as the generated call hands it over.
struct Payload {
    explicit Payload(const std::string& bytes)
        : wrapper(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1))
    {
    }
    Dbus::GVariantWrapper wrapper;
};

using FlagMap = std::map<unsigned int, bool>;

template <class T>
archive_exception::exception_code DecodeFailure(const std::string& bytes)
{
    Payload payload(bytes);
    try {
        (void)Dbus::GVariantToObject<T>(payload.wrapper);
    } catch (const archive_exception& e) {
        return e.code;
    }
    ADD_FAILURE() << "decoded without error: " << Hex(bytes);
    return archive_exception::no_exception;
}

Sample MakeSample()
{
    Sample s;
    s.id = 5;
    s.uptime = 1234567;
    s.flag = true;
    s.band = kest::fuzz::mesh_payload::Band::High;
    const unsigned char octets[6] = {0x00, 0x4b, 0x9e, 0x01, 0x02, 0x03};
    std::copy(std::begin(octets), std::end(octets), s.octets);
    s.text = "node";
    s.part = Part{"eth0", 7784};
    s.parts = {Part{"eth1", 7783}};
    s.named = {{"k", Part{"v", 1}}};
    s.tags = {"tag"};
    return s;
}

}  // namespace

TEST(MeshPayloadLayoutTest, NodeIdListsAreCountAndRawValuesBothWays)
{
    const auto payload = Dbus::ObjectToGVariant(std::vector<unsigned int>{1, 2});
    EXPECT_EQ(Hex(BytesOf(payload)), "020000000100000002000000");
    EXPECT_EQ(Dbus::GVariantToObject<std::vector<unsigned int>>(payload), (std::vector<unsigned int>{1, 2}));

    const auto empty = Dbus::ObjectToGVariant(std::vector<unsigned int>{});
    EXPECT_EQ(Hex(BytesOf(empty)), "00000000");
    EXPECT_TRUE(Dbus::GVariantToObject<std::vector<unsigned int>>(empty).empty());
}

TEST(MeshPayloadLayoutTest, RecordsCarryOnePreamblePerTypeAndThirtyTwoBitSizes)
{
    // Preamble 00 00000000 before the first value of each class type only;
    // strings and counts in 4 bytes; the 1-byte enumeration in 4; the fixed
    // octet array as count and octets without a preamble; the optional part
    // as presence, item version and value.
    const std::string expected =
        "0000000000" "05000000" "87d6120000000000" "01" "01000000" "06000000" "004b9e010203" "04000000" "6e6f6465"
        "0000000000" "01" "00000000" "0000000000" "04000000" "65746830" "681e"
        "0000000000" "01000000" "00000000" "04000000" "65746831" "671e"
        "0000000000" "01000000" "00000000" "0000000000" "01000000" "6b" "01000000" "76" "0100"
        "0000000000" "01000000" "00000000" "03000000" "746167";
    const auto payload = Dbus::ObjectToGVariant(MakeSample());
    EXPECT_EQ(Hex(BytesOf(payload)), expected);

    const Sample back = Dbus::GVariantToObject<Sample>(payload);
    EXPECT_EQ(Hex(BytesOf(Dbus::ObjectToGVariant(back))), expected);
    ASSERT_TRUE(back.part.has_value());
    EXPECT_TRUE(*back.part == *MakeSample().part);
    EXPECT_TRUE(back.named == MakeSample().named);
}

TEST(MeshPayloadLayoutTest, MapsOfFlagsAndAbsentOptionals)
{
    const auto flags = Dbus::ObjectToGVariant(std::map<unsigned int, bool>{{1, true}, {7, false}});
    EXPECT_EQ(Hex(BytesOf(flags)), "0000000000" "02000000" "00000000" "0000000000" "01000000" "01" "07000000" "00");

    Sample s;
    const std::string bytes = BytesOf(Dbus::ObjectToGVariant(s));
    // ... text "" then the optional's preamble and a lone presence byte 00.
    EXPECT_NE(Hex(bytes).find("00000000" "0000000000" "00" "0000000000" "00000000"), std::string::npos) << Hex(bytes);
    EXPECT_FALSE(Dbus::GVariantToObject<Sample>(Payload(bytes).wrapper).part.has_value());
}

TEST(MeshPayloadLayoutTest, BytesAfterTheValueAreIgnored)
{
    EXPECT_EQ(Dbus::GVariantToObject<std::vector<unsigned int>>(Payload(Unhex("01000000 09000000 ffff")).wrapper),
              std::vector<unsigned int>{9});
}

TEST(MeshPayloadHostileTest, ShortOrOverpromisingPayloadsFailWithTheStreamError)
{
    // Empty, cut in the middle, and counts or lengths far beyond the bytes
    // left: all end in input_stream_error, never in an allocation of the
    // promised size (which would be bad_alloc or length_error instead).
    EXPECT_EQ(DecodeFailure<std::vector<unsigned int>>(""), archive_exception::input_stream_error);
    EXPECT_EQ(DecodeFailure<Sample>(""), archive_exception::input_stream_error);
    EXPECT_EQ(DecodeFailure<FlagMap>(""), archive_exception::input_stream_error);
    EXPECT_EQ(DecodeFailure<std::vector<unsigned int>>(Unhex("02000000 01000000")),
              archive_exception::input_stream_error);
    EXPECT_EQ(DecodeFailure<std::vector<unsigned int>>(Unhex("ffffffff 01000000")),
              archive_exception::input_stream_error);
    EXPECT_EQ(DecodeFailure<std::vector<unsigned char>>(Unhex("ffffff7f 00")), archive_exception::input_stream_error);
    EXPECT_EQ(DecodeFailure<FlagMap>(Unhex("00 00000000 ffffffff 00000000")),
              archive_exception::input_stream_error);
    EXPECT_EQ(DecodeFailure<std::vector<Sample>>(Unhex("00 00000000 ffffffff 00000000")),
              archive_exception::input_stream_error);
    // A string length beyond the bytes left.
    std::string sample = BytesOf(Dbus::ObjectToGVariant(MakeSample()));
    const std::size_t text_length_at = 5 + 4 + 8 + 1 + 4 + 4 + 6;
    sample.replace(text_length_at, 4, Unhex("ffffff7f"));
    EXPECT_EQ(DecodeFailure<Sample>(sample), archive_exception::input_stream_error);
}

TEST(MeshPayloadHostileTest, FixedArraysTakeAtMostTheirSize)
{
    const std::string whole = BytesOf(Dbus::ObjectToGVariant(MakeSample()));
    const std::size_t count_at = 5 + 4 + 8 + 1 + 4;
    // Count 7: refused, nothing is written past the array.
    std::string seven = whole;
    seven.replace(count_at, 4, Unhex("07000000"));
    EXPECT_EQ(DecodeFailure<Sample>(seven), archive_exception::array_size_too_short);

    // Count 4: the first four octets, the rest stays zero; the next field
    // starts right after the four octets.
    std::string four = whole.substr(0, count_at) + Unhex("04000000 aabbccdd") + whole.substr(count_at + 4 + 6);
    const Sample s = Dbus::GVariantToObject<Sample>(Payload(four).wrapper);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(s.octets), 6)), "aabbccdd0000");
    EXPECT_EQ(s.text, "node");
}

TEST(MeshPayloadHostileTest, TrackedClassesAreRefusedAndClassVersionsIgnored)
{
    // Object tracking would add object ids this layout never carries.
    EXPECT_THROW(Dbus::GVariantToObject<Sample>(Payload(Unhex("01 00000000 05000000")).wrapper), archive_exception);
    // A bumped class version changes nothing about the bytes that follow.
    std::string bumped = BytesOf(Dbus::ObjectToGVariant(MakeSample()));
    bumped.replace(1, 4, Unhex("01000000"));
    const Sample s = Dbus::GVariantToObject<Sample>(Payload(bumped).wrapper);
    EXPECT_EQ(s.id, 5u);
    EXPECT_EQ(s.text, "node");
    ASSERT_EQ(s.named.size(), 1u);
    EXPECT_EQ(s.tags.count("tag"), 1u);
}

TEST(MeshPayloadFuzzReplayTest, DamagedSeedsNeverEscapeTheArchiveError)
{
    const std::string dir = kest::test::SourceDir() + "/tests/fuzz/seeds/fuzz_mesh_payload";
    std::vector<std::string> seeds;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') seeds.push_back(kest::test::ReadFile(dir + "/" + e->d_name));
        }
        closedir(d);
    }
    ASSERT_GE(seeds.size(), 5u);
    auto feed = [](const std::string& input) {
        kest::fuzz::mesh_payload::Run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    for (const auto& seed : seeds) {
        for (std::size_t n = 0; n <= seed.size(); ++n) ASSERT_NO_THROW(feed(seed.substr(0, n)));
        for (std::size_t i = 1; i < seed.size(); ++i) {
            for (unsigned char b : {0x00, 0x01, 0x06, 0x7f, 0x80, 0xff}) {
                std::string damaged = seed;
                damaged[i] = static_cast<char>(b);
                ASSERT_NO_THROW(feed(damaged)) << "byte " << i << " = " << int(b);
            }
        }
        for (int type = 0; type < 16; ++type) {
            std::string other = seed;
            other[0] = static_cast<char>(type);
            ASSERT_NO_THROW(feed(other)) << "type " << type;
        }
    }
}

TEST(GVariantWrapperTest, HoldsOneReferenceAndRefusesMisuse)
{
    // A floating value is taken over: after the wrapper, only our own extra
    // reference is left, and it still reads.
    GVariant* floating = g_variant_new_uint32(42);
    g_variant_ref(floating);
    {
        Dbus::GVariantWrapper wrapper(floating);
        EXPECT_FALSE(g_variant_is_floating(floating));
        EXPECT_EQ(wrapper.GetGVariant(), floating);
        EXPECT_THROW(wrapper.LateInitWithRaw(), Ex::RuntimeException);
    }
    EXPECT_EQ(g_variant_get_uint32(floating), 42u);
    g_variant_unref(floating);

    // A full reference stored through the slot is adopted as it is.
    GVariant* full = g_variant_ref_sink(g_variant_new_string("x"));
    g_variant_ref(full);
    {
        Dbus::GVariantWrapper late;
        EXPECT_THROW(late.GetGVariant(), Ex::RuntimeException);
        *late.LateInitWithRaw() = full;
        EXPECT_EQ(late.GetGVariant(), full);
    }
    EXPECT_STREQ(g_variant_get_string(full, nullptr), "x");
    g_variant_unref(full);

    try {
        Dbus::GVariantWrapper null(nullptr);
        ADD_FAILURE();
    } catch (const Ex::InvalidArgumentException& e) {
        EXPECT_NE(std::string(e.what()).find(":GVariantWrapper:"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(": Null pointer passed as argument"), std::string::npos);
    }
}

TEST(GVariantWrapperTest, BuilderAndUnwrapperRefuseWrongTypes)
{
    try {
        Dbus::GVariantAYBuilderWrapper ok;
        struct Bad : Dbus::GVariantBuilderWrapper {
            Bad() : GVariantBuilderWrapper("a(") {}
            GVariant* GenGVariantImpl() override { return nullptr; }
        } bad;
        ADD_FAILURE();
    } catch (const Ex::InvalidArgumentException& e) {
        EXPECT_NE(std::string(e.what()).find("Fail to generate builder using type string [a(]"), std::string::npos);
    }
    Dbus::GVariantWrapper text(g_variant_new_string("not bytes"));
    try {
        Dbus::GVariantAYUnwrapper unwrapper(text);
        ADD_FAILURE();
    } catch (const Ex::InvalidArgumentException& e) {
        EXPECT_NE(std::string(e.what()).find("Fail to generate unwrapper using type string [ay]"), std::string::npos);
    }
    EXPECT_THROW(Dbus::GVariantToObject<std::vector<unsigned int>>(text), Ex::InvalidArgumentException);
    Dbus::GVariantWrapper empty;
    EXPECT_THROW(Dbus::GVariantAYUnwrapper{empty}, Ex::RuntimeException);
}

TEST(GVariantWrapperTest, BuilderMakesByteArraysAndUnwrapYieldsThemOnce)
{
    Dbus::GVariantAYBuilderWrapper none;
    EXPECT_EQ(BytesOf(none.GenGVariant()), "");

    Dbus::GVariantAYBuilderWrapper builder;
    for (unsigned char c : {0x00, 0x01, 0x00, 0xff}) builder.Add(c);
    const Dbus::GVariantWrapper payload = builder.GenGVariant();
    EXPECT_EQ(Hex(BytesOf(payload)), "000100ff");

    Dbus::GVariantAYUnwrapper unwrapper(payload);
    EXPECT_EQ(Hex(unwrapper.Unwrap().str()), "000100ff");
    EXPECT_EQ(unwrapper.Unwrap().str(), "");
}

// The conversions hand GLib the whole buffer: the value must be the one a
// builder of the same bytes makes, and reading it back borrows the bytes.
TEST(GVariantWrapperTest, WholeBufferValueEqualsTheBuilderValue)
{
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (const std::string& bytes : {std::string(), std::string(1, '\0'), all}) {
        Dbus::GVariantAYBuilderWrapper builder;
        for (const char c : bytes) builder.Add(static_cast<unsigned char>(c));
        const Dbus::GVariantWrapper built = builder.GenGVariant();
        const Dbus::GVariantWrapper whole = Dbus::BytesToGVariant(bytes);
        EXPECT_TRUE(g_variant_equal(whole.GetGVariant(), built.GetGVariant())) << Hex(bytes);
        EXPECT_EQ(Dbus::BytesOfGVariant(whole), bytes);
    }
    Dbus::GVariantWrapper empty;
    EXPECT_THROW(Dbus::BytesOfGVariant(empty), Ex::RuntimeException);
}
