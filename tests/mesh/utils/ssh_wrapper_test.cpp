// SSHWrapper against a real sshd on loopback inside the test's sandbox.
#include <arpa/inet.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/ssh_wrapper.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::SSHWrapper;
using KEST::MESH::SDK::Utils;
using InvalidArgumentException = KEST::MESH::SDK::Exception::InvalidArgumentException;
using RuntimeException = KEST::MESH::SDK::Exception::RuntimeException;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// The port sshd is started on in SetUp and the one the Python listeners bind to.
constexpr int kPort = 2222;
// A password with a space, set for root through chpasswd in SetUp.
constexpr const char* kPassword = "r00t pw";

// The port is stored in network byte order; scope only matters for link-local addresses.
sockaddr_in6 Address(const char* text, int port, unsigned int scope = 0)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return address;
}

// Counts the entries in /proc/self/fd other than "." and "..". The directory's own descriptor is
// counted in every call, so comparing a count taken before a step with one taken after shows
// whether that step leaked descriptors.
int OpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// The message after "<location>: ".
std::string MessageOf(const std::exception& e)
{
    const std::string what = e.what();
    const auto at = what.find(": ");
    return at == std::string::npos ? what : what.substr(at + 2);
}

// ASSERT in this void helper ends only the helper; the five-second limit keeps a stuck program
// from hanging the test.
void RunOk(const std::vector<std::string>& argv, const std::string& input = "")
{
    const auto result = kest::test::RunProgram(argv, std::chrono::seconds(5), input);
    ASSERT_EQ(result.exit_code, 0) << argv[0] << ": " << result.output;
}

class MeshSshWrapper : public testing::Test {
protected:
    // Each test gets a fresh host key and an sshd on ::1 that accepts root's password, with
    // StrictModes off so the sandbox's file owners and modes are not checked.
    void SetUp() override
    {
        kest::test::MakeDirs("/tmp/ssh");
        kest::test::MakeDirs("/run/sshd");
        RunOk({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "/tmp/ssh/host_ed25519"});
        kest::test::WriteFile("/tmp/ssh/sshd_config",
                              "ListenAddress ::1\n"
                              "PermitRootLogin yes\n"
                              "PasswordAuthentication yes\n"
                              "KbdInteractiveAuthentication no\n"
                              "UsePAM no\n"
                              "StrictModes no\n"
                              "PidFile none\n"
                              "LogLevel VERBOSE\n");
        // root's shell runs its rc file for every command; keep it quiet and quick.
        kest::test::WriteFile("/root/.bashrc", "");
        // chpasswd reads "user:password" lines from its standard input.
        RunOk({"/usr/sbin/chpasswd"}, std::string("root:") + kPassword + "\n");
        sshd_ = std::make_unique<kest::test::Background>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", "/tmp/ssh/sshd_config", "-h",
                                     "/tmp/ssh/host_ed25519", "-p", std::to_string(kPort)},
            "/tmp/ssh/sshd.log");
        // Connecting before sshd reports that it is listening would be refused, so SetUp waits for
        // that line in its log.
        ASSERT_TRUE(kest::test::WaitUntil([] { return SshdLog().find("Server listening") != std::string::npos; }))
            << SshdLog();
    }

    // Returns "" until sshd has created its log file.
    static std::string SshdLog()
    {
        return kest::test::Exists("/tmp/ssh/sshd.log") ? kest::test::ReadFile("/tmp/ssh/sshd.log") : "";
    }

    // Logs in as root with the password set in SetUp; a failed login throws, which the password
    // test relies on.
    static std::unique_ptr<SSHWrapper> Login()
    {
        return std::make_unique<SSHWrapper>(Address("::1", kPort), "root", kPassword);
    }

    std::unique_ptr<kest::test::Background> sshd_;
};

}  // namespace

// ---- Connecting and logging in ----

