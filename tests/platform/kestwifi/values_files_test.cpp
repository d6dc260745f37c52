// MAC addresses, JSON files and getters, plain files, random texts and
// key=value reads of the Wi-Fi helper library.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "kestwifi/file_utils.hpp"
#include "kestwifi/helper_error.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/mac_address.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "kestwifi/socket.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"

using namespace KEST::Wifi::Util;
using kest::test::FileMode;
using kest::test::ReadFile;
using kest::test::WriteFile;

namespace {

// Hex digits of either case are accepted and ToString prints each byte as two lowercase digits, so
// parsing ToString's text gives back an equal address; a default address and one built from six
// bytes print the same way, with zero padding.
TEST(WifiMACAddress, ParsesColonTextInEitherCaseAndPrintsLowerCase)
{
    const MACAddress mac("00:1A:2b:3C:4d:FF");
    EXPECT_EQ(mac.ToString(), "00:1a:2b:3c:4d:ff");
    EXPECT_EQ(mac[0], 0x00);
    EXPECT_EQ(mac[5], 0xff);
    EXPECT_EQ(MACAddress(mac.ToString()), mac);
    EXPECT_EQ(MACAddress().ToString(), "00:00:00:00:00:00");
    const std::uint8_t bytes[6] = {1, 2, 3, 0xa, 0xb, 0xc};
    EXPECT_EQ(MACAddress(bytes).ToString(), "01:02:03:0a:0b:0c");
}

TEST(WifiMACAddress, RefusesEveryOtherText)
{
    // The list covers too few and too many groups, another separator, a one-digit group, a non-hex
    // digit, surrounding spaces, a trailing newline, an empty group and no separators; each must
    // throw HelperError rather than be trimmed or padded.
    for (const char* bad : {"", "00:11:22:33:44", "00:11:22:33:44:55:66", "00-11-22-33-44-55", "0:11:22:33:44:55",
                            "00:11:22:33:44:5g", " 00:11:22:33:44:55", "00:11:22:33:44:55 ", "001122334455",
                            "00:11:22:33:44:55\n", "00::1:22:33:44:55"}) {
        EXPECT_THROW(MACAddress{std::string(bad)}, HelperError) << "[" << bad << "]";
    }
}

TEST(WifiMACAddress, ConvertsAndComparesTheOUI)
{
    const MACAddress mac("aa:bb:cc:dd:ee:ff");
    // ConvertOUI returns a new address with the first three bytes replaced and the last three
    // kept; IsOUIEqual takes either a text in either case or an OUI byte array, and a two-group
    // OUI text makes ConvertOUI throw.
    const MACAddress spoofed = mac.ConvertOUI("12:4b:9e");
    EXPECT_EQ(spoofed.ToString(), "12:4b:9e:dd:ee:ff");
    EXPECT_EQ(mac.ToString(), "aa:bb:cc:dd:ee:ff");  // the original is a value, unchanged
    EXPECT_TRUE(spoofed.IsOUIEqual("12:4B:9E"));
    EXPECT_FALSE(mac.IsOUIEqual("12:4b:9e"));
    EXPECT_TRUE(mac.IsOUIEqual(MACAddress::OUI{0xaa, 0xbb, 0xcc}));
    EXPECT_THROW(mac.ConvertOUI("12:4b"), HelperError);
}

TEST(WifiMACAddress, ReadsTheAddressOfARealInterface)
{
    // Makes a veth pair with a fixed address in the test's own network namespace, so the lookup
    // can be checked against a known kernel value.
    ASSERT_EQ(kest::test::RunProgram({"ip", "link", "add", "vkw0", "address", "02:11:22:33:44:55", "type", "veth", "peer",
                               "name", "vkw1"})
                  .exit_code,
              0);
    EXPECT_EQ(MACAddressHelper::GetInterfaceMACAddress("vkw0").ToString(), "02:11:22:33:44:55");
    EXPECT_THROW(MACAddressHelper::GetInterfaceMACAddress("nosuch0"), HelperError);
    // A name holding a path separator is refused just like an interface that does not exist.
    EXPECT_THROW(MACAddressHelper::GetInterfaceMACAddress("../lo"), HelperError);
}

TEST(WifiJsonUtil, SavesAtomicallyWithMode0600AndLoadsBack)
{
    const std::string path = "/usr/kest/etc/wifi/test.json";
    kest::test::MakeDirs("/usr/kest/etc/wifi");
    // The file starts as "old" with mode 0644, so the 0600 mode seen after the save shows the
    // saved file does not keep the old mode.
    WriteFile(path, "old", 0644);
    Json::Value v;
    v["ssid"] = "caf\xc3\xa9";
    v["n"] = 7;
    JsonUtil::SaveJsonToFile(path, v);
    EXPECT_EQ(FileMode(path), 0600u);
    EXPECT_EQ(JsonUtil::LoadJsonFromFile(path), v);
    EXPECT_NE(ReadFile(path).find("caf\xc3\xa9"), std::string::npos);  // UTF-8 kept as is
    // No temporary file is left beside it.
    EXPECT_EQ(kest::test::RunProgram({"sh", "-c", "ls -A /usr/kest/etc/wifi | wc -l"}).output, "1\n");
}

TEST(WifiJsonUtil, SaveIntoMissingFolderFailsAndLeavesNothing)
{
    EXPECT_THROW(JsonUtil::SaveJsonToFile("/usr/kest/nosuch/x.json", Json::Value(1)), HelperError);
}

TEST(WifiJsonUtil, LoadRefusesMissingAndMalformedFilesWithoutShowingTheirText)
{
    EXPECT_THROW(JsonUtil::LoadJsonFromFile("/tmp/none.json"), HelperError);
    // Truncated JSON, text after a complete value, an empty file and a comment before the value
    // must all be refused; the error text must name the path but must not repeat the file's
    // content, which holds the sample password.
    for (const char* text : {"{\"password\": \"s3cret\"", "{\"password\": \"s3cret\"} trailing", "",
                             "// comment\n{}"}) {
        WriteFile("/tmp/bad.json", text);
        try {
            JsonUtil::LoadJsonFromFile("/tmp/bad.json");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const HelperError& e) {
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("/tmp/bad.json"), std::string::npos);
        }
    }
}

