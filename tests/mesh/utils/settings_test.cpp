// System settings and SSH keys of Utils against the real files, kernel
// switches and stub programs inside the test's own sandbox.
#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kestcore/key_value_read.h"
#include "kestmesh/utils/utils.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Utils;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

namespace {

constexpr const char* kAuthorizedKeys = "/etc/ssh/keys/root/authorized_keys";
constexpr const char* kMeshPublicKey = "/usr/kest/etc/mesh/ssh/privatekeys/id_rsa.pub";
constexpr const char* kNtpConf = "/etc/kestntp.conf";

// Makes `path` a read-only mount point of itself: writes to it and renames
// over it fail, as on a full or read-only file system.
void MakeReadOnly(const std::string& path)
{
    // The bind mount makes the path its own mount point; the read-only flag only takes effect on
    // the second, remounting call. ASSERT in a void helper returns only from the helper.
    ASSERT_EQ(mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
}

// Returns 0 when stat fails. A file rewritten by writing a new copy and renaming it over the old
// one gets a new inode, so comparing inodes tells whether the file was replaced.
ino_t Inode(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The buffer starts zeroed, so a key that is not found reads as "".
std::string InfoValue(const char* key)
{
    char value[256] = {};
    KLIBCFileGetKeyValue("/etc/kestinfo.conf", key, value, sizeof value, 0);
    return value;
}

// "root:<hash>:..." line of /etc/shadow; empty when absent.
std::string ShadowLine(const std::string& user)
{
    const std::string shadow = kest::test::ReadFile("/etc/shadow");
    const std::string prefix = "\n" + user + ":";
    const auto at = ("\n" + shadow).find(prefix);
    if (at == std::string::npos) return "";
    const auto end = shadow.find('\n', at);
    return shadow.substr(at, end - at);
}

// The hash is the second colon-separated field. crypt_r given that hash as its setting reuses its
// method and salt, so the result equals the hash only for the same password.
bool HashMatches(const std::string& shadowLine, const std::string& password)
{
    const auto first = shadowLine.find(':');
    const std::string hash = shadowLine.substr(first + 1, shadowLine.find(':', first + 1) - first - 1);
    crypt_data data{};
    const char* computed = crypt_r(password.c_str(), hash.c_str(), &data);
    return computed != nullptr && hash == computed;
}

}  // namespace

// ---- Packet filter on bridges ----

TEST(MeshSettingsNetFilter, KeyIsStoredAsYesOrNoKeepingTheRestOfTheFile)
{
    // The second bridge_nf_call_iptables, under [section], must stay "s": only the key before the
    // first section is changed, and comments and other keys stay as they were.
    kest::test::WriteFile("/etc/kestinfo.conf",
                          "# comment\nunique=\"kest_x\"\nbridge_nf_call_iptables=\"no\"\n[section]\nbridge_nf_call_iptables=\"s\"\n");
    ASSERT_EQ(Utils::SetNetFilterCallIptableKey(true), 0);
    EXPECT_EQ(InfoValue("bridge_nf_call_iptables"), "yes");
    EXPECT_EQ(kest::test::ReadFile("/etc/kestinfo.conf"),
              "# comment\nunique=\"kest_x\"\nbridge_nf_call_iptables=\"yes\"\n[section]\nbridge_nf_call_iptables=\"s\"\n");
    ASSERT_EQ(Utils::SetNetFilterCallIptableKey(false), 0);
    EXPECT_EQ(InfoValue("bridge_nf_call_iptables"), "no");
    EXPECT_EQ(InfoValue("unique"), "kest_x");
}

TEST(MeshSettingsNetFilter, KeyAbsentIsAddedBeforeTheFirstSection)
{
    // A missing key is inserted just before the first section header, not appended at the end of
    // the file.
    kest::test::WriteFile("/etc/kestinfo.conf", "unique=\"kest_x\"\n[section]\nother=1\n");
    ASSERT_EQ(Utils::SetNetFilterCallIptableKey(true), 0);
    EXPECT_EQ(kest::test::ReadFile("/etc/kestinfo.conf"),
              "unique=\"kest_x\"\nbridge_nf_call_iptables=\"yes\"\n[section]\nother=1\n");
}

TEST(MeshSettingsNetFilter, KeyThatCannotBeStoredIsLogged)
{
    kest::test::WriteFile("/etc/kestinfo.conf", "unique=\"kest_x\"\n");
    MakeReadOnly("/etc/kestinfo.conf");
    SyslogCapture log;
    // With the file read-only the call returns -1 and logs exactly one LOG_ERR record, prefixed
    // with the module name.
    EXPECT_EQ(Utils::SetNetFilterCallIptableKey(true), -1);
    const auto records = log.Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level(), LOG_ERR);
    EXPECT_THAT(records[0].message, StartsWith("utils/utils_settings:"));
    EXPECT_THAT(records[0].message, HasSubstr(" Fail to set bridge_nf_call_iptables to yes"));
}

TEST(MeshSettingsNetFilter, KernelSwitchesTakeOneOrZero)
{
    struct Case {
        // Both setters take const bool&, so one function pointer type covers them.
        int (*set)(const bool&);
        const char* path;
    };
    for (const Case& c : {Case{&Utils::SetIPv4NetFilterCallIptableProc, "/proc/sys/net/bridge/bridge-nf-call-iptables"},
                          Case{&Utils::SetIPv6NetFilterCallIptableProc, "/proc/sys/net/bridge/bridge-nf-call-ip6tables"}}) {
        SCOPED_TRACE(c.path);
        // GTEST_SKIP inside the loop ends the whole test, and kernels without the bridge netfilter
        // switches skip it.
        if (!kest::test::Exists(c.path)) GTEST_SKIP() << "no bridge netfilter switches in this kernel";
        ASSERT_EQ(c.set(false), 0);
        // The kernel reads the switch back as the digit followed by a newline.
        EXPECT_EQ(kest::test::ReadFile(c.path), "0\n");
        ASSERT_EQ(c.set(true), 0);
        EXPECT_EQ(kest::test::ReadFile(c.path), "1\n");
    }
}

TEST(MeshSettingsNetFilter, KernelSwitchThatCannotBeWrittenIsLogged)
{
    const std::string path = "/proc/sys/net/bridge/bridge-nf-call-ip6tables";
    if (!kest::test::Exists(path)) GTEST_SKIP() << "no bridge netfilter switches in this kernel";
    // The bind-mount trick also works on a /proc file, so the write fails and the failure is
    // logged with the path and the value 1.
    MakeReadOnly(path);
    SyslogCapture log;
    EXPECT_EQ(Utils::SetIPv6NetFilterCallIptableProc(true), -1);
    EXPECT_THAT(log.Messages(), ElementsAre(HasSubstr(" Fail to set " + path + " to 1")));
}

// ---- NTP client ----

TEST(MeshSettingsNtp, WritesOnlyWhenTheEnableWordChanges)
{
    struct Case {
        const char* stored;
        bool enable;
        const char* after;
        bool written;
    };
    // A stored "0" or "1" is rewritten only when the request flips it; a stored value such as "2"
    // is left as it is, the call still returns 0 and nothing is written. For example, {"0", true}
    // ends as "1" with a new inode.
    const Case cases[] = {
        {"0", true, "1", true},  {"1", false, "0", true}, {"1", true, "1", false},
        {"0", false, "0", false}, {"2", true, "2", false}, {"2", false, "2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.enable ? " on" : " off"));
        // The server line must survive every case, written or not.
        kest::test::WriteFile(kNtpConf, std::string("enable=") + c.stored + "\nserver=pool.ntp.example\n");
        const ino_t before = Inode(kNtpConf);
        EXPECT_EQ(Utils::SetNTPService(c.enable), 0);
        // A changed inode means the file was replaced, and that must happen exactly in the cases
        // marked written.
        EXPECT_EQ(Inode(kNtpConf) != before, c.written);
        char value[64] = {};
        KLIBCFileGetKeyValue(kNtpConf, "enable", value, sizeof value, 0);
        EXPECT_STREQ(value, c.after);
        KLIBCFileGetKeyValue(kNtpConf, "server", value, sizeof value, 0);
        EXPECT_STREQ(value, "pool.ntp.example");
    }
}

TEST(MeshSettingsNtp, FailuresToReadOrWriteAreLogged)
{
    SyslogCapture log;
    // An enable value that is neither 0 nor 1 fails as an unreadable setting, before any write is
    // tried.
    kest::test::WriteFile(kNtpConf, "enable=maybe\n");
    EXPECT_EQ(Utils::SetNTPService(true), -1);
    EXPECT_THAT(log.Messages(), ElementsAre(HasSubstr(" Fail to get NTP setting")));

    for (const auto& [enable, verb] : {std::pair{true, "start"}, std::pair{false, "stop"}}) {
        ::umount(kNtpConf);
        // The stored value is the opposite of the request, so a write is needed, and the read-only
        // mount then blocks it.
        kest::test::WriteFile(kNtpConf, std::string("enable=") + (enable ? "0" : "1") + "\n");
        MakeReadOnly(kNtpConf);
        EXPECT_EQ(Utils::SetNTPService(enable), -1);
        EXPECT_THAT(log.Messages(), ElementsAre(HasSubstr(std::string(" Fail to ") + verb + " NTP service")));
    }
}

// ---- Mesh daemon job ----

TEST(MeshSettingsMeshDaemon, EachActionRunsItsUpstartProgram)
{
    for (const char* program : {"/sbin/stop", "/sbin/start", "/sbin/restart"}) StubPrograms::Install(program);
    // ACTION_NONE returns 0 and runs no program, which is why only three calls are recorded.
    EXPECT_EQ(Utils::SetMeshDaemon(KEST_MESH_ACTION_NONE), 0);
    EXPECT_EQ(Utils::SetMeshDaemon(KEST_MESH_ACTION_STOP), 0);
    EXPECT_EQ(Utils::SetMeshDaemon(KEST_MESH_ACTION_START), 0);
    EXPECT_EQ(Utils::SetMeshDaemon(KEST_MESH_ACTION_RESTART), 0);
    // Calls come in the order made, each with the job name as its only argument.
    EXPECT_THAT(StubPrograms::AllCallLines(),
                ElementsAre("/sbin/stop kestmeshd", "/sbin/start kestmeshd", "/sbin/restart kestmeshd"));
}

TEST(MeshSettingsMeshDaemon, OnlyARunThatCannotHappenOrAnUnknownActionFails)
{
    // Job control answering with an error status (a job already running) is
    // no failure of the call; a program that cannot be run is.
    StubPrograms::Install("/sbin/start", "start: Job is already running: kestmeshd\n", 1);
    EXPECT_EQ(Utils::SetMeshDaemon(KEST_MESH_ACTION_START), 0);
    // With no /sbin/restart in the sandbox the program cannot run at all, so the call fails.
    ASSERT_FALSE(kest::test::Exists("/sbin/restart"));
    EXPECT_EQ(Utils::SetMeshDaemon(KEST_MESH_ACTION_RESTART), -1);

    SyslogCapture log;
    // 4 lies outside the action values used above; it is refused with one LOG_ERR record whose
    // message ends in a space.
    EXPECT_EQ(Utils::SetMeshDaemon(static_cast<_tag_KEST_MESH_ACTION_>(4)), -1);
    const auto records = log.Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level(), LOG_ERR);
    EXPECT_THAT(records[0].message, testing::EndsWith(" Unsupported action: 4 "));
    // Neither the missing restart program nor the unknown action left a call, so the start call is
    // the only one recorded.
    EXPECT_THAT(StubPrograms::AllCallLines(), ElementsAre("/sbin/start kestmeshd"));
}

// ---- Bridge membership ----

TEST(MeshSettingsBridge, ReAddIgnoresAFailedDelete)
{
    // The stub's extra script exits 1 only when its first argument is delif, so the delete fails
    // and the add succeeds.
    StubPrograms::Install("/usr/kest/sbin/brctl", "", 0, "[ \"$1\" = delif ] && exit 1");
    SyslogCapture log;
    // The delete runs before the add; its failure is logged at debug level only and the call
    // returns 0.
    EXPECT_EQ(Utils::ReAddInterfaceIntoBridge("eth1", "br0"), 0);
    EXPECT_THAT(StubPrograms::CallLines("/usr/kest/sbin/brctl"),
                ElementsAre("/usr/kest/sbin/brctl delif br0 eth1", "/usr/kest/sbin/brctl addif br0 eth1"));
    const auto records = log.Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level(), LOG_DEBUG);
    EXPECT_THAT(records[0].message, HasSubstr(" Failed to del [eth1] from [br0], ignored"));
}

