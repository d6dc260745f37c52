// The switch-port receiver's thread. The kernel here has no "kest_port_event"
// family, so port_family_stand_in.cpp stands in for it. The socket, the family
// registration with libnl and the receive thread are real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kestmesh/driver/netlink_port_event_receiver.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/syslog_capture.hpp"
#include "thread_probe.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Driver::NetlinkPortEventHelper;
using KEST::MESH::SDK::Driver::NetlinkPortEventReceiver;
using kest::test::SyslogCapture;
namespace threads = kest::test::threads;
using namespace std::chrono_literals;

namespace {

// Each select() of the receive thread waits 200 ms instead of 6 s.
std::shared_ptr<AcceleratedTimeSeam> ShortWaits()
{
    return std::make_shared<AcceleratedTimeSeam>(30);
}

constexpr auto kWindow = 900ms;
constexpr auto kIdleCpu = 150ms;

}  // namespace

TEST(PortEventThread, ASecondStartWhileRunningIsRefusedAndStopLeavesNothingRunning)
{
    ScopedTimeSeam seam(ShortWaits());
    SyslogCapture log;
    const int baseline = threads::Baseline();
    NetlinkPortEventHelper helper;
    ASSERT_TRUE(helper.StartLoop());
    EXPECT_GE(helper.GetFd(), 0);
    EXPECT_FALSE(helper.StartLoop());
    EXPECT_TRUE(log.WaitFor("driver/netlink_port_event_receiver:"));
    EXPECT_TRUE(log.WaitFor("netlink thread is already running"));
    EXPECT_EQ(threads::Count(), baseline + 1);

    EXPECT_TRUE(helper.StopLoop());
    EXPECT_EQ(helper.GetFd(), -1);
    EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
    EXPECT_LT(threads::CpuUsedOver(kWindow), kIdleCpu);

    ASSERT_TRUE(helper.StartLoop());
    EXPECT_EQ(threads::Count(), baseline + 1);
    EXPECT_TRUE(helper.StopLoop());
    EXPECT_TRUE(threads::SettleAt(baseline));
    for (const auto& message : log.Messages()) {
        EXPECT_EQ(message.find("not cancelled"), std::string::npos) << message;
    }
}

TEST(PortEventThread, DestroyingARunningReceiverStopsItsThread)
{
    ScopedTimeSeam seam(ShortWaits());
    const int baseline = threads::Baseline();
    {
        NetlinkPortEventHelper helper;
        helper.SetPortChangeCallback(std::make_shared<NetlinkPortEventHelper::Callback>(
            [](std::shared_ptr<const NetlinkPortEventReceiver::Event>) {}));
        ASSERT_TRUE(helper.StartLoop());
        EXPECT_EQ(threads::Count(), baseline + 1);
        // Let the thread reach its wait on the socket.
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
    {
        NetlinkPortEventReceiver receiver;
        ASSERT_EQ(receiver.StartLoop(), 0);
        EXPECT_EQ(threads::Count(), baseline + 1);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
    EXPECT_LT(threads::CpuUsedOver(kWindow), kIdleCpu);
}

TEST(PortEventThread, ASocketClosedUnderTheThreadEndsItInsteadOfSpinning)
{
    ScopedTimeSeam seam(ShortWaits());
    SyslogCapture log;
    syslog(LOG_DEBUG, "opening the log socket");
    const int baseline = threads::Baseline();
    NetlinkPortEventReceiver receiver;
    ASSERT_EQ(receiver.StartLoop(), 0);
    const int fd = receiver.GetFd();
    ASSERT_GE(fd, 0);

    // Another part of the process closes the descriptor by mistake.
    ASSERT_EQ(close(fd), 0);
    EXPECT_TRUE(log.WaitFor("Port netlink fd [" + std::to_string(fd) +
                            "] is no longer the receiver's socket, receive thread ends"));
    EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
    EXPECT_LT(threads::CpuUsedOver(kWindow), kIdleCpu);

    // A new start sets up a new socket and thread; the stop after it is clean.
    ASSERT_EQ(receiver.StartLoop(), 0);
    EXPECT_GE(receiver.GetFd(), 0);
    EXPECT_EQ(threads::Count(), baseline + 1);
    EXPECT_EQ(receiver.StopLoop(), 0);
    EXPECT_TRUE(threads::SettleAt(baseline));
    for (const auto& message : log.Messages()) {
        EXPECT_EQ(message.find("not cancelled"), std::string::npos) << message;
        EXPECT_EQ(message.find("membership"), std::string::npos) << message;
    }
}
