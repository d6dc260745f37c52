#include "kestmesh/utils/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kestmesh/exception/mesh_exception.hpp"

using KEST::MESH::SDK::RWLock;
using KEST::MESH::SDK::RWLockAttrNonPortable;
using KEST::MESH::SDK::Exception::RuntimeException;

namespace {

// Reader 1 holds the lock, a writer queues, then reader 2 asks. Returns
// whether reader 2 got in while the writer was still waiting.
bool SecondReaderPassesWaitingWriter(RWLock& lock)
{
    std::atomic<bool> writerIn{false};
    std::atomic<bool> reader2In{false};
    lock.ReadLock();
    std::thread writer([&] {
        lock.WriteLock();
        writerIn = true;
        lock.Unlock();
    });
    // Give the writer time to queue on the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread reader2([&] {
        lock.ReadLock();
        reader2In = true;
        lock.Unlock();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!reader2In && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool passed = reader2In && !writerIn;
    lock.Unlock();
    writer.join();
    reader2.join();
    EXPECT_TRUE(writerIn);
    EXPECT_TRUE(reader2In);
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