TEST(MeshSettingsBridge, FailedAddOrRemoveIsAnError)
{
    // Every brctl call now fails. ReAdd logs the ignored delete and the failed add, and Remove
    // logs its failed delete, giving three records with the debug record first.
    StubPrograms::Install("/usr/kest/sbin/brctl", "", 1);
    SyslogCapture log;
    EXPECT_EQ(Utils::ReAddInterfaceIntoBridge("eth1", "br0"), -1);
    EXPECT_EQ(Utils::RemoveInterfaceFromBridge("eth2", "br1"), -1);
    const auto records = log.Drain();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].level(), LOG_ERR);
    EXPECT_THAT(records[1].message, HasSubstr(" Failed to add [eth1] into [br0]"));
    EXPECT_EQ(records[2].level(), LOG_ERR);
    // Remove logs its failure at LOG_ERR with the word "ignored" in the message, yet still returns
    // -1.
    EXPECT_THAT(records[2].message, HasSubstr(" Failed to del [eth2] from [br1], ignored"));

    StubPrograms::SetAnswer("/usr/kest/sbin/brctl", "", 0);
    StubPrograms::ClearCalls("/usr/kest/sbin/brctl");
    EXPECT_EQ(Utils::RemoveInterfaceFromBridge("eth2", "br1"), 0);
    // The bridge comes before the interface on the command line.
    EXPECT_THAT(StubPrograms::CallLines("/usr/kest/sbin/brctl"), ElementsAre("/usr/kest/sbin/brctl delif br1 eth2"));
}

