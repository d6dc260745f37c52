// Client error codes, the mesh D-Bus error codes, the casts between them and
// the registration of the mesh error domain with GIO.
#include <gtest/gtest.h>

#include <boost/numeric/conversion/cast.hpp>

#include <string>
#include <thread>
#include <vector>

#include "kestmesh/client/error_code.hpp"
#include "kestmesh/dbus/gdbus_common.hpp"
#include "kestmesh/dbus/mesh_gdbus_common.hpp"
#include "kestmesh/dbus/mesh_gdbus_error_code.hpp"
#include "kestmesh/exception/mesh_exception.hpp"

namespace {

namespace Client = KEST::MESH::SDK::Client;
namespace Dbus = KEST::MESH::SDK::Dbus;
namespace Ex = KEST::MESH::SDK::Exception;

// One code as it appears on both sides: the D-Bus enum value with its semantic name, and the
// paired client enum value with its name.
struct Row {
    Dbus::MESH_GDBUS_ERROR_CODE dbus;
    const char* dbus_name;
    Client::ERROR_CODE client;
    const char* client_name;
};

// The pairing of the two enumerations, code by code.
const std::vector<Row> kRows = {
    {Dbus::None, "None", Client::NONE, "NONE"},
    {Dbus::InternalError, "InternalError", Client::SERVER_INTERNAL_ERROR, "SERVER_INTERNAL_ERROR"},
    {Dbus::SetupInProgress, "SetupInProgress", Client::SETUP_IN_PROGRESS, "SETUP_IN_PROGRESS"},
    {Dbus::RemovalInProgress, "RemovalInProgress", Client::REMOVAL_IN_PROGRESS, "REMOVAL_IN_PROGRESS"},
    {Dbus::ScanningInProgress, "ScanningInProgress", Client::SCANNING_IN_PROGRESS, "SCANNING_IN_PROGRESS"},
    {Dbus::UpgradeInProgress, "UpgradeInProgress", Client::UPGRADE_IN_PROGRESS, "UPGRADE_IN_PROGRESS"},
    {Dbus::CurrentlyUnavailable, "CurrentlyUnavailable", Client::CURRENTLY_UNAVAILABLE, "CURRENTLY_UNAVAILABLE"},
    {Dbus::NodeNotExist, "NodeNotExist", Client::NODE_NOT_EXIST, "NODE_NOT_EXIST"},
    {Dbus::NodeAlreadyExist, "NodeAlreadyExist", Client::NODE_ALREADY_EXIST, "NODE_ALREADY_EXIST"},
    {Dbus::SetupRejectPlatformIncompatible, "SetupRejectPlatformIncompatible",
     Client::SETUP_REJECT_PLATFORM_INCOMPATIBLE, "SETUP_REJECT_PLATFORM_INCOMPATIBLE"},
    {Dbus::SetupRejectCAPNeedUpgrade, "SetupRejectCAPNeedUpgrade", Client::SETUP_REJECT_CAP_NEED_UPGRADE,
     "SETUP_REJECT_CAP_NEED_UPGRADE"},
};

// Runs f and returns the what() text of the E it throws. If f returns normally, the test gets a
// non-fatal failure and the result is empty; an exception of any other type is not caught here.
template <class E, class F>
std::string MessageOf(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception of the expected type";
    return {};
}

// The size check comes first so compare never gets a start position before the text. For example,
// text "ab" with tail "abc" gives false.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(MeshErrorCodeTest, EveryCodeHasItsNamesNumbersAndCastsBothWays)
{
    // Each row must round-trip: both names, the decimal string, both casts, and the 16-bit
    // marshalled number.
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.dbus_name);
        EXPECT_STREQ(Dbus::ToSemanticString(row.dbus), row.dbus_name);
        // The numerical string is the enum value in decimal, so NodeNotExist, which is 7, gives
        // "7".
        EXPECT_EQ(Dbus::ToNumericalString(row.dbus), std::to_string(static_cast<int>(row.dbus)));
        EXPECT_STREQ(Client::ErrorCodeToSemanticString(row.client), row.client_name);
        EXPECT_EQ(Dbus::ToClientErrorCode(row.dbus), row.client);
        EXPECT_EQ(Dbus::FromClientErrorCode(row.client), row.dbus);
        EXPECT_EQ(Dbus::MarshalToNumerical(row.dbus), static_cast<std::uint16_t>(row.dbus));
        // Unmarshalling the marshalled number must give the original code back.
        EXPECT_EQ(Dbus::UnmarshalFromNumerical(static_cast<std::uint16_t>(row.dbus)), row.dbus);
        // Code n of the daemon is client code n + 1, except that 0 is 0.
        EXPECT_EQ(static_cast<int>(row.client), row.dbus == 0 ? 0 : row.dbus + 1);
    }
    // NODE_NOT_EXIST is 8, one above NodeNotExist's 7.
    EXPECT_EQ(Client::ErrorCodeToNumericalString(Client::NODE_NOT_EXIST), "8");
    // UNKNOWN_ERROR is client value 1, which the pairing rule leaves unused, since D-Bus 0 maps to
    // 0 and 1 maps to 2.
    EXPECT_STREQ(Client::ErrorCodeToSemanticString(Client::UNKNOWN_ERROR), "UNKNOWN_ERROR");
    // The map holds one entry per row of kRows.
    EXPECT_EQ(Dbus::GetMeshGDBusErrorCodeMap().size(), 11u);
}

