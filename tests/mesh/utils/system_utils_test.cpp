// Utils' system readers against real files at their real paths, inside the
// test's own sandbox.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::Utils;
using RuntimeException = KEST::MESH::SDK::Exception::RuntimeException;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// A tmpfs over a /proc folder (of this process's mount namespace), so the
// kernel files the readers expect can be written there.
void MountOver(const char* folder)
{
    // The failure message carries the folder and the errno text, so a refused mount shows which
    // path failed and why.
    ASSERT_EQ(mount("kestproc", folder, "tmpfs", 0, "mode=0755"), 0) << folder << ": " << std::strerror(errno);
}

// Runs fn and returns the what() text of a RuntimeException. If nothing is thrown it returns a
// fixed string that none of the matchers accept, so a call that should throw but does not fails
// its check. Other exception types are not caught here.
template <typename Fn>
std::string ThrownMessage(Fn fn)
{
    try {
        fn();
    } catch (const RuntimeException& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// ---- /etc/kestinfo.conf ----

TEST(SystemInfo, ReadsKeysOfTheInformationFile)
{
    // All values are written quoted, and the expectations below want them back without quotes.
    // Every reader in this test reads this one file.
    kest::test::WriteFile("/etc/kestinfo.conf",
                          "unique=\"kestrova_hawkeye_hx7840\"\n"
                          "os_name=\"KestOS\"\n"
                          "secure_admin_port=\"5001\"\n"
                          "support_mesh_network=\"yes\"\n"
                          "welcome_installer_hide=\"no\"\n");
    // Seeded with "old" so each expectation proves the reader really wrote the output.
    std::string text = "old";
    EXPECT_EQ(Utils::GetModelUnique(text), 0);
    EXPECT_EQ(text, "kestrova_hawkeye_hx7840");
    EXPECT_EQ(Utils::GetOSName(text), 0);
    EXPECT_EQ(text, "KestOS");
    uint16_t port = 0;
    EXPECT_EQ(Utils::GetAdminHttpsPort(port), 0);
    EXPECT_EQ(port, 5001);
    EXPECT_TRUE(Utils::IsSupportMesh());
    bool shown = false;
    // welcome_installer_hide is "no" here, and the output is expected to be true, so the flag
    // reads as the inverse of the key.
    EXPECT_EQ(Utils::CheckWelcomeInstallerKey(shown), 0);
    EXPECT_TRUE(shown);
}

TEST(SystemInfo, KeyChecksReadFailuresAsFalse)
{
    // Each case gives the file text and the expected results of IsSupportMesh and
    // CheckWelcomeInstallerKey. Uppercase "YES" gives false, so the value match is case-sensitive.
    // A missing welcome_installer_hide key gives true. With no file both come back false, yet
    // CheckWelcomeInstallerKey still returns 0.
    struct Case {
        const char* content;  // nullptr: no file
        bool supportMesh;
        bool welcome;
    } cases[] = {
        {"support_mesh_network=yes\nwelcome_installer_hide=yes\n", true, false},
        {"support_mesh_network=no\nwelcome_installer_hide=no\n", false, true},
        {"support_mesh_network=YES\n", false, true},  // absent key: no match
        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        // Removed first so that the nullptr case really has no file left over from an earlier
        // case.
        unlink("/etc/kestinfo.conf");
        if (c.content) kest::test::WriteFile("/etc/kestinfo.conf", c.content);
        EXPECT_EQ(Utils::IsSupportMesh(), c.supportMesh);
        // Seeded with the opposite of the expected value, so a call that never wrote out would
        // fail.
        bool out = !c.welcome;
        EXPECT_EQ(Utils::CheckWelcomeInstallerKey(out), 0);
        EXPECT_EQ(out, c.welcome);
    }
}

TEST(SystemInfo, FailedReadsKeepOutputsAndLog)
{
    // With no information file, every reader takes its failure path; each one returns -1 and
    // leaves its output alone.
    unlink("/etc/kestinfo.conf");
    // The capture collects syslog lines from here on, in the form "utils/utils:<line> text".
    kest::test::SyslogCapture log;
    std::string text = "old";
    uint16_t port = 7;
    EXPECT_EQ(Utils::GetModelUnique(text), -1);
    EXPECT_EQ(Utils::GetOSName(text), -1);
    EXPECT_EQ(Utils::GetAdminHttpsPort(port), -1);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(port, 7);

    // The key is present but not numeric, so the read succeeds, the uint16_t parse fails, and port
    // keeps 7.
    kest::test::WriteFile("/etc/kestinfo.conf", "secure_admin_port=https\n");
    EXPECT_EQ(Utils::GetAdminHttpsPort(port), -1);
    EXPECT_EQ(port, 7);
    // For a string key, a missing key is not an error, unlike a missing file: the call returns 0
    // and the text becomes empty.
    EXPECT_EQ(Utils::GetModelUnique(text), 0);  // absent key: the empty text
    EXPECT_EQ(text, "");

    const auto m = log.Messages();
    // Expects three lines from the missing-file calls, in call order, plus one parse line that
    // quotes the bad value. The successful GetModelUnique logs nothing.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_THAT(m[0], testing::MatchesRegex("utils/utils:[0-9]+ Fail to obtain model unique string"));
    EXPECT_THAT(m[1], EndsWith(" Fail to obtain string [os_name] from [/etc/kestinfo.conf]"));
    EXPECT_THAT(m[2], EndsWith(" Fail to obtain string [secure_admin_port] from [/etc/kestinfo.conf]"));
    EXPECT_THAT(m[3], EndsWith(" Fail to parse uint16_t from string [secure_admin_port] in [/etc/kestinfo.conf], "
                               "value: [https]"));
}

// ---- /etc.defaults/VERSION ----

TEST(SystemVersion, ReadsVersionBuildAndPatch)
{
    // Build and patch come back unsigned, with the quotes removed.
    kest::test::WriteFile("/etc.defaults/VERSION",
                          "productversion=\"1.3\"\nbuildnumber=\"9224\"\nsmallfixnumber=\"12\"\n");
    EXPECT_EQ(Utils::GetProductVersion(), "1.3");
    EXPECT_EQ(Utils::GetBuildNumber(), 9224u);
    EXPECT_EQ(Utils::GetPatchNumber(), 12u);
}

TEST(SystemVersion, MissingOrMalformedValuesThrow)
{
    // Nothing in this test has written the VERSION file yet, so all three readers throw. The
    // thrown text has the form "utils/utils:<function>:<line>: text".
    EXPECT_THAT(ThrownMessage([] { Utils::GetProductVersion(); }),
                testing::MatchesRegex("utils/utils:GetProductVersion:[0-9]+: Failed to get product version"));
    EXPECT_THAT(ThrownMessage([] { Utils::GetBuildNumber(); }), EndsWith(": Failed to get build number"));
    EXPECT_THAT(ThrownMessage([] { Utils::GetPatchNumber(); }), EndsWith(": Failed to get patch number"));

    // An empty value, a non-numeric value and a value with a leading non-digit each count as
    // malformed. For the build number this gives "Fail to get build number" rather than "Failed",
    // which is a different path from a missing file.
    kest::test::WriteFile("/etc.defaults/VERSION", "productversion=\nbuildnumber=abc\nsmallfixnumber=x1\n");
    EXPECT_THAT(ThrownMessage([] { Utils::GetProductVersion(); }), EndsWith(": Failed to get product version"));
    EXPECT_THAT(ThrownMessage([] { Utils::GetBuildNumber(); }),
                testing::MatchesRegex("utils/utils:GetBuildNumber:[0-9]+: Fail to get build number"));
    EXPECT_THAT(ThrownMessage([] { Utils::GetPatchNumber(); }),
                testing::MatchesRegex("utils/utils:GetPatchNumber:[0-9]+: .*patch number.*"));

    // A value longer than the 64-byte buffer is refused, not cut or overrun.
    kest::test::WriteFile("/etc.defaults/VERSION", "productversion=" + std::string(100, '9') + "\n");
    EXPECT_THAT(ThrownMessage([] { Utils::GetProductVersion(); }), EndsWith(": Failed to get product version"));
}

// ---- serial number ----

TEST(SystemSerial, ReadsTheSerialOrThrows)
{
    // /proc/kestbios does not exist here; the real /proc comes back at the
    // end (leak checkers read it at exit).
    MountOver("/proc");
    struct Restore {
        // The destructor detaches the tmpfs when the test scope ends, even after a failed
        // expectation. MNT_DETACH lets the unmount go ahead while files under it are still open.
        ~Restore() { umount2("/proc", MNT_DETACH); }
    } restore;
    // The fresh tmpfs is empty, so the serial file does not exist and GetSerial throws.
    EXPECT_THAT(ThrownMessage([] { Utils::GetSerial(); }),
                testing::MatchesRegex("utils/utils:GetSerial:[0-9]+: Fail to get serial number"));
    kest::test::WriteFile("/proc/kestbios/kest_serial", "1930PDN123456\n");
    // The trailing newline written to the file is not part of the returned serial.
    EXPECT_EQ(Utils::GetSerial(), "1930PDN123456");
}

TEST(SystemUptime, IsTheKernelUptime)
{
    // Seeded with -1 so success must store a non-negative value. This reads the real kernel file,
    // with no mount.
    long uptime = -1;
    ASSERT_EQ(Utils::GetSystemUptime(uptime), 0);
    EXPECT_GE(uptime, 0);
}

// ---- firmware information texts ----

TEST(VersionInfo, ParsesBuildAndSmallFix)
{
    // "KestOS 1.2.5-8450 Update 3" gives word "KestOS", build 8450 (the digits after '-') and
    // smallfix 3 (the number after "Update"). With no number after "Update", smallfix is 0, and
    // runs of spaces are accepted. On failure the call returns -1 and the outputs keep "w", -7 and
    // -7.
    struct Case {
        std::string info;
        int result;
        std::string word;
        int build;
        int smallfix;
    } cases[] = {
        {"KestOS 1.2.5-8450 Update 3", 0, "KestOS", 8450, 3},
        {"KestOS 1.2.5-8450", 0, "KestOS", 8450, 0},
        {"KestOS 1.2.5-8450 Update", 0, "KestOS", 8450, 0},
        {"KestOS   1.3-9224   Update   12", 0, "KestOS", 9224, 12},
        {"KestOS 1.2.5", -1, "w", -7, -7},   // no "-"
        {"KestOS 1.2.5-", -1, "w", -7, -7},  // nothing after it
        {"KestOS 1.2.5-x", -1, "w", -7, -7},
        {"KestOS", -1, "w", -7, -7},
        {"", -1, "w", -7, -7},
        // a first word longer than any fixed buffer is kept whole
        {std::string(5000, 'K') + " 1.0-12 Update 4", 0, std::string(5000, 'K'), 12, 4},
    };
    for (const auto& c : cases) {
        // The trace is cut to 40 characters so the 5000-character case does not flood the failure
        // output.
        SCOPED_TRACE(c.info.substr(0, 40));
        std::string word = "w";
        int build = -7, smallfix = -7;
        EXPECT_EQ(Utils::GetVersionInfo(c.info, word, build, smallfix), c.result);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(build, c.build);
        EXPECT_EQ(smallfix, c.smallfix);
        // GetBuildNum is expected to agree with GetVersionInfo on every case, including leaving
        // its outputs untouched on failure.
        int build2 = -7, smallfix2 = -7;
        EXPECT_EQ(Utils::GetBuildNum(c.info, build2, smallfix2), c.result);
        EXPECT_EQ(build2, c.build);
        EXPECT_EQ(smallfix2, c.smallfix);
    }
}

TEST(VersionInfo, LogsBadInput)
{
    kest::test::SyslogCapture log;
    std::string word;
    int build = 0, smallfix = 0;
    // An empty info text logs "Bad parameter". A text with no '-' logs the parse failure and
    // quotes the whole input.
    Utils::GetVersionInfo("", word, build, smallfix);
    Utils::GetVersionInfo("KestOS 1.2.5", word, build, smallfix);
    const auto m = log.Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_THAT(m[0], testing::MatchesRegex("utils/utils:[0-9]+ Bad parameter"));
    EXPECT_THAT(m[1], EndsWith(" Failed to parse build number from firmware info [KestOS 1.2.5]"));
}

// ---- kernel MAC address table ----

class MacTable : public testing::Test {
protected:
    // Each test in this fixture gets an empty tmpfs in place of the kernel folder, so both table
    // files come only from Write.
    void SetUp() override { MountOver("/proc/sys/kernel"); }
    // Addresses go one per line and names are separated by commas; the i-th name pairs with the
    // i-th address.
    static void Write(const std::string& addresses, const std::string& names)
    {
        kest::test::WriteFile("/proc/sys/kernel/kest_mac_addresses", addresses);
        kest::test::WriteFile("/proc/sys/kernel/kest_mac_address_mapping", names);
    }
    // Formats through Mac::MacToStr; the expectations want lowercase hex even where the input was
    // uppercase.
    static std::string Text(const ether_addr& a)
    {
        std::string out;
        Mac::MacToStr(a, out);
        return out;
    }
};

TEST_F(MacTable, PairsNamesAndAddressesByPosition)
{
    // Three names for three addresses, with eth0 given twice, so the map ends up with two entries.
    Write("00:4b:9e:01:02:03\n00:4B:9E:01:02:04\n60:3c:d5:aa:bb:cc\n", "eth0,eth1,eth0\n");
    const auto table = Utils::GetKestMACAddressMapping();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(Text(table.at("eth0")), "60:3c:d5:aa:bb:cc");  // a repeated name keeps its last address
    EXPECT_EQ(Text(table.at("eth1")), "00:4b:9e:01:02:04");
}

TEST_F(MacTable, MalformedTablesThrow)
{
    // Three addresses against two names: the message gives the address count, then the name count.
    Write("00:4b:9e:01:02:03\n00:4b:9e:01:02:04\n00:4b:9e:01:02:05\n", "eth0,eth1\n");
    EXPECT_THAT(ThrownMessage([] { Utils::GetKestMACAddressMapping(); }),
                testing::MatchesRegex(
                    "utils/utils:GetKestMACAddressMapping:[0-9]+: Content of kest mac addresses is invalid: 3 2"));
    // The counts match here, but the second address does not parse, and the raw entry is quoted in
    // the message.
    Write("00:4b:9e:01:02:03\nzz:00\n", "eth0,eth1");
    EXPECT_THAT(ThrownMessage([] { Utils::GetKestMACAddressMapping(); }),
                EndsWith(": Invalid MAC entry in proc, raw value: zz:00"));
    // A missing addresses file surfaces as GetFileContent's own exception rather than a mapping
    // message.
    unlink("/proc/sys/kernel/kest_mac_addresses");
    EXPECT_THAT(ThrownMessage([] { Utils::GetKestMACAddressMapping(); }),
                testing::MatchesRegex("utils/utils:GetFileContent:[0-9]+: Failed to get content of file: "
                                      "/proc/sys/kernel/kest_mac_addresses"));
}

// ---- signal level ----

const char* const kWireless =
    "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
    " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
    "bwlan0: 0000   50.  -40.  -95.       0      0      0      0      0        0\n"
    " wlan0: 0000   40.  189.  -256        0      0      0      0      0        0\n"
    "  sta1: 0000   30   -56.  -95.       0      0      0      0      0        0\n"
    "  ath1: 0000   63   63.  -95        0      0      0      0      0        0\n"
    "  bad0: 0000   63\n";

TEST(SignalLevel, ReadsTheLineOfExactlyThatInterface)
{
    // /proc/net resolves through /proc/self/net, so the tmpfs over the latter receives the write
    // to /proc/net/wireless.
    MountOver("/proc/self/net");
    kest::test::WriteFile("/proc/net/wireless", kWireless);
    struct Case {
        const char* ifname;
        int result;
        int level;
    } cases[] = {
        {"wlan0", 0, -67},  // not bwlan0's line, which comes first and contains "wlan0"
        {"bwlan0", 0, -40}, {"sta1", 0, -56}, {"ath1", 0, 63},
        {"wlan", -1, 1},    {"lan0", -1, 1},  {"bad0", -1, 1}, {"", -1, 1}, {"wlan0 | x", -1, 1},
    };
    for (const auto& c : cases) {
        int level = 1;
        EXPECT_EQ(Utils::GetSignalLevel(c.ifname, level), c.result) << c.ifname;
        EXPECT_EQ(level, c.level) << c.ifname;
    }
}

TEST(SignalLevel, LogsAMissingInterfaceOrFile)
{
    kest::test::SyslogCapture log;
    int level = 1;
    // The first call fails because the file is missing. The second fails on an interface the file
    // does not list, and that case logs as a parse failure.
    EXPECT_EQ(Utils::GetSignalLevel("wlan0", level), -1);  // no /proc/net/wireless here
    MountOver("/proc/self/net");
    kest::test::WriteFile("/proc/net/wireless", kWireless);
    EXPECT_EQ(Utils::GetSignalLevel("wlan9", level), -1);
    EXPECT_EQ(level, 1);
    const auto m = log.Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_THAT(m[0], EndsWith(" Failed to get signal level of wlan0 from /proc/net/wireless"));
    EXPECT_THAT(m[1], testing::MatchesRegex("utils/utils:[0-9]+ Failed to parse signal level"));
}

TEST(SignalLevel, PercentageScale)
{
    // The expected points fit a linear map of -100..-35 onto 0..100 with the fraction dropped. For
    // example, -67 gives (-67 + 100) * 100 / 65 = 50.77, so 50. Values at or above -35 give 100,
    // and values at or below -100 give 0.
    const std::pair<int, int> cases[] = {{0, 100}, {-35, 100}, {-36, 98}, {-67, 50},
                                         {-99, 1}, {-100, 0},  {-120, 0}, {20, 100}};
    for (const auto& [level, percent] : cases) {
        EXPECT_EQ(Utils::ConvertSignalLevelToPercentage(level), percent) << level;
    }
}

// ---- interface MAC ----

TEST(IfMAC, ReadsTheInterfaceAddress)
{
    // veth0 is created with a known address so the read can be compared exactly. A veth device
    // needs a peer, hence veth1.
    const auto r = kest::test::RunProgram(
        {"ip", "link", "add", "veth0", "address", "00:4b:9e:0a:0b:0c", "type", "veth", "peer", "name", "veth1"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Mac mac;
    ASSERT_EQ(Utils::GetIfMAC("veth0", mac), 0);
    EXPECT_EQ(mac.ToString(), "00:4b:9e:0a:0b:0c");

    kest::test::SyslogCapture log;
    // Seeded with a known address so both failing calls are shown to leave it unchanged.
    Mac kept("aa:aa:aa:aa:aa:aa");
    EXPECT_EQ(Utils::GetIfMAC("", kept), -1);
    EXPECT_EQ(Utils::GetIfMAC("nosuch0", kept), -1);
    EXPECT_EQ(kept.ToString(), "aa:aa:aa:aa:aa:aa");
    const auto m = log.Messages();
    ASSERT_EQ(m.size(), 2u);
    // An empty name is refused with its own message before any lookup is tried.
    EXPECT_THAT(m[0], EndsWith(" You must not give an empty interface name"));
    EXPECT_THAT(m[1], EndsWith(" Failed to get Mac for interface nosuch0"));
}

// ---- helpers ----

TEST(Md5, DigestsAsLowerCaseHex)
{
    // The last case is a 3-byte string with an embedded NUL, so the digest must cover the whole
    // std::string length and not stop at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& [in, digest] : cases) {
        std::string out;
        EXPECT_EQ(Utils::GetMd5String(in, out), 0);
        EXPECT_EQ(out, digest);
    }
}

TEST(FileContent, ReadsEveryByteOrThrows)
{
    // The content holds a NUL byte, so comparing all 13 bytes catches a read that stops at it. An
    // empty file gives "" rather than an exception.
    const std::string binary("one\0two\nthree", 13);
    kest::test::WriteFile("/tmp/content.bin", binary);
    EXPECT_EQ(Utils::GetFileContent("/tmp/content.bin"), binary);
    kest::test::WriteFile("/tmp/empty", "");
    EXPECT_EQ(Utils::GetFileContent("/tmp/empty"), "");
    EXPECT_THAT(ThrownMessage([] { Utils::GetFileContent("/tmp/missing"); }),
                EndsWith(": Failed to get content of file: /tmp/missing"));
}

TEST(Split, PiecesWithoutNewlinesOrEmpties)
{
    using V = std::vector<std::string>;
    // Empty pieces are dropped, except that a trailing piece is kept, and newlines are removed
    // from pieces. "x:::y" split on "::" matches from the left, so it gives "x" and ":y". An empty
    // delimiter gives the whole text as one piece with its newlines removed, and empty text gives
    // no pieces.
    const struct {
        std::string text, delimiter;
        V pieces;
    } cases[] = {
        {"a,,b\n", ",", {"a", "b"}},
        {"a,\n", ",", {"a", ""}},  // the last piece is kept even when only a newline was in it
        {"", ",", {}},
        {",,,", ",", {}},
        {"x::y", "::", {"x", "y"}},
        {"x:::y", "::", {"x", ":y"}},
        {"li\nne1\nline2\n", "\n", {"li", "ne1", "line2"}},
        {"a,b", "", {"a,b"}},  // an empty delimiter splits nothing
        {"a\n,b", "", {"a,b"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::SplitStringByDelimiter(c.text, c.delimiter), c.pieces) << c.text << " / " << c.delimiter;
    }
}

TEST(ZoneIndex, CompletesLinkLocalAddresses)
{
    std::string out = "old";
    // A fe80 link-local address gets "%" and the interface appended, while a global address is
    // copied unchanged.
    EXPECT_EQ(Utils::AddIPv6LinkLocalZoneIndex("fe80::1", out, "eth0"), 0);
    EXPECT_EQ(out, "fe80::1%eth0");
    EXPECT_EQ(Utils::AddIPv6LinkLocalZoneIndex("2001:db8::1", out, "eth0"), 0);
    EXPECT_EQ(out, "2001:db8::1");

    kest::test::SyslogCapture log;
    out = "old";
    // An empty interface name returns -1 and leaves out untouched.
    EXPECT_EQ(Utils::AddIPv6LinkLocalZoneIndex("fe80::1", out, ""), -1);
    EXPECT_EQ(out, "old");
    // WaitFor waits for the message to reach the capture instead of reading a snapshot with
    // Messages.
    EXPECT_TRUE(log.WaitFor("Cannot pass empty string as interface name"));
}

}  // namespace