TEST(MeshSettingsBridge, NamesThatAreNoInterfaceNamesRunNothing)
{
    StubPrograms::Install("/usr/kest/sbin/brctl");
    // Empty, option-like, with a space, a path, 17 characters (more than an interface name may
    // hold) and with a newline: each is refused as the interface and as the bridge of ReAdd and as
    // the interface of Remove.
    for (const std::string bad : {"", "-h", "eth0 eth1", "../x", "interfacenamelong", "a\nb"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Utils::ReAddInterfaceIntoBridge(bad, "br0"), -1);
        EXPECT_EQ(Utils::ReAddInterfaceIntoBridge("eth0", bad), -1);
        EXPECT_EQ(Utils::RemoveInterfaceFromBridge(bad, "br0"), -1);
    }
    // A refused name must not reach brctl at all.
    EXPECT_THAT(StubPrograms::CallLines("/usr/kest/sbin/brctl"), IsEmpty());
}

// ---- Local passwords ----

TEST(MeshSettingsPassword, StoresAVerifiableHashAndKeepsTheRestOfShadow)
{
    const std::string before = kest::test::ReadFile("/etc/shadow");
    const mode_t mode = kest::test::FileMode("/etc/shadow");
    const std::string oldRoot = ShadowLine("root");
    ASSERT_FALSE(oldRoot.empty());
    SyslogCapture log;

    // The password holds a space and a colon, the shadow field separator, so it must be hashed and
    // not copied into the file.
    ASSERT_EQ(Utils::ModifyUserPassword("root", "n3w pass:word"), 0);
    const std::string newRoot = ShadowLine("root");
    // "$6$" marks a SHA-512 crypt hash.
    EXPECT_THAT(newRoot, StartsWith("root:$6$"));
    EXPECT_TRUE(HashMatches(newRoot, "n3w pass:word"));
    EXPECT_FALSE(HashMatches(newRoot, "n3w pass:wor"));
    // Ageing fields after the hash are kept.
    EXPECT_EQ(newRoot.substr(newRoot.find(':', 5)), oldRoot.substr(oldRoot.find(':', 5)));
    std::string after = kest::test::ReadFile("/etc/shadow");
    // Putting the old root line back must give the old file byte for byte: no other account, line
    // order or final newline changed.
    after.replace(after.find(newRoot), newRoot.size(), oldRoot);
    EXPECT_EQ(after, before);
    // The file mode must survive the rewrite.
    EXPECT_EQ(kest::test::FileMode("/etc/shadow"), mode);
    EXPECT_THAT(log.Messages(), IsEmpty());

    // A second change gets a fresh salt.
    ASSERT_EQ(Utils::ModifyUserPassword("root", "n3w pass:word"), 0);
    EXPECT_NE(ShadowLine("root"), newRoot);
}

