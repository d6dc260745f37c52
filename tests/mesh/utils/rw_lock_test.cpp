#include "kestmesh/utils/rw_lock.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "kestmesh/exception/mesh_exception.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::RWLock;
using KEST::MESH::SDK::RWLockAttrNonPortable;
using KEST::MESH::SDK::Exception::RuntimeException;

// pthread_rwlock_init and pthread_rwlock_destroy of this program stand in for
// the C library's, so a test can make them fail; unarmed they pass through.
namespace {
std::atomic<int> gInitError{0};
std::atomic<int> gDestroyError{0};
}  // namespace

extern "C" int pthread_rwlock_init(pthread_rwlock_t* lock, const pthread_rwlockattr_t* attr)
{
    if (const int error = gInitError.exchange(0)) {
        return error;
    }
    using Fn = int (*)(pthread_rwlock_t*, const pthread_rwlockattr_t*);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_rwlock_init"));
    return real(lock, attr);
}

extern "C" int pthread_rwlock_destroy(pthread_rwlock_t* lock)
{
    if (const int error = gDestroyError.exchange(0)) {
        return error;
    }
    using Fn = int (*)(pthread_rwlock_t*);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_rwlock_destroy"));
    return real(lock);
}

namespace {

// The scheduler state letter of a thread of this process ('S' while it waits
// on a lock).
char ThreadState(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A thread that takes the lock (through `take`), records that it got in and
// lets go. Blocked() tells, without guessing at timing, that it is waiting on
// the lock: it has announced the call and sleeps.
class LockTaker {
public:
    LockTaker(RWLock& lock, std::function<void(RWLock&)> take)
        : thread_([this, &lock, take] {
              tid_ = static_cast<pid_t>(syscall(SYS_gettid));
              asking_ = true;
              take(lock);
              in_ = true;
              lock.Unlock();
          })
    {
    }
    ~LockTaker() { thread_.join(); }
    bool In() const { return in_; }
    bool Blocked() const { return asking_ && !in_ && ThreadState(tid_) == 'S'; }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> asking_{false};
    std::atomic<bool> in_{false};
    std::thread thread_;
};

// Reader 1 holds the lock, a writer queues, then reader 2 asks. Returns
// whether reader 2 got in while the writer was still waiting.
bool SecondReaderPassesWaitingWriter(RWLock& lock)
{
    lock.ReadLock();
    bool passed = false;
    {
        LockTaker writer(lock, [](RWLock& l) { l.WriteLock(); });
        EXPECT_TRUE(kest::test::WaitUntil([&] { return writer.Blocked(); }));
        LockTaker reader2(lock, [](RWLock& l) { l.ReadLock(); });
        EXPECT_TRUE(kest::test::WaitUntil([&] { return reader2.In() || reader2.Blocked(); }));
        passed = reader2.In() && !writer.In();
        lock.Unlock();
        EXPECT_TRUE(kest::test::WaitUntil([&] { return writer.In() && reader2.In(); }));
    }
    return passed;
}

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

}  // namespace

TEST(MeshRWLockTest, DefaultKindLetsReadersPassAWaitingWriter)
{
    RWLock lock;
    EXPECT_TRUE(SecondReaderPassesWaitingWriter(lock));
}

TEST(MeshRWLockTest, WriterPreferringKindMakesNewReadersWait)
{
    RWLockAttrNonPortable attr(PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    RWLock lock(attr);
    EXPECT_FALSE(SecondReaderPassesWaitingWriter(lock));
}

TEST(MeshRWLockTest, FailuresThrowWithTheErrorNumber)
{
    RWLock lock;
    lock.WriteLock();
    // The owner of the write lock asking again is a deadlock (EDEADLK 35).
    const std::string write = WhatOf([&] { lock.WriteLock(); });
    EXPECT_TRUE(EndsWith(write, ": Write lock failed with errno [35]")) << write;
    EXPECT_EQ(write.rfind("utils/rw_lock:WriteLock:", 0), 0u) << write;
    const std::string read = WhatOf([&] { lock.ReadLock(); });
    EXPECT_TRUE(EndsWith(read, ": Read lock failed with errno [35]")) << read;
    lock.Unlock();

    const std::string cancel = WhatOf([&] { lock.SetCancelState(99, nullptr); });
    EXPECT_TRUE(EndsWith(cancel, ": Fail to set pthread cancel to [99]: [22]")) << cancel;
    int old = -1;
    lock.SetCancelState(PTHREAD_CANCEL_DISABLE, &old);
    EXPECT_EQ(old, PTHREAD_CANCEL_ENABLE);
    lock.SetCancelState(old, nullptr);
}

TEST(MeshRWLockTest, UnknownKindIsRefused)
{
    const std::string what = WhatOf([] { RWLockAttrNonPortable attr(12345); });
    EXPECT_TRUE(EndsWith(what, ": pthread_rwlockattr_setkind_np failed with errno [22]")) << what;
    EXPECT_EQ(what.rfind("utils/rw_lock:RWLockAttrNonPortable:", 0), 0u) << what;
}

TEST(MeshRWLockTest, InitAndDestroyFailuresNameTheirFunction)
{
    gInitError = EAGAIN;
    const std::string init = WhatOf([] { RWLock lock; });
    EXPECT_EQ(init.rfind("utils/rw_lock:RWLock:", 0), 0u) << init;
    EXPECT_TRUE(EndsWith(init, ": pthread_rwlock_init failed with errno [11]")) << init;

    RWLockAttrNonPortable attr;
    gInitError = ENOMEM;
    const std::string withAttr = WhatOf([&] { RWLock lock(attr); });
    EXPECT_EQ(withAttr.rfind("utils/rw_lock:RWLock:", 0), 0u) << withAttr;
    EXPECT_TRUE(EndsWith(withAttr, ": pthread_rwlock_init failed with errno [12]")) << withAttr;

    // The destructor logs in place of throwing.
    kest::test::SyslogCapture log;
    {
        RWLock lock;
        gDestroyError = EBUSY;
    }
    EXPECT_TRUE(log.WaitFor("Unhandled exception: utils/rw_lock:~RWLock:"));
    const auto messages = log.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(EndsWith(messages.back(), ": pthread_rwlock_destroy failed with errno [16]")) << messages.back();
}