TEST(MeshErrorCodeTest, UndefinedValuesFailAsTheirDirectionSays)
{
    // 12 is one past the last client code (11), and 11 is one past the last D-Bus code (10), so
    // neither value has a name.
    const auto raw_client = static_cast<Client::ERROR_CODE>(12);
    const auto raw_dbus = static_cast<Dbus::MESH_GDBUS_ERROR_CODE>(11);

    // Client side: a program-side value without a name is a logic error.
    EXPECT_TRUE(EndsWith(MessageOf<Ex::InvalidEnumException>([&] { Client::ErrorCodeToSemanticString(raw_client); }),
                         ": Invalid error code passed, raw value: 12"));
    // The numerical string only prints the raw value, so it does not throw even for an unnamed
    // code.
    EXPECT_EQ(Client::ErrorCodeToNumericalString(raw_client), "12");

    // The D-Bus name never throws.
    EXPECT_STREQ(Dbus::ToSemanticString(raw_dbus), "UndefinedEnum");
    // The D-Bus numerical string likewise prints 11 as it is.
    EXPECT_EQ(Dbus::ToNumericalString(raw_dbus), "11");

    // Marshalling an unnamed D-Bus value, and casting it to a client code, both throw
    // InvalidEnumException quoting the raw value.
    EXPECT_TRUE(EndsWith(MessageOf<Ex::InvalidEnumException>([&] { Dbus::MarshalToNumerical(raw_dbus); }),
                         ": Invalid MESH_GDBUS_ERROR_CODE enum passed, raw value: 11"));
    EXPECT_TRUE(EndsWith(MessageOf<Ex::InvalidEnumException>([&] { Dbus::ToClientErrorCode(raw_dbus); }),
                         ": Invalid MESH_GDBUS_ERROR_CODE enum passed, raw value: 11, forgot to add the entry in "
                         "the cast map?"));
    // UNKNOWN_ERROR has no D-Bus counterpart in the cast map, so converting it throws and quotes
    // its raw value 1.
    const std::string unknown =
        MessageOf<Ex::InvalidEnumException>([&] { Dbus::FromClientErrorCode(Client::UNKNOWN_ERROR); });
    EXPECT_TRUE(EndsWith(unknown, ": Invalid ERROR_CODE enum passed, raw value: 1, forgot to add the entry in the "
                                  "cast map?"))
        << unknown;
    // rfind at position 0 is a starts-with test: the message opens with the source file and the
    // function that threw.
    EXPECT_EQ(unknown.rfind("dbus/mesh_gdbus_error_code:FromClientErrorCode:", 0), 0u) << unknown;

    // A number from outside is malformed input, not a logic error.
    for (std::uint16_t value : {std::uint16_t{11}, std::uint16_t{65535}}) {
        // Both the first value past the table and the largest 16-bit value are refused in the same
        // way.
        EXPECT_TRUE(EndsWith(MessageOf<Ex::MalformedEnumException>([&] { Dbus::UnmarshalFromNumerical(value); }),
                             ": Invalid numerical value passed for unmarshalling, raw value: " +
                                 std::to_string(value)));
    }
}