TEST(MeshSettingsPassword, RefusalsAreLoggedWithoutThePassword)
{
    struct Case {
        const char* account;
        const char* password;
        const char* logged;
    };
    // Empty account and empty password are refused before any lookup; an unknown user and a
    // password containing a newline fail in the user calls, and their error codes are logged.
    const Case cases[] = {
        {"", "", " Account cannot be empty"},
        {"", "pw", " Account cannot be empty"},
        {"root", "", " Password cannot be empty"},
        {"nosuchuser", "secretpw", " KESTUserGet([nosuchuser]) failed. kesterr=[0x0300]"},
        {"root", "secret\npw", " KESTUserSet Failed. kesterr=[0x0100]"},
    };
    const std::string shadow = kest::test::ReadFile("/etc/shadow");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + "/" + c.password);
        SyslogCapture log;
        EXPECT_EQ(Utils::ModifyUserPassword(c.account, c.password), -1);
        const auto messages = log.Messages();
        ASSERT_THAT(messages, ElementsAre(HasSubstr(c.logged)));
        // "secret" occurs in the two passwords that reach the user calls, so none of the logged
        // text may quote the password.
        EXPECT_THAT(messages[0], testing::Not(HasSubstr("secret")));
    }
    // After all the refusals /etc/shadow must be untouched.
    EXPECT_EQ(kest::test::ReadFile("/etc/shadow"), shadow);
}

