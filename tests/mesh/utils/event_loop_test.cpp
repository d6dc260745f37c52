/*
 * Tests the descriptor wrappers that an epoll-driven worker thread is built from: PipeWrapper,
 * EpollWrapper and SocketWrapper. The first test runs the whole pattern: a thread waits on a UDP
 * socket and on a pipe read end, and closing the pipe's write end wakes it so it can return. The
 * other tests check each wrapper's failure paths. Failures are thrown as RuntimeException, whose
 * text starts with a location such as "utils/pipe_wrapper:GetReadFd:" and often ends with the
 * errno in brackets. Failures inside destructors go to syslog instead, where SyslogCapture records
 * them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/epoll_wrapper.hpp"
#include "kestmesh/utils/pipe_wrapper.hpp"
#include "kestmesh/utils/socket_wrapper.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::EpollWrapper;
using KEST::MESH::SDK::PipeWrapper;
using KEST::MESH::SDK::SocketWrapper;
using KEST::MESH::SDK::Exception::RuntimeException;

namespace {

// Runs f and returns the text of the RuntimeException it throws, or "<nothing thrown>" if it
// returns normally; any other exception type passes on to the test.
std::string WhatOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const RuntimeException& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// F_GETFD fails on a descriptor number that is not open, so this tells whether a number is still
// in use after a wrapper should have closed it.
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

bool CloseOnExec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Puts the fd into the event's data so that Wait results say which descriptor became ready.
epoll_event Interest(uint32_t events, int fd)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return ev;
}

}  // namespace

// The socket-thread pattern: a UDP socket for input, a pipe whose closed write
// end stops the loop.
TEST(MeshEventLoopTest, ClosingThePipeWriteEndStopsTheLoop)
{
    auto pipe = std::make_shared<PipeWrapper>(O_CLOEXEC);
    auto socket = std::make_shared<SocketWrapper>(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero lets the kernel pick a free port; getsockname then writes the chosen port back
    // into addr, which the sender uses as its destination.
    ASSERT_EQ(bind(socket->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(socket->fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    std::atomic<int> datagrams{0};
    std::atomic<uint32_t> stopEvents{0};
    std::atomic<bool> stopped{false};
    std::thread loop([&] {
        EpollWrapper epoll(EPOLL_CLOEXEC);
        epoll.AddFd(socket->fd, Interest(EPOLLIN, socket->fd));
        const int readFd = pipe->GetReadFd();
        // The read end is registered with an empty event mask, but epoll still reports EPOLLHUP,
        // so this entry wakes the loop only when every write end is closed, never for data.
        epoll.AddFd(readFd, Interest(0, readFd));
        for (;;) {
            // At most two events per call, and a timeout of -1 blocks until one arrives.
            const auto events = epoll.Wait(2, -1);
            for (const epoll_event& ev : events) {
                if (ev.data.fd == readFd) {
                    stopEvents = ev.events;
                    stopped = true;
                    return;
                }
                char buf[64];
                if (recv(socket->fd, buf, sizeof buf, 0) > 0) {
                    ++datagrams;
                }
            }
        }
    });

    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 1);
    }
    close(sender);
    // WaitUntil polls the condition, so all three datagrams have been handled, and the loop is
    // still running, before the write end is closed.
    EXPECT_TRUE(kest::test::WaitUntil([&] { return datagrams == 3; }));
    EXPECT_FALSE(stopped);
    pipe->CloseWriteFd();
    loop.join();
    EXPECT_EQ(datagrams, 3);
    // The stop event carries EPOLLHUP but not EPOLLIN, since nothing was ever written to the pipe.
    EXPECT_TRUE(stopEvents & EPOLLHUP);
    EXPECT_FALSE(stopEvents & EPOLLIN);
}

TEST(PipeWrapperTest, ClosedEndsThrowOnAccessAndCloseTwiceIsQuiet)
{
    PipeWrapper pipe(O_CLOEXEC);
    const int readFd = pipe.GetReadFd();
    const int writeFd = pipe.GetWriteFd();
    EXPECT_TRUE(CloseOnExec(readFd));
    EXPECT_TRUE(CloseOnExec(writeFd));
    // _GetReadFd returns the stored number without checking it; after a close it gives -1 rather
    // than throwing.
    EXPECT_EQ(pipe._GetReadFd(), readFd);

    pipe.CloseReadFd();
    EXPECT_FALSE(IsOpen(readFd));
    EXPECT_EQ(pipe._GetReadFd(), -1);
    const std::string what = WhatOf([&] { pipe.GetReadFd(); });
    // rfind at position 0 returns 0 only when the text starts with the location, so this is a
    // prefix check.
    EXPECT_EQ(what.rfind("utils/pipe_wrapper:GetReadFd:", 0), 0u) << what;
    EXPECT_TRUE(EndsWith(what, ": Fail to get read FD")) << what;
    // Closing an end that is already closed does nothing and throws nothing.
    EXPECT_NO_THROW(pipe.CloseReadFd());
    EXPECT_EQ(pipe.GetWriteFd(), writeFd);

    pipe.CloseWriteFd();
    EXPECT_TRUE(EndsWith(WhatOf([&] { pipe.GetWriteFd(); }), ": Fail to get write FD"));
    EXPECT_NO_THROW(pipe.CloseWriteFd());
    EXPECT_NO_THROW(pipe._CloseWriteFd());
}

TEST(PipeWrapperTest, FailedCloseIsReportedOnceAndNotRetried)
{
    kest::test::SyslogCapture log;
    int writeFd = -1;
    {
        PipeWrapper pipe(0);
        const int readFd = pipe.GetReadFd();
        writeFd = pipe.GetWriteFd();
        close(readFd);  // behind the wrapper's back
        // The wrapper's own close then fails with EBADF (9) and is reported as an exception.
        const std::string what = WhatOf([&] { pipe.CloseReadFd(); });
        EXPECT_TRUE(EndsWith(what, ": Fail to close pipe read fd, errno: [9]")) << what;
        // The number may belong to someone else by now: it is not closed again.
        const int reused = dup(writeFd);
        // dup takes the lowest free number, which is the one just freed, so the wrapper's old
        // read-end number now names a live copy of the write end.
        ASSERT_EQ(reused, readFd);
        EXPECT_NO_THROW(pipe.CloseReadFd());
        EXPECT_TRUE(IsOpen(reused));
        close(reused);
    }
    // The destructor still closed the write end.
    EXPECT_FALSE(IsOpen(writeFd));
    // No destructor failure is logged, because the wrapper gave up the read end after its failed
    // close.
    EXPECT_FALSE(log.WaitFor("Unhandled", std::chrono::milliseconds(200)));
}

TEST(PipeWrapperTest, DestructorLogsACloseFailureAndGoesOn)
{
    kest::test::SyslogCapture log;
    int writeFd = -1;
    {
        PipeWrapper pipe(0);
        // Closed behind the wrapper, so the destructor's own close of the read end fails.
        close(pipe._GetReadFd());
        writeFd = pipe._GetWriteFd();
    }
    // The destructor logs the failure of _CloseReadFd instead of throwing, and the next check
    // shows it still went on to close the write end.
    EXPECT_TRUE(log.WaitFor("Unhandled exception in destructor: utils/pipe_wrapper:_CloseReadFd:"));
    EXPECT_FALSE(IsOpen(writeFd));
}

TEST(PipeWrapperTest, ConcurrentReadAndCloseOfTheWriteEnd)
{
    auto pipe = std::make_shared<PipeWrapper>(O_CLOEXEC);
    std::atomic<bool> sawClosed{false};
    // Calls GetWriteFd in a loop until it throws, which happens only once CloseWriteFd on the main
    // thread has taken effect; the join returning shows the close is seen from another thread.
    std::thread reader([&] {
        for (;;) {
            try {
                pipe->GetWriteFd();
            } catch (const RuntimeException&) {
                sawClosed = true;
                return;
            }
        }
    });
    // Gives the reader time to be inside its loop before the close.
    usleep(2000);
    pipe->CloseWriteFd();
    reader.join();
    EXPECT_TRUE(sawClosed);
}

TEST(EpollWrapperTest, RegistrationFailuresKeepTheRememberedSet)
{
    EpollWrapper epoll(EPOLL_CLOEXEC);
    EXPECT_TRUE(CloseOnExec(epoll.GetEpollFd()));
    PipeWrapper pipe(O_CLOEXEC);
    const int fd = pipe.GetReadFd();
    epoll.AddFd(fd, Interest(EPOLLIN, fd));
    // GetFds returns the set of descriptors the wrapper holds as registered.
    EXPECT_EQ(epoll.GetFds(), std::set<int>{fd});

    const std::string again = WhatOf([&] { epoll.AddFd(fd, Interest(EPOLLIN, fd)); });
    // epoll_ctl refuses to add a descriptor that is already in the interest list (EEXIST, 17), and
    // the remembered set keeps its single entry.
    EXPECT_TRUE(EndsWith(again, ": Fail to call epoll_ctl, errno: [17]")) << again;
    EXPECT_EQ(epoll.GetFds(), std::set<int>{fd});

    const int other = pipe.GetWriteFd();
    const std::string missing = WhatOf([&] { epoll.DelFd(other); });
    // Deleting or modifying a descriptor that was never added fails with ENOENT (2), and neither
    // call changes the set.
    EXPECT_TRUE(EndsWith(missing, ": Fail to call epoll_ctl, errno: [2]")) << missing;
    EXPECT_EQ(epoll.GetFds(), std::set<int>{fd});
    EXPECT_TRUE(EndsWith(WhatOf([&] { epoll.ModFd(other, Interest(EPOLLIN, other)); }), "errno: [2]"));

    // A registered descriptor can be changed to an empty mask and then removed, which empties the
    // set.
    epoll.ModFd(fd, Interest(0, fd));
    epoll.DelFd(fd);
    EXPECT_TRUE(epoll.GetFds().empty());
}

TEST(EpollWrapperTest, ClearStopsAtTheFirstFailure)
{
    EpollWrapper epoll(0);
    int a[2], b[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    // a[0] < a[1] < b[0] < b[1]
    for (int fd : {a[0], a[1], b[0], b[1]}) {
        epoll.AddFd(fd, Interest(0, fd));
    }
    close(a[1]);  // the kernel drops it from the interest list
    // ClearFd deregisters in the set's ascending order: a[0] goes first, then a[1], now closed,
    // fails with EBADF (9) and ClearFd stops, so a[1] and both b descriptors stay remembered.
    const std::string what = WhatOf([&] { epoll.ClearFd(); });
    EXPECT_TRUE(EndsWith(what, ": Fail to call epoll_ctl, errno: [9]")) << what;
    EXPECT_EQ(epoll.GetFds(), (std::set<int>{a[1], b[0], b[1]}));
    // a[1] was already closed above, so only the other three are closed here.
    close(a[0]);
    close(b[0]);
    close(b[1]);
}

TEST(EpollWrapperTest, WaitResultsAndFailures)
{
    EpollWrapper epoll(EPOLL_CLOEXEC);
    PipeWrapper pipe(O_CLOEXEC);
    const int fd = pipe.GetReadFd();
    epoll.AddFd(fd, Interest(EPOLLIN, fd));
    // A zero timeout returns at once, with no events while the pipe is empty.
    EXPECT_TRUE(epoll.Wait(2, 0).empty());

    ASSERT_EQ(write(pipe.GetWriteFd(), "x", 1), 1);
    const auto events = epoll.Wait(2, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.fd, fd);
    EXPECT_TRUE(events[0].events & EPOLLIN);

    // A maximum event count of zero or less is rejected by epoll_pwait with EINVAL (22), and the
    // message's location is PWait even though Wait was called.
    for (int maxEvents : {0, -1}) {
        const std::string what = WhatOf([&] { epoll.Wait(maxEvents, 0); });
        EXPECT_TRUE(EndsWith(what, ": epoll_pwait failed, errno: [22]")) << what;
        EXPECT_EQ(what.rfind("utils/epoll_wrapper:PWait:", 0), 0u) << what;
    }
}

TEST(EpollWrapperTest, DestructorLogsStaleDescriptorsOnceAndClosesEpoll)
{
    kest::test::SyslogCapture log;
    int epollFd = -1;
    {
        EpollWrapper epoll(0);
        epollFd = epoll.GetEpollFd();
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        epoll.AddFd(p[0], Interest(0, p[0]));
        epoll.AddFd(p[1], Interest(0, p[1]));
        // Both registered descriptors are closed before the wrapper is destroyed, so its
        // deregistration in the destructor fails.
        close(p[0]);
        close(p[1]);
    }
    EXPECT_FALSE(IsOpen(epollFd));
    // The failure is logged once, not once per stale descriptor, and the epoll descriptor is still
    // closed.
    ASSERT_TRUE(log.WaitFor("Exception during deregistering fd in interest list"));
    int count = 0;
    for (const auto& m : log.Messages()) {
        count += m.find("deregistering fd") != std::string::npos;
    }
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(log.WaitFor("deregistering fd", std::chrono::milliseconds(200)));
}

TEST(SocketWrapperTest, OpenFailureAndCloseFailure)
{
    // An unknown address family makes the constructor throw, with EAFNOSUPPORT (97) in the
    // message.
    const std::string what = WhatOf([] { SocketWrapper s(12345, SOCK_DGRAM, 0); });
    EXPECT_TRUE(EndsWith(what, ": Fail to open socket, errno: [97]")) << what;
    EXPECT_EQ(what.rfind("utils/socket_wrapper:SocketWrapper:", 0), 0u) << what;

    kest::test::SyslogCapture log;
    int fd = -1;
    {
        SocketWrapper s(AF_INET6, SOCK_DGRAM, 0);
        fd = s.fd;
        EXPECT_TRUE(IsOpen(fd));
    }
    // Leaving the scope closed the socket.
    EXPECT_FALSE(IsOpen(fd));
    {
        SocketWrapper s(AF_INET, SOCK_STREAM, 0);
        // Closed behind the wrapper, so its destructor's close fails; that failure is logged with
        // EBADF (9) rather than thrown.
        close(s.fd);
    }
    EXPECT_TRUE(log.WaitFor("Fail to close socket fd, errno: [9]"));
}
