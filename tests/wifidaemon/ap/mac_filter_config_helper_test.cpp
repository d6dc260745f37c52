/*
 * These tests check MACFilterConfigHelper::Generate, which writes the MAC list for one interface
 * to /etc/hostapd/hostapd-<ifname>-mac.list and returns that path. The local Helper function
 * builds a configured instance, and each test prepares the folder first, because the folder's
 * state decides success or failure. Each test then inspects the file's bytes, its mode, the folder
 * listing or the traced file calls. Together they require a "#" first line and one lowercase
 * address per line, with the old list kept whenever a rewrite fails.
 */
#include "ap/mac_filter_config_helper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/failing_writes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::Daemon::MACFilterConfigHelper;
using KEST::Wifi::Util::MACAddress;

// Sets the three public fields directly and moves the list in; accept defaults to true, so most
// tests write an allow list.
MACFilterConfigHelper Helper(const std::string& ifname, std::vector<MACAddress> list, bool accept = true) {
    MACFilterConfigHelper helper;
    helper.accept = accept;
    helper.ifname = ifname;
    helper.mac_list = std::move(list);
    return helper;
}

// Addresses keep their given order, mixed case is written in lowercase, and the repeated address
// is written twice, not deduplicated.
TEST(MACFilterConfigHelperTest, WritesHashLineThenEveryAddressInOrderWithDuplicates) {
    kest::test::MakeDirs("/etc/hostapd");
    const auto path = Helper("wlan000", {MACAddress("02:AA:bb:cc:dd:01"), MACAddress("00:11:22:33:44:55"),
                                         MACAddress("02:aa:bb:cc:dd:01")})
                          .Generate();
    EXPECT_EQ(path, "/etc/hostapd/hostapd-wlan000-mac.list");
    EXPECT_EQ(kest::test::ReadFile(path), "#\n02:aa:bb:cc:dd:01\n00:11:22:33:44:55\n02:aa:bb:cc:dd:01\n");
}

// The accept flag must not change the file's bytes, so allow and deny produce identical text.
TEST(MACFilterConfigHelperTest, TheFileDoesNotDependOnTheListKind) {
    kest::test::MakeDirs("/etc/hostapd");
    const std::vector<MACAddress> list = {MACAddress("02:00:00:00:00:07")};
    const auto allow = kest::test::ReadFile(Helper("wlan101", list, true).Generate());
    const auto deny = kest::test::ReadFile(Helper("wlan101", list, false).Generate());
    EXPECT_EQ(allow, deny);
}

// Two addresses are written first, then one, so any leftover tail from the longer file would show
// here; an empty list still yields the "#" line.
TEST(MACFilterConfigHelperTest, EmptyListAndShorterRewriteLeaveOnlyTheNewLines) {
    kest::test::MakeDirs("/etc/hostapd");
    Helper("wlan203", {MACAddress("02:00:00:00:00:01"), MACAddress("02:00:00:00:00:02")}).Generate();
    const auto path = Helper("wlan203", {MACAddress("02:00:00:00:00:03")}).Generate();
    EXPECT_EQ(kest::test::ReadFile(path), "#\n02:00:00:00:00:03\n");
    Helper("wlan203", {}).Generate();
    EXPECT_EQ(kest::test::ReadFile(path), "#\n");
}

// The old file starts at mode 0644, so a result of 0600 proves the mode is set on each write; any
// leftover name containing ".hostapd" fails the listing check.
TEST(MACFilterConfigHelperTest, FileIsReadableByItsOwnerOnlyAndNoTemporaryFileRemains) {
    kest::test::MakeDirs("/etc/hostapd");
    kest::test::WriteFile("/etc/hostapd/hostapd-wlan000-mac.list", "old\n", 0644);
    const auto path = Helper("wlan000", {MACAddress("02:00:00:00:00:01")}).Generate();
    EXPECT_EQ(kest::test::FileMode(path), 0600u);
    const auto listing = kest::test::RunProgram({"/bin/ls", "-A", "/etc/hostapd"}).output;
    EXPECT_EQ(listing.find(".hostapd"), std::string::npos) << listing;
}