// ---- SSH keys ----

TEST(MeshSettingsSshKeys, AppendCreatesTheFoldersAndAddsEachKeyOnce)
{
    ASSERT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), 0);
    ASSERT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey2 node2"), 0);
    // Adding a key already in the file is a no-op that still returns 0.
    ASSERT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), 0);
    EXPECT_EQ(kest::test::ReadFile(kAuthorizedKeys), "ssh-ed25519 AAAAkey1 node1\nssh-ed25519 AAAAkey2 node2\n");
    // The folders are created as needed: keys 0755, the user folder and the file 0700.
    EXPECT_EQ(kest::test::FileMode("/etc/ssh/keys"), 0755u);
    EXPECT_EQ(kest::test::FileMode("/etc/ssh/keys/root"), 0700u);
    EXPECT_EQ(kest::test::FileMode(kAuthorizedKeys), 0700u);
}

TEST(MeshSettingsSshKeys, AKeyOfSeveralLinesIsRefused)
{
    ASSERT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), 0);
    SyslogCapture log;
    // A key holding a newline is refused whole and the file stays as it was, so a second line
    // cannot slip in.
    EXPECT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey2 x\nssh-ed25519 AAAAevil y"), -1);
    EXPECT_THAT(log.Messages(),
                ElementsAre(HasSubstr(" Fail to add ssh pulbic key to /etc/ssh/keys/root/authorized_keys")));
    EXPECT_EQ(kest::test::ReadFile(kAuthorizedKeys), "ssh-ed25519 AAAAkey1 node1\n");
}