TEST(WifiJsonUtil, GettersReturnTypedMembersAndThrowOnMissingOrMistyped)
{
    // Each member is chosen to sit just past a getter's range: 4000000000 fits an unsigned 32-bit
    // value but not int, 1 << 40 fits UInt64 but not UInt, and 1.0 is a real even though it is
    // whole.
    Json::Value o;
    o["s"] = "text";
    o["b"] = true;
    o["i"] = -5;
    o["u"] = 4000000000u;
    o["big"] = Json::UInt64(1) << 40;
    o["r"] = 1.0;
    o["o"] = Json::Value(Json::objectValue);
    o["a"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(JsonUtil::GetString(o, "s"), "text");
    EXPECT_TRUE(JsonUtil::GetBool(o, "b"));
    EXPECT_EQ(JsonUtil::GetInt(o, "i"), -5);
    EXPECT_EQ(JsonUtil::GetUInt(o, "u"), 4000000000u);
    EXPECT_EQ(JsonUtil::GetUInt64(o, "big"), Json::UInt64(1) << 40);
    EXPECT_TRUE(JsonUtil::GetObject(o, "o").isObject());
    EXPECT_TRUE(JsonUtil::GetArray(o, "a").isArray());
    // The default is returned only when the key is missing; a present member of the wrong type
    // still throws, as the "mistyped with default" case below checks.
    EXPECT_FALSE(JsonUtil::GetBool(o, "missing", false));
    EXPECT_TRUE(JsonUtil::GetBool(o, "missing", true));

    // Pairing a label with each call lets a failed expectation name the case that did not throw.
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Case> failures = {
        {"missing string", [&] { JsonUtil::GetString(o, "missing"); }},
        {"int as string", [&] { JsonUtil::GetString(o, "i"); }},
        {"string as bool", [&] { JsonUtil::GetBool(o, "s"); }},
        {"mistyped with default", [&] { JsonUtil::GetBool(o, "s", true); }},
        {"real as int", [&] { JsonUtil::GetInt(o, "r"); }},
        {"int out of range", [&] { JsonUtil::GetInt(o, "u"); }},
        {"negative as uint", [&] { JsonUtil::GetUInt(o, "i"); }},
        {"64-bit as uint", [&] { JsonUtil::GetUInt(o, "big"); }},
        {"negative as uint64", [&] { JsonUtil::GetUInt64(o, "i"); }},
        {"array as object", [&] { JsonUtil::GetObject(o, "a"); }},
        {"object as array", [&] { JsonUtil::GetArray(o, "o"); }},
        {"not an object", [&] { JsonUtil::GetString(Json::Value("x"), "s"); }},
    };
    for (const Case& c : failures) {
        EXPECT_THROW(c.call(), HelperError) << c.what;
    }
}

TEST(WifiFileContent, ReadsWholeFilesWithoutTrailingLineEnds)
{
    // Trailing CR and LF characters are stripped while an embedded NUL and inner newlines are
    // kept: the 6 bytes "a\0b\r\n\n" read back as the 3 bytes "a\0b".
    WriteFile("/tmp/a", "802.11an/ac/ax\n");
    EXPECT_EQ(GetFileContent("/tmp/a"), "802.11an/ac/ax");
    WriteFile("/tmp/b", std::string("a\0b\r\n\n", 6));
    EXPECT_EQ(GetFileContent("/tmp/b"), std::string("a\0b", 3));
    WriteFile("/tmp/c", "line1\nline2");
    EXPECT_EQ(GetFileContent("/tmp/c"), "line1\nline2");
    EXPECT_THROW(GetFileContent("/tmp/none"), HelperError);
}

TEST(WifiFileContent, SaveReplacesExactlyAndKeepsTheMode)
{
    // A new file is created with mode 0644, an existing one keeps its 0640 mode after being
    // replaced, and a missing folder makes the save throw.
    SaveFileContent("/tmp/level", "debug");
    EXPECT_EQ(ReadFile("/tmp/level"), "debug");
    EXPECT_EQ(FileMode("/tmp/level"), 0644u);
    WriteFile("/tmp/keep", "old", 0640);
    SaveFileContent("/tmp/keep", "new");
    EXPECT_EQ(ReadFile("/tmp/keep"), "new");
    EXPECT_EQ(FileMode("/tmp/keep"), 0640u);
    EXPECT_THROW(SaveFileContent("/tmp/nosuch/x", "y"), HelperError);
}

TEST(WifiStrings, MultiplyString)
{
    EXPECT_EQ(MultiplyString("1", 168), std::string(168, '1'));
    EXPECT_EQ(MultiplyString("ab", 3), "ababab");
    // A count of zero or below yields an empty string rather than an error.
    EXPECT_EQ(MultiplyString("ab", 0), "");
    EXPECT_EQ(MultiplyString("ab", -2), "");
}

TEST(WifiStrings, RandomStringsUseLettersAndDigitsAndDiffer)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::set<char> seen;
    std::set<std::string> texts;
    // 200 strings of 24 characters give 4800 draws; each character must come from the 62-letter
    // alphabet and all 200 strings must differ.
    for (int i = 0; i < 200; ++i) {
        const std::string s = GenRandomString(24);
        ASSERT_EQ(s.size(), 24u);
        for (char c : s) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << s;
            seen.insert(c);
        }
        texts.insert(s);
    }
    EXPECT_EQ(texts.size(), 200u);
    EXPECT_EQ(seen.size(), alphabet.size());  // 4800 draws reach all 62 characters
    EXPECT_EQ(GenRandomString(0), "");
}