TEST(MeshSshWrapperArguments, BadArgumentsAreRefusedBeforeAnythingIsOpened)
{
    struct Case {
        const char* user;
        const char* password;
    };
    const int before = OpenDescriptors();
    // Any empty user name or password is refused with InvalidArgumentException.
    for (const Case& c : {Case{"", "pw"}, Case{"root", ""}, Case{"", ""}}) {
        try {
            SSHWrapper wrapper(Address("::1", kPort), c.user, c.password);
            ADD_FAILURE() << "constructed";
        } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(MessageOf(e), "username or password can't be empty.");
            EXPECT_THAT(e.what(), StartsWith("utils/ssh_wrapper:Validate:"));
        }
    }
    // The refusal comes before any socket is opened, so the descriptor count is unchanged.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(MeshSshWrapperArguments, AddressTextHasNoScopePortOrBrackets)
{
    const sockaddr_in6 address = Address("fe80::ff:fe00:2", 22, 7);
    // GetIPv6String needs no connection; reach it through a refused object's
    // message, which quotes it.
    try {
        SSHWrapper wrapper(address, "root", "pw");
        ADD_FAILURE() << "constructed";
    } catch (const RuntimeException& e) {
        // The address text carries no "%7", brackets or port; scope and port are reported as
        // separate fields.
        EXPECT_THAT(MessageOf(e), StartsWith("Failed to connect ip: [fe80::ff:fe00:2], port: [22], interface id: [7], "));
    }
}