TEST(MeshSettingsSshKeys, FolderThatCannotBeMadeIsLogged)
{
    // A plain file where the folder should be makes the folder impossible to create.
    kest::test::WriteFile("/etc/ssh/keys", "a file where the folder belongs\n");
    SyslogCapture log;
    EXPECT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), -1);
    EXPECT_THAT(log.Messages(), ElementsAre(HasSubstr(" Fail to create directory /etc/ssh/keys/")));
}

TEST(MeshSettingsSshKeys, RemoveTakesOutOnlyTheEqualLine)
{
    SyslogCapture log;
    // Removing a key when there is no file is a success and does not create the file.
    EXPECT_EQ(Utils::RemoveSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), 0);  // no file yet
    EXPECT_FALSE(kest::test::Exists(kAuthorizedKeys));

    ASSERT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), 0);
    ASSERT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey2 node2"), 0);
    // Only a line equal to the whole key is removed, so this prefix leaves both lines in place.
    EXPECT_EQ(Utils::RemoveSSHPublicKey("ssh-ed25519 AAAAkey1"), 0);  // a prefix is no match
    EXPECT_EQ(Utils::RemoveSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), 0);
    EXPECT_EQ(kest::test::ReadFile(kAuthorizedKeys), "ssh-ed25519 AAAAkey2 node2\n");
    // The rewritten file keeps mode 0700.
    EXPECT_EQ(kest::test::FileMode(kAuthorizedKeys), 0700u);
    EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST(MeshSettingsSshKeys, RemoveThatCannotRewriteIsLogged)
{
    ASSERT_EQ(Utils::AppendSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), 0);
    // With the file read-only the rewrite fails and the key stays.
    MakeReadOnly(kAuthorizedKeys);
    SyslogCapture log;
    EXPECT_EQ(Utils::RemoveSSHPublicKey("ssh-ed25519 AAAAkey1 node1"), -1);
    EXPECT_THAT(log.Messages(),
                ElementsAre(HasSubstr(" Fail to remove ssh pulbic key from /etc/ssh/keys/root/authorized_keys")));
}

TEST(MeshSettingsSshKeys, PublicKeyLinesAreJoinedWithoutLineEnds)
{
    struct Case {
        const char* content;
        const char* expected;
    };
    // Every newline is dropped, including one inside the text, so "AAAA\nB3" joins to "AAAAB3"; an
    // empty file gives "" and still succeeds.
    for (const Case& c : {Case{"ssh-rsa AAAAB3 mesh\n", "ssh-rsa AAAAB3 mesh"}, Case{"", ""},
                          Case{"ssh-rsa AAAA\nB3 mesh\n", "ssh-rsa AAAAB3 mesh"}, Case{"no newline", "no newline"}}) {
        SCOPED_TRACE(c.content);
        kest::test::WriteFile(kMeshPublicKey, c.content);
        std::string out = "old";
        EXPECT_EQ(Utils::GetSSHPublicKey(out), 0);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(MeshSettingsSshKeys, MissingPublicKeyLeavesTheOutputAlone)
{
    SyslogCapture log;
    std::string out = "old";
    // A missing public key file returns -1 and leaves out as "old".
    EXPECT_EQ(Utils::GetSSHPublicKey(out), -1);
    EXPECT_EQ(out, "old");
    EXPECT_THAT(log.Messages(),
                ElementsAre(HasSubstr(" Fail to open /usr/kest/etc/mesh/ssh/privatekeys/id_rsa.pub")));
}
