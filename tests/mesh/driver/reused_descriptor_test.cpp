// Both netlink receivers when their socket's descriptor number is closed under
// the receive thread and taken at once by another file of the process: the
// thread must notice within one wait and end, the newcomer must never be read
// nor closed, and a later start must work. The switch-port receiver runs
// against port_family_stand_in.cpp; sockets and threads are real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "kestmesh/driver/netlink_port_event_receiver.hpp"
#include "kestmesh/driver/netlink_receiver.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "thread_probe.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Driver::NetlinkPortEventReceiver;
using KEST::MESH::SDK::Driver::NetlinkReceiver;
using kest::test::SyslogCapture;
using kest::test::WaitUntil;
namespace threads = kest::test::threads;
using namespace std::chrono_literals;

namespace {

// One select() of a receive thread: 6 s made 200 ms.
constexpr unsigned int kSpeedUp = 30;
constexpr auto kPeriod = 200ms;
// Room for scheduling on a busy machine; far below a second wait's end.
constexpr auto kSlack = 400ms;
constexpr auto kWindow = 900ms;
constexpr auto kIdleCpu = 150ms;

// Either receiver, as these tests drive it.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Fd() = 0;
};

class RtnetlinkReceiver : public Receiver {
public:
    int Start() override { return receiver_.StartLoop(); }
    int Stop() override { return receiver_.StopLoop(); }
    int Fd() override { return receiver_.GetFd(); }

private:
    NetlinkReceiver receiver_;
};

class PortReceiver : public Receiver {
public:
    int Start() override { return receiver_.StartLoop(); }
    int Stop() override { return receiver_.StopLoop(); }
    int Fd() override { return receiver_.GetFd(); }

private:
    NetlinkPortEventReceiver receiver_;
};

struct ReceiverKind {
    const char* label;
    // How the receive loop names the descriptor in its log lines.
    const char* loopName;
    std::unique_ptr<Receiver> (*make)();
};

const ReceiverKind kReceivers[] = {
    {"Rtnetlink", "Netlink", [] { return std::unique_ptr<Receiver>(new RtnetlinkReceiver); }},
    {"SwitchPort", "Port netlink", [] { return std::unique_ptr<Receiver>(new PortReceiver); }},
};

// The file that takes the number over.
enum class Newcomer {
    // Never readable: the thread learns of it only by looking.
    kQuietEventfd,
    // Always readable, and every recvmsg() on it fails with ENOTSOCK.
    kPipeWithData,
};

struct ReuseCase {
    const char* label;
    Newcomer newcomer;
    // Stop the receiver right after the reuse, before its thread wakes.
    bool stopAtOnce;
};

const ReuseCase kReuses[] = {
    {"QuietEventfd", Newcomer::kQuietEventfd, false},
    {"ReadablePipe", Newcomer::kPipeWithData, false},
    {"QuietEventfdStoppedAtOnce", Newcomer::kQuietEventfd, true},
};

// A file put onto a given descriptor number, as a stray close followed by an
// open elsewhere in the process would.
class Squatter {
public:
    Squatter(Newcomer kind, int number) : number_(number)
    {
        int file = -1;
        if (kind == Newcomer::kQuietEventfd) {
            file = eventfd(0, EFD_CLOEXEC);
        } else {
            int ends[2] = {-1, -1};
            if (pipe2(ends, O_CLOEXEC) == 0) {
                file = ends[0];
                writeEnd_ = ends[1];
                (void)!write(writeEnd_, "x", 1);
            }
        }
        // dup2 closes the receiver's socket and hands its number over in one
        // step, so no other file can slip in between.
        if (file >= 0 && dup2(file, number_) == number_) {
            fstat(number_, &identity_);
            placed_ = true;
        }
        if (file >= 0) {
            close(file);
        }
    }
    ~Squatter()
    {
        if (placed_) close(number_);
        if (writeEnd_ >= 0) close(writeEnd_);
    }
    bool Placed() const { return placed_; }
    // The number is open and still names the squatter's file.
    bool StillThere() const
    {
        struct stat now {};
        return fcntl(number_, F_GETFD) != -1 && fstat(number_, &now) == 0 && now.st_dev == identity_.st_dev &&
               now.st_ino == identity_.st_ino;
    }

private:
    int number_;
    int writeEnd_ = -1;
    bool placed_ = false;
    struct stat identity_ {};
};