TEST(MeshErrorCodeTest, GErrorNumbersOutsideSixteenBitsOverflowBeforeLookup)
{
    using Dbus::MeshGDBusCommon;
    // In range, the gint is looked up like any marshalled number, so 3 gives RemovalInProgress.
    EXPECT_EQ(MeshGDBusCommon::UnmarshalErrorCodeFromGInt(3), Dbus::RemovalInProgress);
    EXPECT_EQ(MeshGDBusCommon::UnmarshalErrorCodeFromGInt(0), Dbus::None);
    // 11 and 65535 fit in 16 bits, so they reach the lookup and fail there as malformed.
    EXPECT_THROW(MeshGDBusCommon::UnmarshalErrorCodeFromGInt(11), Ex::MalformedEnumException);
    EXPECT_THROW(MeshGDBusCommon::UnmarshalErrorCodeFromGInt(65535), Ex::MalformedEnumException);
    // -1 and 65536 do not fit in 16 bits, so boost's numeric cast throws its overflow exceptions
    // before any lookup.
    EXPECT_THROW(MeshGDBusCommon::UnmarshalErrorCodeFromGInt(-1), boost::numeric::negative_overflow);
    EXPECT_THROW(MeshGDBusCommon::UnmarshalErrorCodeFromGInt(65536), boost::numeric::positive_overflow);
    // Marshalling to a gint gives the plain enum value.
    EXPECT_EQ(MeshGDBusCommon::MarshalErrorCodeToGInt(Dbus::SetupRejectCAPNeedUpgrade), 10);
}

TEST(MeshErrorEntryTest, EntryListNamesEveryCodeInOrder)
{
    const Dbus::ErrorEntryContainer entries = Dbus::MeshGDBusCommon::ErrorCodeToErrorEntry();
    // The container holds one entry per code.
    ASSERT_EQ(entries.GetErrorEntrySize(), 11u);
    const GDBusErrorEntry* array = entries.GetErrorEntryPointer();
    // Entry i carries the number of row i and its name under the KEST.ZTA.MESH. prefix, in kRows
    // order.
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        EXPECT_EQ(array[i].error_code, static_cast<int>(kRows[i].dbus));
        EXPECT_EQ(std::string(array[i].dbus_error_name), std::string("KEST.ZTA.MESH.") + kRows[i].dbus_name);
    }
}

TEST(MeshErrorEntryTest, NamesStayValidAsEntriesGrowAndCopiesOwnTheirs)
{
    Dbus::ErrorEntryContainer entries;
    entries.InsertEntry(1, "a.b");
    // The pointer is taken before 100 more insertions. It must still compare equal afterwards, so
    // name storage does not move as the container grows.
    const char* first = entries.GetErrorEntryPointer()[0].dbus_error_name;
    // The loop also inserts code 1 again under another name; only the first entry's pointer and
    // text are checked.
    for (int i = 0; i < 100; ++i) entries.InsertEntry(i, "x.y" + std::to_string(i));
    EXPECT_EQ(entries.GetErrorEntryPointer()[0].dbus_error_name, first);
    EXPECT_STREQ(first, "a.b");

    // A copy has the same size and the same texts, but each name sits at a different address,
    // owned by the copy.
    Dbus::ErrorEntryContainer copy = entries;
    ASSERT_EQ(copy.GetErrorEntrySize(), entries.GetErrorEntrySize());
    for (unsigned i = 0; i < copy.GetErrorEntrySize(); ++i) {
        EXPECT_NE(copy.GetErrorEntryPointer()[i].dbus_error_name, entries.GetErrorEntryPointer()[i].dbus_error_name);
        EXPECT_STREQ(copy.GetErrorEntryPointer()[i].dbus_error_name,
                     entries.GetErrorEntryPointer()[i].dbus_error_name);
    }
}

TEST(MeshErrorEntryTest, InvalidNamesAreRefusedAndChangeNothing)
{
    Dbus::ErrorEntryContainer entries;
    entries.InsertEntry(0, "KEST.ZTA.MESH.None");
    // Each candidate breaks the error-name form in one way: no dot, empty, an empty element, an
    // element starting with a digit, over the 255 characters D-Bus allows, or a space.
    for (const std::string& name : std::vector<std::string>{"Invalid", "", "a..b", "a.1b", std::string(256, 'a') + ".b", "a.b c"}) {
        SCOPED_TRACE(name);
        const std::string what = MessageOf<Ex::LogicException>([&] { entries.InsertEntry(5, name); });
        EXPECT_TRUE(EndsWith(what, ": Error name [" + name + "] is not a valid dbus error name")) << what;
        // A refused insert leaves the one valid entry as the only entry.
        EXPECT_EQ(entries.GetErrorEntrySize(), 1u);
    }
}

