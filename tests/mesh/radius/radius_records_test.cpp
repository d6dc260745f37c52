/*
 * Checks the configuration text each RADIUS record renders through DumpSetting: client, listening
 * site, home server, realm, and the proxy that gathers home servers and realms. Tests build
 * records directly, then compare the whole text or search it for single lines. LOG_ERR messages
 * from a SyslogCapture show what the proxy and base code log when they refuse input or meet a type
 * they cannot name. The last test covers the Text helpers that decide which names, values,
 * addresses and interface names may appear in the text, and how values are quoted.
 */
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestmesh/radius/mesh_radius_proxy.hpp"
#include "kestmesh/radius/radius_text.hpp"
#include "support/syslog_capture.hpp"

namespace {

using namespace KEST::MESH::SDK::Radius;
using kest::net::utils::IPAddress;
using kest::test::SyslogCapture;

// Keeps the full message of each LOG_ERR record, source prefix included, so tests can check which
// source logged it; records at other levels are dropped.
std::vector<std::string> Errors(SyslogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.Drain()) {
        if (r.level() == LOG_ERR) out.push_back(r.message);
    }
    return out;
}

TEST(MeshRadiusRecords, ClientTextQuotesTheSecretAndRequiresMessageAuthenticator)
{
    // The secret holds a quote and a hash. The expected text wraps it in single quotes and escapes
    // the inner quote as \', and the link-local address gains the %br0 zone.
    const MeshRadiusProxyClient client("node1_fe80::1", "node1x'y#z", IPAddress("fe80::1"), "br0");
    EXPECT_EQ(client.DumpSetting(),
              "client node1_fe80::1 {\n"
              "\tipv6addr = fe80::1%br0\n"
              "\tproto = *\n"
              "\tsecret = 'node1x\\'y#z'\n"
              "\trequire_message_authenticator = yes\n"
              "\tnas_type = other\n"
              "}\n");
    // Each address in the form the server takes for its family; only a
    // link-local address takes the interface as its zone.
    const struct {
        const char* address;
        const char* line;
    } cases[] = {{"2001:db8::1", "\tipv6addr = 2001:db8::1\n"},
                 {"fe80::1%eth1", "\tipv6addr = fe80::1%eth1\n"},
                 {"10.0.0.5", "\tipaddr = 10.0.0.5\n"},
                 {"192.168.1.1", "\tipaddr = 192.168.1.1\n"}};
    // Searching for the line with a newline in front anchors it at the start of a line, so a
    // longer key ending in the same text cannot match. On failure the streamed text prints the
    // whole record.
    for (const auto& c : cases) {
        const std::string text = MeshRadiusProxyClient("n", "s", IPAddress(c.address), "br0").DumpSetting();
        EXPECT_NE(text.find(std::string("\n") + c.line), std::string::npos) << text;
    }
    // The site's listen block follows the same family rule as the client, one level deeper, hence
    // the two tabs.
    EXPECT_NE(MeshRadiusProxyAuthServer(IPAddress("10.0.0.1"), "br0", 7780, "r").DumpSetting().find(
                  "\t\tipaddr = 10.0.0.1\n"),
              std::string::npos);
}

TEST(MeshRadiusRecords, SiteIsNamedAfterRealmAndPortAndProxiesToTheRealm)
{
    // The name joins realm and port with an underscore: "2.4GHz_0" and 7780 give "2.4GHz_0_7780".
    // The unspecified address :: is written with no zone even though br0 is given.
    const MeshRadiusProxyAuthServer site(IPAddress("::"), "br0", 7780, "2.4GHz_0");
    EXPECT_EQ(site.name, "2.4GHz_0_7780");
    // The authorize block sends every request to the realm named at construction, quoted like a
    // secret, and post-proxy runs eap on the reply.
    EXPECT_EQ(site.DumpSetting(),
              "server 2.4GHz_0_7780 {\n"
              "\tlisten {\n"
              "\t\ttype = auth\n"
              "\t\tipv6addr = ::\n"
              "\t\tport = 7780\n"
              "\t\tlimit {\n"
              "\t\t\tmax_connections = 16\n"
              "\t\t\tlifetime = 0\n"
              "\t\t\tidle_timeout = 30\n"
              "\t\t}\n"
              "\t}\n"
              "\tauthorize {\n"
              "\t\tupdate control {\n"
              "\t\t\t&Proxy-To-Realm := '2.4GHz_0'\n"
              "\t\t}\n"
              "\t}\n"
              "\tauthenticate {\n"
              "\t\tAuth-Type PAP {\n"
              "\t\t\tpap\n"
              "\t\t}\n"
              "\t\tAuth-Type CHAP {\n"
              "\t\t\tchap\n"
              "\t\t}\n"
              "\t\tAuth-Type MS-CHAP {\n"
              "\t\t\tmschap\n"
              "\t\t}\n"
              "\t\tmschap\n"
              "\t\teap\n"
              "\t}\n"
              "\tpost-proxy {\n"
              "\t\teap\n"
              "\t}\n"
              "}\n");
    // The port is not range-checked at construction: -5 yields the name "R_-5" and "port = -5",
    // and an empty interface is accepted.
    const MeshRadiusProxyAuthServer negative(IPAddress("::"), "", -5, "R");
    EXPECT_EQ(negative.name, "R_-5");
    EXPECT_NE(negative.DumpSetting().find("\t\tport = -5\n"), std::string::npos);
}