TEST(MACFilterConfigHelperTest, MissingFolderFailsAndIsNotCreated) {
    kest::test::RunProgram({"/bin/rm", "-rf", "/etc/hostapd"});
    try {
        Helper("wlan000", {}).Generate();
        ADD_FAILURE() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        // rfind with position 0 only matches at the start, so this is a prefix test on the
        // message.
        EXPECT_EQ(std::string(e.what()).rfind("Can't open file [/etc/hostapd/hostapd-wlan000-mac.list]:", 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(kest::test::Exists("/etc/hostapd"));
}

// The bind mount makes the folder read-only, so Generate must throw while the old contents stay in
// place.
TEST(MACFilterConfigHelperTest, UnwritableFileKeepsTheOlderList) {
    kest::test::MakeDirs("/etc/hostapd");
    const std::string path = "/etc/hostapd/hostapd-wlan000-mac.list";
    kest::test::WriteFile(path, "#\n02:00:00:00:00:09\n");
    // A read-only folder: no new file can be made beside the old one.
    kest::test::RunProgram({"/bin/mount", "-o", "bind,ro", "/etc/hostapd", "/etc/hostapd"});
    EXPECT_THROW(Helper("wlan000", {}).Generate(), KEST::Wifi::RuntimeError);
    EXPECT_EQ(kest::test::ReadFile(path), "#\n02:00:00:00:00:09\n");
}

// Index i fills the last two bytes, high then low: i = 258 gives "02:00:00:00:01:02". Each result
// is 17 characters plus a NUL, which exactly fills text.
std::vector<MACAddress> ManyAddresses(int n) {
    std::vector<MACAddress> list;
    for (int i = 0; i < n; ++i) {
        char text[18];
        std::snprintf(text, sizeof text, "02:00:00:00:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
        list.emplace_back(text);
    }
    return list;
}

// 1000 addresses at 18 bytes each plus "#\n" need 18002 bytes, and only one free page is left. The
// write must fail and leave the old file, its mode and no extra entry behind.
TEST(MACFilterConfigHelperTest, RewriteThatRunsOutOfSpacePartWayKeepsTheOlderList) {
    kest::test::MountSmallTmpfs("/etc/hostapd", 64 * 1024);
    const auto path = Helper("wlan000", ManyAddresses(3), false).Generate();
    const std::string old = kest::test::ReadFile(path);
    kest::test::FillLeavingPages("/etc/hostapd", 1);
    // About 18 kB of list: the first page fits, the rest does not.
    EXPECT_THROW(Helper("wlan000", ManyAddresses(1000), false).Generate(), KEST::Wifi::RuntimeError);
    EXPECT_EQ(kest::test::ReadFile(path), old);
    EXPECT_EQ(kest::test::FileMode(path), 0600u);
    const auto listing = kest::test::RunProgram({"/bin/ls", "-A", "/etc/hostapd"}).output;
    EXPECT_EQ(listing, ".filler\nhostapd-wlan000-mac.list\n");
}

// Under strace, a probe writes 2000 addresses. The first traced call must be create and the last
// rename, every write must come before the first fsync, and the final size is 2 + 2000 × 18 =
// 36002 bytes.
TEST(MACFilterConfigHelperTest, ListReachesTheDiskBeforeTheRenamePublishesIt) {
    kest::test::MakeDirs("/etc/hostapd");
    kest::test::WriteFile("/etc/hostapd/hostapd-wlan000-mac.list", "#\n");
    const auto calls = kest::test::FileCallsUnderStrace({MAC_LIST_PROBE, "wlan000", "2000"},
                                                        "/etc/hostapd/hostapd-wlan000-mac.list");
    const auto text = testing::PrintToString(calls);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "create") << text;
    EXPECT_EQ(calls.back(), "rename") << text;
    const auto sync = std::find(calls.begin(), calls.end(), "fsync");
    ASSERT_NE(sync, calls.end()) << text;
    EXPECT_NE(std::find(calls.begin(), sync, "write"), sync) << text;
    EXPECT_EQ(std::find(sync, calls.end(), "write"), calls.end()) << text;
    EXPECT_EQ(kest::test::ReadFile("/etc/hostapd/hostapd-wlan000-mac.list").size(), 2u + 2000u * 18u);
}

// A slash or newline in the name must raise InvalidArgument before any file is made, including the
// one under /tmp.
TEST(MACFilterConfigHelperTest, InterfaceNameThatLeavesTheFolderIsRefused) {
    kest::test::MakeDirs("/etc/hostapd");
    for (const std::string& ifname : {std::string("../../tmp/x"), std::string("a/b"), std::string("wlan0\n00")}) {
        SCOPED_TRACE(ifname);
        EXPECT_THROW(Helper(ifname, {}).Generate(), KEST::Wifi::InvalidArgument);
    }
    EXPECT_FALSE(kest::test::Exists("/tmp/x-mac.list"));
}

}  // namespace
