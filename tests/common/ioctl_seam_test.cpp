/*
 * Tests the ioctl seam: SeamSocket calls go to the kernel unless a ScopedIoctlBackend has
 * installed a scripted backend, and a socket keeps the backend that was current when it opened.
 * The real test checks that a wireless frequency request fails on a missing interface and on a
 * veth interface, leaving no descriptor open. The scripted tests check replies, unmatched calls,
 * the guard's scope, a socket outliving its guard, and a failed socket creation.
 */
#include "kest/ioctl_seam.hpp"

#include "support/process.hpp"
#include "support/scripted_ioctl.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
// net/if.h must come before linux/wireless.h (it guards the uapi copies).
#include <net/if.h>
#include <linux/wireless.h>

namespace {

using kest::sys::ScopedIoctlBackend;
using kest::sys::SeamSocket;
using kest::test::ScriptedIoctl;

// Counts every entry of /proc/self/fd, including "." and ".." and the descriptor opendir holds, so
// only a difference between two counts means anything; an unreadable directory gives 0.
int OpenFdCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// Returns the errno of a failed request, or 0 on success; the socket lives only for this call.
int FrequencyRequest(const char* ifname)
{
    SeamSocket sock(AF_INET, SOCK_DGRAM, 0);
    struct iwreq req;
    std::memset(&req, 0, sizeof(req));
    // Copying at most IFNAMSIZ - 1 bytes keeps the zero left by memset as the name's terminator.
    std::strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
    errno = 0;
    if (sock.Ioctl(SIOCGIWFREQ, &req) < 0) {
        return errno;
    }
    return 0;
}

TEST(IoctlSeamReal, WirelessRequestsFailWithoutAWifiDriver)
{
    const int before = OpenFdCount();
    // This kernel has no wireless extensions at all: the requests fail
    // before the interface is even looked up.
    EXPECT_NE(FrequencyRequest("nosuchif0"), 0);
    // The veth pair gives an interface that exists but has no wireless driver.
    ASSERT_EQ(kest::test::RunProgram({"ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1"}).exit_code,
              0);
    EXPECT_NE(FrequencyRequest("veth0"), 0);
    EXPECT_EQ(OpenFdCount(), before) << "socket left open";
}

TEST(IoctlSeamScripted, InstalledBackendAnswersUntilTheGuardEnds)
{
    auto fake = std::make_shared<ScriptedIoctl>();
    {
        ScopedIoctlBackend guard(fake);
        // The scripted reply fills req.u.freq with the mantissa and exponent checked below.
        fake->Expect(SIOCGIWFREQ, "veth9", ScriptedIoctl::ReplyIwUnion({0x6c, 0x09, 0, 0, 6, 0}));
        SeamSocket sock(AF_INET, SOCK_DGRAM, 0);
        struct iwreq req;
        std::memset(&req, 0, sizeof(req));
        std::strcpy(req.ifr_name, "veth9");
        ASSERT_EQ(sock.Ioctl(SIOCGIWFREQ, &req), 0);
        EXPECT_EQ(req.u.freq.m, 2412);
        EXPECT_EQ(req.u.freq.e, 6);

        // Not in the script: refused and recorded as unmatched.
        errno = 0;
        EXPECT_EQ(sock.Ioctl(SIOCGIWFREQ, &req), -1);
        EXPECT_EQ(errno, ENOTTY);
        // Both the answered call and the refused one are recorded, in call order.
        ASSERT_EQ(fake->Calls().size(), 2u);
        EXPECT_TRUE(fake->Calls()[0].matched);
        EXPECT_FALSE(fake->Calls()[1].matched);
        EXPECT_EQ(fake->Calls()[1].ifname, "veth9");
    }
    // The socket was destroyed at the end of the block, so the script sees no open socket.
    EXPECT_EQ(fake->OpenSockets(), 0);
    // Back on the real calls: nothing more reaches the script.
    EXPECT_NE(FrequencyRequest("nosuchif0"), 0);
    EXPECT_EQ(fake->Calls().size(), 2u);
}

TEST(IoctlSeamScripted, SocketStaysWithTheBackendThatOpenedIt)
{
    auto fake = std::make_shared<ScriptedIoctl>();
    auto guard = std::make_unique<ScopedIoctlBackend>(fake);
    auto sock = std::make_unique<SeamSocket>(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(fake->OpenSockets(), 1);
    guard.reset();  // back to the real calls while the socket is open
    // The two owners are the test's pointer and the open socket; the guard's reference is gone.
    EXPECT_EQ(fake.use_count(), 2) << "the open socket keeps its backend";
    struct iwreq req;
    std::memset(&req, 0, sizeof(req));
    errno = 0;
    EXPECT_EQ(sock->Ioctl(SIOCGIWFREQ, &req), -1);
    EXPECT_EQ(errno, ENOTTY);  // answered by the script, not the kernel
    EXPECT_EQ(fake->Calls().size(), 1u);
    sock.reset();
    EXPECT_EQ(fake->OpenSockets(), 0);
    EXPECT_EQ(fake.use_count(), 1);
}

TEST(IoctlSeamScripted, SocketFailureReachesTheCaller)
{
    auto fake = std::make_shared<ScriptedIoctl>();
    ScopedIoctlBackend guard(fake);
    // With socket creation failing, Fd is negative, Ioctl returns -1 with the same errno, and no
    // call reaches the script.
    fake->FailSocket(EMFILE);
    SeamSocket sock(AF_INET, SOCK_DGRAM, 0);
    EXPECT_LT(sock.Fd(), 0);
    int dummy = 0;
    errno = 0;
    EXPECT_EQ(sock.Ioctl(SIOCGIWFREQ, &dummy), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_TRUE(fake->Calls().empty());
}

}  // namespace