TEST(MeshRadiusRecords, HomeServerKeepsTheGivenAddressInItsNameAndTheCanonicalOneInItsText)
{
    // The name keeps the spelling given, "2001:DB8:0:0::1" plus "_1812", while ToString gives the
    // compressed lowercase "2001:db8::1".
    const MeshRadiusProxyAuthHomeServer home(1812, "sec'ret", IPAddress("2001:DB8:0:0::1"));
    EXPECT_EQ(home.name, "2001:DB8:0:0::1_1812");
    EXPECT_EQ(home.address.ToString(), "2001:db8::1");
    // A home server writes its address under ipaddr even for IPv6, unlike the client's ipv6addr.
    EXPECT_EQ(home.DumpSetting(),
              "home_server 2001:DB8:0:0::1_1812 {\n"
              "\ttype = auth\n"
              "\tipaddr = 2001:db8::1\n"
              "\tport = 1812\n"
              "\tsecret = 'sec\\'ret'\n"
              "\tzombie_period = 120\n"
              "\trevive_interval = 60\n"
              "\tstatus_check = none\n"
              "\tmax_outstanding = 65536\n"
              "\tcoa {\n"
              "\t\tirt = 2\n"
              "\t\tmrt = 16\n"
              "\t\tmrc = 5\n"
              "\t\tmrd = 30\n"
              "\t}\n"
              "\tlimit {\n"
              "\t\tmax_connections = 16\n"
              "\t\tmax_requests = 0\n"
              "\t\tlifetime = 0\n"
              "\t\tidle_timeout = 0\n"
              "\t}\n"
              "}\n");
    // An IPv4 address already in canonical form comes back from ToString unchanged.
    EXPECT_EQ(MeshRadiusProxyAuthHomeServer(1812, "s", IPAddress("10.0.0.1")).address.ToString(), "10.0.0.1");
}

TEST(MeshRadiusRecords, RealmTextHasAPoolOfItsHomeServer)
{
    // The pool comes first, named after the realm plus "_pool", with the given home server name as
    // its only member; the realm then points at that pool. The home server name is not checked
    // against any proxy here.
    EXPECT_EQ(MeshRadiusProxyAuthRealm("5GHz-1_2", "10.0.0.1_1812").DumpSetting(),
              "home_server_pool 5GHz-1_2_pool {\n"
              "\ttype = fail-over\n"
              "\thome_server = 10.0.0.1_1812\n"
              "}\n"
              "realm 5GHz-1_2 {\n"
              "\tauth_pool = 5GHz-1_2_pool\n"
              "\tnostrip\n"
              "}\n");
}

TEST(MeshRadiusRecords, ProxySharesAHomeServerByAddressAndPortAndRefusesDuplicateNames)
{
    SyslogCapture capture;
    // An empty proxy renders only its header block.
    MeshRadiusProxy proxy;
    EXPECT_EQ(proxy.DumpSetting(), "proxy server {\n\tdefault_fallback = no\n}\n");

    auto first = std::make_shared<MeshRadiusProxyAuthHomeServer>(1812, "one", IPAddress("10.0.0.1"));
    std::shared_ptr<RadiusProxyHomeServer> used;
    // AddTarget returns 0 and sets the out-pointer to the home server actually stored.
    ASSERT_EQ(proxy.AddTarget(first, used), 0);
    EXPECT_EQ(used, first);
    auto same_place = std::make_shared<MeshRadiusProxyAuthHomeServer>(1812, "two", IPAddress("10.0.0.1"));
    same_place->name = "other";
    ASSERT_EQ(proxy.AddTarget(same_place, used), 0);
    EXPECT_EQ(used, first);
    // Another address and port with a name already stored is refused with -1 and an error line,
    // and the out-pointer keeps its old value.
    auto same_name = std::make_shared<MeshRadiusProxyAuthHomeServer>(1813, "three", IPAddress("10.0.0.2"));
    same_name->name = first->name;
    std::shared_ptr<RadiusProxyHomeServer> untouched = same_place;
    EXPECT_EQ(proxy.AddTarget(same_name, untouched), -1);
    EXPECT_EQ(untouched, same_place);
    ASSERT_EQ(proxy.homeServers.size(), 1u);

    // Realm names must be unique: a second "2.4GHz_0" is refused even with another home server,
    // while a different realm may share a home server.
    ASSERT_EQ(proxy.AddRealm(std::make_shared<MeshRadiusProxyAuthRealm>("2.4GHz_0", first->name)), 0);
    EXPECT_EQ(proxy.AddRealm(std::make_shared<MeshRadiusProxyAuthRealm>("2.4GHz_0", "x")), -1);
    ASSERT_EQ(proxy.AddRealm(std::make_shared<MeshRadiusProxyAuthRealm>("5GHz-1_0", first->name)), 0);
    // Exactly two errors, in order: the duplicate home server name, then the duplicate realm.
    // Sharing a home server by address logs nothing at this level.
    const auto errors = Errors(capture);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("radius/radius_proxy:", 0), 0u);
    EXPECT_NE(errors[0].find(" Can not accept homeServer with duplicate name [10.0.0.1_1812]"), std::string::npos);
    EXPECT_NE(errors[1].find(" Duplicate realm name [2.4GHz_0]"), std::string::npos);

    // The proxy text is its header, then each home server's text, then each realm's text in the
    // order added.
    EXPECT_EQ(proxy.DumpSetting(), "proxy server {\n\tdefault_fallback = no\n}\n" + first->DumpSetting() +
                                       proxy.realms[0]->DumpSetting() + proxy.realms[1]->DumpSetting());
    EXPECT_NE(proxy.DumpSetting().find("secret = 'one'"), std::string::npos);
}