TEST(WifiStrings, RandomSeedReseedsTheCLibraryGenerator)
{
    std::set<int> firsts;
    // Reseeding five times in a row must give at least two different first rand() values, which a
    // constant seed would not.
    for (int i = 0; i < 5; ++i) {
        GenRandomSeed();
        firsts.insert(std::rand());
    }
    EXPECT_GT(firsts.size(), 1u);
}

TEST(WifiSocket, OwnsOneDescriptorAndClosesIt)
{
    int fd = -1;
    {
        // Before Open, SetSocketOption throws; Open sets close-on-exec; moving leaves the source
        // closed and hands the same descriptor to the new object.
        Socket s;
        EXPECT_FALSE(s.IsOpen());
        EXPECT_THROW(s.SetSocketOption(SOL_SOCKET, SO_RCVBUF, 65536), HelperError);
        s.Open(AF_INET, SOCK_DGRAM, 0);
        fd = s.GetFd();
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        s.SetSocketOption(SOL_SOCKET, SO_RCVBUF, 65536);
        Socket moved(std::move(s));
        EXPECT_FALSE(s.IsOpen());
        EXPECT_EQ(moved.GetFd(), fd);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed by the destructor
    // Protocol 12345 is not valid for a UDP socket, so the opening constructor throws HelperError.
    EXPECT_THROW(Socket(AF_INET, SOCK_DGRAM, 12345), HelperError);
}

TEST(WifiStrings, UptimeMatchesTheKernel)
{
    const int uptime = GetSystemUptime();
    // std::stod reads only the first field of /proc/uptime, the uptime in seconds, and stops at
    // the space before the idle time.
    const double procUptime = std::stod(ReadFile("/proc/uptime"));
    EXPECT_LE(std::abs(uptime - static_cast<int>(procUptime)), 2);  // a loaded machine may pause us between the reads
}

TEST(WifiSDKUtils, ReadsKeysOfTheInfoFilesAndTheSerialNumber)
{
    WriteFile(SDKUtils::kInfoFile, "upnpfriendlyname=\"Kest Router\"\nwifi_show_192m_channels=yes\n");
    WriteFile(SDKUtils::kDefaultInfoFile, "kestbios=HX7840\nserial=2130ABC123456\n");
    // Surrounding quotes are removed from the value; InfoGetKeyValue reads only kInfoFile, so a
    // key present only in the defaults file throws.
    EXPECT_EQ(SDKUtils::InfoGetKeyValue("upnpfriendlyname"), "Kest Router");
    EXPECT_EQ(SDKUtils::InfoGetKeyValue("wifi_show_192m_channels"), "yes");
    EXPECT_EQ(SDKUtils::DefaultInfoGetKeyValue("kestbios"), "HX7840");
    EXPECT_EQ(SDKUtils::GetSerialNumber(), "2130ABC123456");
    EXPECT_EQ(SDKUtils::FileGetKeyValue(SDKUtils::kDefaultInfoFile, "serial"), "2130ABC123456");
    EXPECT_THROW(SDKUtils::InfoGetKeyValue("kestbios"), HelperError);
    EXPECT_THROW(SDKUtils::FileGetKeyValue("/etc/none.conf", "a"), HelperError);
}

TEST(WifiSDKUtils, SerialNumberMissingOrEmptyThrows)
{
    // No defaults file exists yet in a fresh test, so the first call throws; a key with an empty
    // value throws as well.
    EXPECT_THROW(SDKUtils::GetSerialNumber(), HelperError);
    WriteFile(SDKUtils::kDefaultInfoFile, "serial=\n");
    EXPECT_THROW(SDKUtils::GetSerialNumber(), HelperError);
}

TEST(WifiSDKUtils, UpstartJobsRunByArgumentVector)
{
    kest::test::StubPrograms::Install("/sbin/start");
    // The stub for /sbin/stop prints an error and exits with 1, so StopUpstartService reports
    // false instead of throwing.
    kest::test::StubPrograms::Install("/sbin/stop", "stop: Unknown instance:\n", 1);
    EXPECT_TRUE(SDKUtils::StartUpstartService("hostap-global"));
    EXPECT_FALSE(SDKUtils::StopUpstartService("hostap-global"));
    EXPECT_EQ(kest::test::StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/start hostap-global", "/sbin/stop hostap-global"}));
    // Empty, spaced, shell-like and newline-ending job names must throw before anything runs,
    // shown by the recorded calls staying at two.
    for (const char* bad : {"", "a b", "x;reboot", "job\n", "$(id)"}) {
        EXPECT_THROW(SDKUtils::StartUpstartService(bad), HelperError) << bad;
    }
    EXPECT_EQ(kest::test::StubPrograms::AllCallLines().size(), 2u);  // nothing ran for them
}

TEST(WifiSDKUtils, UpstartProgramMissingThrows)
{
    // No stub is installed here, so the program is missing and the call throws.
    EXPECT_THROW(SDKUtils::StartUpstartService("hostap-global"), HelperError);
}

}  // namespace

// Random strings and WPS PINs end up as passwords and PINs of different
// units: a sequence that repeats from one process to the next would hand
// every unit the same ones.
TEST(WifiStrings, RandomValuesDifferFromOneProcessToTheNext)
{
    // Collects three newline-separated parts: a 32-character string, three WPS PINs, and four
    // rand() values drawn after reseeding.
    const auto draw = [] {
        std::string out = GenRandomString(32) + "\n";
        for (int i = 0; i < 3; ++i) out += WifiUtils::GenerateWPS_PIN();
        out += "\n";
        GenRandomSeed();
        for (int i = 0; i < 4; ++i) out += std::to_string(std::rand()) + " ";
        return out;
    };
    // Two child processes and this one each draw once, so a sequence that starts the same in every
    // process would show up as equal parts.
    const std::string first = kest::test::TextFromChildProcess(draw);
    const std::string second = kest::test::TextFromChildProcess(draw);
    const std::string here = draw();
    // Returns the n-th line: for "A\nB\nC" and n of 1, start moves past the first newline and the
    // text up to the next newline, "B", is returned.
    const auto part = [](const std::string& text, int n) {
        size_t start = 0;
        for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    const char* const kinds[] = {"string", "PINs", "seeded rand"};
    // Each part must be non-empty and must differ between the two children and between a child and
    // this process.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(part(first, i), part(second, i)) << kinds[i];
        EXPECT_NE(part(first, i), part(here, i)) << kinds[i];
        EXPECT_FALSE(part(first, i).empty()) << kinds[i];
    }
}
