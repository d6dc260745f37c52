#pragma once
// What a receive thread leaves behind, seen from inside the test process: the
// threads that still exist and the CPU time the process burns while the test
// itself only sleeps.
#include <dirent.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "support/process.hpp"

namespace kest::test::threads {

// Threads of this process, from /proc/self/task. The folder stays open from
// the first call on: opening it anew would take the lowest free descriptor
// number, which may be the one a receiver just closed under its thread.
inline int Count()
{
    static DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    rewinddir(dir);
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    return count;
}

// The threads before a test starts any: one thread is started and joined
// first, since a sanitizer's runtime adds a helper thread of its own at the
// first thread start.
inline int Baseline()
{
    std::thread([] {}).join();
    // The joined thread may take a moment to leave /proc.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Count();
}

// True once the process has exactly `expected` threads (a joined thread may
// take a moment to leave /proc).
inline bool SettleAt(int expected)
{
    return kest::test::WaitUntil([expected] { return Count() == expected; }, std::chrono::seconds(2));
}

// CPU time the whole process used while this thread slept for `window`.
inline std::chrono::milliseconds CpuUsedOver(std::chrono::milliseconds window)
{
    const auto cpu = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto before = cpu();
    std::this_thread::sleep_for(window);
    return std::chrono::duration_cast<std::chrono::milliseconds>(cpu() - before);
}

}  // namespace kest::test::threads