TEST(MeshRadiusRecords, AnUnknownServerTypeGivesAnEmptyTextAndALogLine)
{
    SyslogCapture capture;
    MeshRadiusProxyAuthServer site(IPAddress("::"), "", 7780, "R");
    // A type value the renderer does not name gives an empty "type =" value rather than a failure,
    // and the rest of the record still renders.
    site.type = static_cast<RADIUS_SERVER_TYPE>(7);
    EXPECT_NE(site.DumpSetting().find("\t\ttype = \n"), std::string::npos);
    MeshRadiusProxyAuthHomeServer home(1812, "s", IPAddress("10.0.0.1"));
    // Naming a known type logs nothing, so it adds no line to the two counted below.
    EXPECT_EQ(home.ServerTypeToString(ACCT), "acct");
    home.type = static_cast<RADIUS_SERVER_TYPE>(-1);
    EXPECT_NE(home.DumpSetting().find("\ttype = \n"), std::string::npos);
    // The site's error comes from radius_base and the home server's from radius_proxy, which logs
    // " Type not implemented".
    const auto errors = Errors(capture);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("radius/radius_base:", 0), 0u);
    EXPECT_EQ(errors[1].rfind("radius/radius_proxy:", 0), 0u);
    EXPECT_NE(errors[1].find(" Type not implemented"), std::string::npos);
}

TEST(MeshRadiusText, NamesStayOneTokenInsideTheFolderAndValuesOneLine)
{
    // Good names may hold digits, letters, underscores, hyphens, dots and colons.
    for (const std::string& good : std::vector<std::string>{"node1_fe80::1", "2.4GHz_0_7780", "10.0.0.1_1812", "a-b.c"}) {
        EXPECT_TRUE(Text::IsSafeName(good)) << good;
    }
    // Refused: empty, whitespace, a leading '#', quotes, line breaks, '/' or a leading dot, '$',
    // braces, '%', and a length of 129 characters.
    for (const std::string& bad : std::vector<std::string>{"", "a b", "#x", "x'", "x\"", "a\nb", "../x", "a/b", "..", ".hidden", "$INCLUDE",
                                  "x{", std::string(129, 'a'), "a%b"}) {
        EXPECT_FALSE(Text::IsSafeName(bad)) << bad;
    }
    // Values may carry quotes, hashes, '$' and path text because Quote encloses them, while line
    // breaks, NUL, backslash, DEL and tab are refused.
    EXPECT_TRUE(Text::IsSafeValue("a#b'c\" ${x} $INCLUDE ../"));
    for (const std::string& bad : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\\b", "\x7f", "\t"}) {
        EXPECT_FALSE(Text::IsSafeValue(bad));
    }
    // A zone suffix is accepted, but any trailing text after a space is not.
    EXPECT_TRUE(Text::IsAddress("fe80::1%br0"));
    EXPECT_TRUE(Text::IsAddress("10.0.0.1"));
    EXPECT_FALSE(Text::IsAddress("10.0.0.1 }"));
    EXPECT_FALSE(Text::IsAddress("fe80::1%br0 x"));
    EXPECT_FALSE(Text::IsSafeInterfaceName("eth0\n"));
    // This 18-character name is refused for its length.
    EXPECT_FALSE(Text::IsSafeInterfaceName("a_very_long_ifname"));
    // Quote wraps the value in single quotes and puts a backslash before each inner quote.
    EXPECT_EQ(Text::Quote("it's"), "'it\\'s'");
}

}  // namespace