TEST(MeshErrorDomainTest, RegistersOncePerDomainAndMapsNamesBothWays)
{
    const auto entries = Dbus::MeshGDBusCommon::ErrorCodeToErrorEntry();
    // The returned quark is the quark of the domain text, here the object path string.
    const GQuark quark = Dbus::GDBusCommon::InitGDBusQuark("/com/kestrova/mesh/v1", entries);
    EXPECT_EQ(quark, g_quark_try_string("/com/kestrova/mesh/v1"));
    // Again, with other entries: nothing new is registered.
    Dbus::ErrorEntryContainer other;
    other.InsertEntry(40, "com.example.Other");
    // A second call with other entries returns the same quark; com.example.Other stays
    // unregistered, as the foreign error below shows.
    EXPECT_EQ(Dbus::GDBusCommon::InitGDBusQuark("/com/kestrova/mesh/v1", other), quark);

    for (const Row& row : kRows) {
        // Each registered name becomes a GError in the mesh domain carrying the row's code, and
        // encoding that GError gives the same name back.
        GError* error = g_dbus_error_new_for_dbus_error((std::string("KEST.ZTA.MESH.") + row.dbus_name).c_str(),
                                                        "from the daemon");
        EXPECT_EQ(error->domain, quark);
        EXPECT_EQ(error->code, static_cast<int>(row.dbus));
        gchar* name = g_dbus_error_encode_gerror(error);
        EXPECT_EQ(std::string(name), std::string("KEST.ZTA.MESH.") + row.dbus_name);
        g_free(name);
        g_error_free(error);
    }
    // A name never registered gets another domain.
    GError* foreign = g_dbus_error_new_for_dbus_error("com.example.Other", "x");
    EXPECT_NE(foreign->domain, quark);
    g_error_free(foreign);
}

TEST(MeshErrorDomainTest, DomainWhoseNameTextWasInternedEarlierIsStillRegistered)
{
    // GLib or the program may intern an object path long before a client
    // registers its domain under that text.
    g_quark_from_static_string("/com/kestrova/mesh/v1");
    // Registration must still happen even though the text already has a quark.
    const GQuark quark =
        Dbus::GDBusCommon::InitGDBusQuark("/com/kestrova/mesh/v1", Dbus::MeshGDBusCommon::ErrorCodeToErrorEntry());
    GError* error = g_dbus_error_new_for_dbus_error("KEST.ZTA.MESH.NodeNotExist", "gone");
    EXPECT_EQ(error->domain, quark);
    // 7 is NodeNotExist's code.
    EXPECT_EQ(error->code, 7);
    g_error_free(error);
}

TEST(MeshErrorDomainTest, SecondDomainWithTheSameNamesFailsOnItsFirstEntry)
{
    const auto entries = Dbus::MeshGDBusCommon::ErrorCodeToErrorEntry();
    // Makes sure the mesh names are already registered under the first domain.
    Dbus::GDBusCommon::InitGDBusQuark("/com/kestrova/mesh/v1", entries);
    // GDBus refuses to register a D-Bus error name twice. So the second domain fails at its first
    // entry, KEST.ZTA.MESH.None, with a RuntimeException.
    const std::string what =
        MessageOf<Ex::RuntimeException>([&] { Dbus::GDBusCommon::InitGDBusQuark("/other/domain", entries); });
    EXPECT_TRUE(EndsWith(what, ": Fail to register error entry [KEST.ZTA.MESH.None] for domain [/other/domain]"))
        << what;
    // Starts-with check: the message opens with the source file and the function that registers
    // the domain.
    EXPECT_EQ(what.rfind("dbus/gdbus_common:register_error_domain:", 0), 0u) << what;
}

TEST(MeshErrorDomainTest, ConcurrentFirstRegistrationsRegisterOnce)
{
    const auto entries = Dbus::MeshGDBusCommon::ErrorCodeToErrorEntry();
    std::vector<std::thread> threads;
    // Zero marks a slot no thread has written. Each thread writes only its own slot, and join
    // makes those writes visible here.
    std::vector<GQuark> quarks(8, 0);
    for (std::size_t i = 0; i < quarks.size(); ++i) {
        threads.emplace_back([&, i] { quarks[i] = Dbus::GDBusCommon::InitGDBusQuark("/com/kestrova/mesh/v1", entries); });
    }
    for (auto& t : threads) t.join();
    // Every thread must get the same quark, and it must not be zero.
    for (GQuark q : quarks) EXPECT_EQ(q, quarks[0]);
    EXPECT_NE(quarks[0], 0u);
}