TEST(MeshSshWrapperConnect, RefusedConnectionClosesEverything)
{
    const int before = OpenDescriptors();
    try {
        SSHWrapper wrapper(Address("::1", 2223), "root", "pw");
        ADD_FAILURE() << "constructed";
    } catch (const RuntimeException& e) {
        // Nothing listens on port 2223, so the connect is refused with 111 and the socket is
        // closed again.
        EXPECT_EQ(MessageOf(e), "Failed to connect ip: [::1], port: [2223], interface id: [0], error code: 111");
        EXPECT_THAT(e.what(), StartsWith("utils/ssh_wrapper:CreateSocket:"));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(MeshSshWrapperConnect, SilentPeerTimesOutAfterFiveSecondsOnTheKitClock)
{
    // A peer whose link-layer address nobody owns: the SYN goes out and
    // nothing ever answers.
    RunOk({"/usr/sbin/ip", "link", "add", "vsilent0", "type", "veth", "peer", "name", "vsilent1"});
    RunOk({"/usr/sbin/ip", "link", "set", "vsilent0", "up"});
    RunOk({"/usr/sbin/ip", "link", "set", "vsilent1", "up"});
    // nodad makes the address usable at once, without waiting for duplicate address detection.
    RunOk({"/usr/sbin/ip", "-6", "addr", "add", "2001:db8::1/64", "dev", "vsilent0", "nodad"});
    // A permanent neighbour entry sends packets to an address no one holds, without any neighbour
    // discovery.
    RunOk({"/usr/sbin/ip", "-6", "neigh", "replace", "2001:db8::2", "lladdr", "02:00:00:00:00:99", "dev", "vsilent0",
         "nud", "permanent"});
    KEST::MESH::SDK::ScopedTimeSeam fast(std::make_shared<KEST::MESH::SDK::AcceleratedTimeSeam>(20));
    const auto start = std::chrono::steady_clock::now();
    try {
        SSHWrapper wrapper(Address("2001:db8::2", 22), "root", "pw");
        ADD_FAILURE() << "constructed";
    } catch (const RuntimeException& e) {
        // "select return: 0" is select reporting a time-out with no socket ready.
        EXPECT_EQ(MessageOf(e), "Failed to connect ip: [2001:db8::2], port: [22], interface id: [0], select return: 0");
    }
    // The connect time-out is counted on the clock installed above, and the test expects the whole
    // attempt to end in less than three real seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(MeshSshWrapper, WrongPasswordFailsToAuthenticate)
{
    const int before = OpenDescriptors();
    try {
        SSHWrapper wrapper(Address("::1", kPort), "root", "wrong");
        ADD_FAILURE() << "constructed";
    } catch (const RuntimeException& e) {
        EXPECT_EQ(MessageOf(e), "Failed to authenticate, error code: -18");
        EXPECT_THAT(e.what(), StartsWith("utils/ssh_wrapper:ConnectSession:"));
    }
    // A rejected login must close the socket and session like any other failure.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(MeshSshWrapper, PeerThatIsNoSshServerFailsTheHandshake)
{
    // Stops the real sshd so that port 2222 can be taken by the Python listener below.
    sshd_.reset();
    kest::test::Background silent({"/usr/bin/python3", "-c",
                                   "import socket,time\n"
                                   "s=socket.socket(socket.AF_INET6);s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                   "s.bind(('::1',2222));s.listen();open('/tmp/ready','w').close();c,_=s.accept();c.sendall(b'HTTP/1.0 400 no\\r\\n\\r\\n');c.close();time.sleep(9)\n"});
    // The listener creates /tmp/ready once it is listening, so the connect cannot come too early.
    ASSERT_TRUE(kest::test::WaitUntil([] { return kest::test::Exists("/tmp/ready"); }));
    try {
        SSHWrapper wrapper(Address("::1", kPort), "root", kPassword);
        ADD_FAILURE() << "constructed";
    } catch (const RuntimeException& e) {
        // The peer answers with an HTTP line instead of an SSH banner; only the negative error
        // code's sign is fixed.
        EXPECT_THAT(MessageOf(e), StartsWith("Failed to session handshake, error code: -"));
    }
}

TEST(MeshSshWrapperConnect, PeerThatStopsAnsweringFailsAfterTheOperationLimit)
{
    // Accepts the connection and never says a word.
    kest::test::Background mute({"/usr/bin/python3", "-c",
                                 "import socket,time\n"
                                 "s=socket.socket(socket.AF_INET6);s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                 "s.bind(('::1',2222));s.listen();open('/tmp/ready','w').close();c,_=s.accept();time.sleep(30)\n"});
    ASSERT_TRUE(kest::test::WaitUntil([] { return kest::test::Exists("/tmp/ready"); }));
    KEST::MESH::SDK::ScopedTimeSeam fast(std::make_shared<KEST::MESH::SDK::AcceleratedTimeSeam>(100));
    const int before = OpenDescriptors();
    const auto start = std::chrono::steady_clock::now();
    try {
        SSHWrapper wrapper(Address("::1", kPort), "root", "pw");
        ADD_FAILURE() << "constructed";
    } catch (const RuntimeException& e) {
        EXPECT_EQ(MessageOf(e), "Failed to session handshake, error code: -37");
    }
    // The handshake gives up on the clock installed above, in less than three real seconds, and
    // leaves no descriptor open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(MeshSshWrapper, DestructionDisconnectsByApplication)
{
    {
        auto wrapper = Login();
        // sshd logs the accepted password login before the wrapper goes out of scope.
        EXPECT_THAT(SshdLog(), HasSubstr("Accepted password for root"));
    }
    // Once the wrapper is destroyed, sshd logs a disconnect whose reason code is 11.
    EXPECT_TRUE(kest::test::WaitUntil(
        [] { return SshdLog().find(":11: disconnect session.") != std::string::npos; }, std::chrono::seconds(3)))
        << SshdLog();
}

TEST_F(MeshSshWrapper, PasswordSetThroughUtilsLogsIn)
{
    // With UsePAM off sshd checks the hash that Utils wrote, so the old password stops working and
    // the new one logs in.
    ASSERT_EQ(Utils::ModifyUserPassword("root", "changed by utils"), 0);
    EXPECT_THROW(Login(), RuntimeException);
    SSHWrapper wrapper(Address("::1", kPort), "root", "changed by utils");
    EXPECT_EQ(wrapper.Execute("echo ok"), "ok\n");
}

// ---- Commands ----

TEST_F(MeshSshWrapper, ExecuteReturnsStandardOutputOnly)
{
    struct Case {
        const char* command;
        std::string output;
    };
    // Only standard output is returned: text on standard error, a non-zero exit status and an
    // unknown command give "", and output stops at the first NUL byte.
    const Case cases[] = {
        {"echo hello world", "hello world\n"},
        {"echo only-errors >&2", ""},
        {"exit 3", ""},
        {"printf 'ab\\000cd'", "ab"},
        {"no-such-command-here", ""},
    };
    auto wrapper = Login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(wrapper->Execute(c.command), c.output);
    }
}

TEST_F(MeshSshWrapper, ExecuteReadsOnWhileChunksAreFull)
{
    auto wrapper = Login();
    // A first chunk of exactly 8192 bytes makes it read on to the later tail.
    // (one write of 8192 bytes, so it comes as one chunk)
    EXPECT_EQ(wrapper->Execute("/usr/bin/python3 -c 'import os; os.write(1, b\"x\" * 8192)'; sleep 0.3; echo tail"),
              std::string(8192, 'x') + "tail\n");
    // A short first chunk ends the reading, even though more follows.
    EXPECT_EQ(wrapper->Execute("echo first; sleep 0.3; echo second"), "first\n");
}

// ---- Copies ----

TEST_F(MeshSshWrapper, CopyToRemoteSendsContentAndPermissionBits)
{
    std::string content;
    // Each byte is i * 7 cut down to a char.
    for (int i = 0; i < 3000; ++i) content += static_cast<char>(i * 7);  // spans several 1024-byte chunks, NULs too
    kest::test::WriteFile("/tmp/local.bin", content, 0640);
    kest::test::WriteFile("/tmp/empty", "", 0600);
    auto wrapper = Login();
    wrapper->CopyFileToRemote("/tmp/local.bin", "/tmp/remote.bin");
    EXPECT_EQ(kest::test::ReadFile("/tmp/remote.bin"), content);
    // The copy keeps the 0640 permission bits of the local file.
    EXPECT_EQ(kest::test::FileMode("/tmp/remote.bin"), 0640u);
    wrapper->CopyFileToRemote("/tmp/empty", "/tmp/remote-empty");
    // An empty file is still created on the remote side.
    EXPECT_TRUE(kest::test::Exists("/tmp/remote-empty"));
    EXPECT_EQ(kest::test::ReadFile("/tmp/remote-empty"), "");
}

TEST_F(MeshSshWrapper, CopyToRemoteFailuresLeaveTheSessionUsable)
{
    kest::test::WriteFile("/tmp/local.txt", "data\n");
    auto wrapper = Login();
    try {
        wrapper->CopyFileToRemote("/tmp/missing", "/tmp/x");
        ADD_FAILURE() << "copied";
    } catch (const RuntimeException& e) {
        // A missing local file fails before the channel is opened.
        EXPECT_EQ(MessageOf(e), "Failed to open file: /tmp/missing");
    }
    try {
        wrapper->CopyFileToRemote("/tmp/local.txt", "/tmp/no/such/folder/x");
        ADD_FAILURE() << "copied";
    } catch (const RuntimeException& e) {
        // A missing remote folder fails when the channel is set up, with the error text appended.
        EXPECT_THAT(MessageOf(e), StartsWith("Failed to initialize scp channel. Error: "));
    }
    // After both failures the same session still runs commands.
    EXPECT_EQ(wrapper->Execute("echo still"), "still\n");
}

TEST_F(MeshSshWrapper, CopyFromRemoteFetchesExactlyTheAnnouncedBytes)
{
    std::string content;
    for (int i = 0; i < 20000; ++i) content += static_cast<char>(i * 13);  // several 8192-byte reads, NULs too
    kest::test::WriteFile("/tmp/remote.bin", content);
    kest::test::WriteFile("/tmp/remote-empty", "");
    kest::test::WriteFile("/tmp/local-old", "old content that must go");
    auto wrapper = Login();
    wrapper->CopyFileFromRemote("/tmp/remote.bin", "/tmp/local.bin");
    EXPECT_EQ(kest::test::ReadFile("/tmp/local.bin"), content);
    wrapper->CopyFileFromRemote("/tmp/remote-empty", "/tmp/local-old");
    // Copying an empty remote file truncates the existing local file to nothing.
    EXPECT_EQ(kest::test::ReadFile("/tmp/local-old"), "");
    // Several copies on one session, one channel at a time.
    wrapper->CopyFileFromRemote("/tmp/remote.bin", "/tmp/local2.bin");
    EXPECT_EQ(kest::test::ReadFile("/tmp/local2.bin"), content);
}

TEST_F(MeshSshWrapper, CopyFromRemoteFailuresLeaveTheSessionUsable)
{
    kest::test::WriteFile("/tmp/remote.txt", "data\n");
    auto wrapper = Login();
    try {
        wrapper->CopyFileFromRemote("/tmp/missing", "/tmp/x");
        ADD_FAILURE() << "copied";
    } catch (const RuntimeException& e) {
        // A missing remote file fails at channel setup and creates no local file.
        EXPECT_THAT(MessageOf(e), StartsWith("Failed to initialize ssh channel. Error: "));
    }
    EXPECT_FALSE(kest::test::Exists("/tmp/x"));
    try {
        wrapper->CopyFileFromRemote("/tmp/remote.txt", "/tmp/no/such/folder/x");
        ADD_FAILURE() << "copied";
    } catch (const RuntimeException& e) {
        // A local path that cannot be opened fails with that path in the message.
        EXPECT_EQ(MessageOf(e), "Failed to open file: /tmp/no/such/folder/x");
    }
    EXPECT_EQ(wrapper->Execute("echo still"), "still\n");
    // After both failures a copy on the same session still works.
    wrapper->CopyFileFromRemote("/tmp/remote.txt", "/tmp/fetched.txt");
    EXPECT_EQ(kest::test::ReadFile("/tmp/fetched.txt"), "data\n");
}

TEST_F(MeshSshWrapper, CopyFromRemoteThatEndsBeforeTheAnnouncedSizeFails)
{
    // The remote copy program announces 100 bytes and sends 10: a cut copy
    // must never pass for the whole file.
    kest::test::WriteFile("/usr/bin/scp",
                          "#!/bin/sh\n"
                          "dd bs=1 count=1 status=none >/dev/null\n"
                          "printf 'T1700000000 0 1700000000 0\\n'\n"
                          "dd bs=1 count=1 status=none >/dev/null\n"
                          "printf 'C0644 100 remote.bin\\n'\n"
                          "dd bs=1 count=1 status=none >/dev/null\n"
                          "printf '0123456789'\n",
                          0755);
    auto wrapper = Login();
    try {
        wrapper->CopyFileFromRemote("/tmp/remote.bin", "/tmp/local.bin");
        ADD_FAILURE() << "a short copy passed: " << kest::test::ReadFile("/tmp/local.bin");
    } catch (const RuntimeException& e) {
        // The cut copy must raise an error and not return as if the whole file had come.
        EXPECT_THAT(MessageOf(e), StartsWith("Failed to read data")) << e.what();
    }
    EXPECT_EQ(wrapper->Execute("echo still"), "still\n");
}

// ---- Keys installed by Utils, seen by a real sshd ----

TEST(MeshSshAuthorizedKeys, KeyAppendedByUtilsLogsInAndRemovedKeyNoLonger)
{
    kest::test::MakeDirs("/tmp/ssh");
    kest::test::MakeDirs("/run/sshd");
    kest::test::WriteFile("/root/.bashrc", "");
    RunOk({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "/tmp/ssh/host_ed25519"});
    // A client key pair made for this test, whose public half Utils installs.
    RunOk({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "/tmp/ssh/id_ed25519"});
    // sshd's default strict checks of owners and modes stay on.
    kest::test::WriteFile("/tmp/ssh/sshd_config",
                          "ListenAddress ::1\n"
                          "PermitRootLogin prohibit-password\n"
                          "PasswordAuthentication no\n"
                          "KbdInteractiveAuthentication no\n"
                          "UsePAM no\n"
                          "AuthorizedKeysFile /etc/ssh/keys/%u/authorized_keys\n"
                          "PidFile none\n");
    kest::test::Background sshd({"/usr/sbin/sshd", "-D", "-e", "-f", "/tmp/ssh/sshd_config", "-h",
                                 "/tmp/ssh/host_ed25519", "-p", std::to_string(kPort)},
                                "/tmp/ssh/sshd.log");
    ASSERT_TRUE(kest::test::WaitUntil([] {
        return kest::test::Exists("/tmp/ssh/sshd.log") &&
               kest::test::ReadFile("/tmp/ssh/sshd.log").find("Server listening") != std::string::npos;
    }));
    // BatchMode stops ssh from asking anything, so a refused key shows as a non-zero exit status
    // and not as a hang.
    const auto login = [] {
        return kest::test::RunProgram({"/usr/bin/ssh", "-i", "/tmp/ssh/id_ed25519", "-o", "BatchMode=yes", "-o",
                                       "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-p",
                                       std::to_string(kPort), "root@::1", "echo", "in"},
                                      std::chrono::seconds(5));
    };
    std::string key = kest::test::ReadFile("/tmp/ssh/id_ed25519.pub");
    // Drops the trailing newline of the .pub file so the key is passed as one line.
    key.erase(key.find_last_not_of('\n') + 1);

    // The key is not installed yet, so login must fail.
    EXPECT_NE(login().exit_code, 0);
    ASSERT_EQ(Utils::AppendSSHPublicKey(key), 0);
    const auto in = login();
    EXPECT_EQ(in.exit_code, 0) << in.output;
    EXPECT_THAT(in.output, HasSubstr("in\n"));
    ASSERT_EQ(Utils::RemoveSSHPublicKey(key), 0);
    // Once the key is removed, sshd refuses it again.
    EXPECT_NE(login().exit_code, 0);
}