std::size_t CountReceiverLines(const std::vector<std::string>& messages)
{
    std::size_t count = 0;
    for (const auto& message : messages) {
        if (message.find("driver/netlink") != std::string::npos) ++count;
    }
    return count;
}

void PrintTo(const ReceiverKind& kind, std::ostream* out)
{
    *out << kind.label;
}

void PrintTo(const ReuseCase& reuse, std::ostream* out)
{
    *out << reuse.label;
}

class ReusedDescriptor : public testing::TestWithParam<std::tuple<ReceiverKind, ReuseCase>> {};

}  // namespace

TEST_P(ReusedDescriptor, TheThreadEndsAndTheNewcomerIsNeitherReadNorClosed)
{
    const ReceiverKind& kind = std::get<0>(GetParam());
    const ReuseCase& reuse = std::get<1>(GetParam());
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(kSpeedUp));
    SyslogCapture log;
    // Open the C library's log socket now, so no descriptor number moves
    // below.
    syslog(LOG_DEBUG, "opening the log socket");
    const int baseline = threads::Baseline();
    auto receiver = kind.make();
    ASSERT_EQ(receiver->Start(), 0);
    const int fd = receiver->Fd();
    ASSERT_GE(fd, 0);
    // Let the thread reach its wait on the socket.
    std::this_thread::sleep_for(50ms);
    log.Drain();

    Squatter squatter(reuse.newcomer, fd);
    ASSERT_TRUE(squatter.Placed());
    const std::string lostLine =
        std::string(kind.loopName) + " fd [" + std::to_string(fd) + "] is no longer the receiver's socket";

    if (reuse.stopAtOnce) {
        EXPECT_EQ(receiver->Stop(), 0);
        EXPECT_TRUE(squatter.StillThere()) << "the receiver closed a descriptor it no longer owned";
        EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
        EXPECT_TRUE(log.WaitFor(lostLine));
    } else {
        EXPECT_TRUE(WaitUntil([&] { return threads::Count() == baseline; }, kPeriod + kSlack))
            << "the receive thread outlived its socket";
        EXPECT_TRUE(log.WaitFor(lostLine + ", receive thread ends"));
        EXPECT_LT(threads::CpuUsedOver(kWindow), kIdleCpu);
        EXPECT_TRUE(squatter.StillThere());
        EXPECT_EQ(receiver->Stop(), 0);
        EXPECT_TRUE(squatter.StillThere()) << "the receiver closed a descriptor it no longer owned";
    }
    const auto messages = log.Messages();
    EXPECT_LE(CountReceiverLines(messages), 3u) << testing::PrintToString(messages);
    for (const auto& message : messages) {
        EXPECT_EQ(message.find("not cancelled"), std::string::npos) << message;
        EXPECT_EQ(message.find("already running"), std::string::npos) << message;
    }

    // A new start sets up a new socket and thread, and leaves the newcomer be.
    ASSERT_EQ(receiver->Start(), 0);
    EXPECT_GE(receiver->Fd(), 0);
    EXPECT_NE(receiver->Fd(), fd);
    EXPECT_EQ(threads::Count(), baseline + 1);
    EXPECT_EQ(receiver->Stop(), 0);
    EXPECT_TRUE(threads::SettleAt(baseline));
    EXPECT_TRUE(squatter.StillThere());
}

INSTANTIATE_TEST_SUITE_P(BothReceivers, ReusedDescriptor,
                         testing::Combine(testing::ValuesIn(kReceivers), testing::ValuesIn(kReuses)),
                         [](const testing::TestParamInfo<ReusedDescriptor::ParamType>& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });
