// Local WebAPI calls through the in-process WebAPI library, reading the
// kernel's figures (fixtures bound over /proc and /sys in the sandbox).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "kestmesh/utils/utils.hpp"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::SystemUtilization;
using KEST::MESH::SDK::Utils;

namespace {

// Bind-mounts a prepared file or directory over a kernel path, so the WebAPI library reads the
// test's figures. The sandbox must allow mount.
void BindOver(const std::string& source, const std::string& target)
{
    ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
        << target << ": " << std::strerror(errno);
}

}  // namespace

TEST(MeshWebapiLocal, UtilizationFromKernelFigures)
{
    // The memory figures come from MemTotal, MemFree, Buffers and Cached; MemAvailable is not
    // used, as avail_real below equals MemFree.
    kest::test::WriteFile("/tmp/meminfo",
                          "MemTotal:            700 kB\nMemFree:             400 kB\nMemAvailable:        650 kB\n"
                          "Buffers:              10 kB\nCached:              200 kB\nSwapCached:            0 kB\n");
    // A single sample of CPU counters; with no time between readings the load comes out as 0.
    kest::test::WriteFile("/tmp/stat", "cpu  100 0 50 1000 0 0 0 0 0 0\ncpu0 100 0 50 1000 0 0 0 0 0 0\n");
    BindOver("/tmp/meminfo", "/proc/meminfo");
    BindOver("/tmp/stat", "/proc/stat");
    // 800 KiB of online memory: one block of 0xC8000 bytes.
    kest::test::MakeDirs("/tmp/memory/memory0");
    kest::test::WriteFile("/tmp/memory/block_size_bytes", "c8000\n");
    kest::test::WriteFile("/tmp/memory/memory0/online", "1\n");
    kest::test::MakeDirs("/sys/devices/system/memory");
    BindOver("/tmp/memory", "/sys/devices/system/memory");

    SystemUtilization out;
    ASSERT_EQ(Utils::GetLocalSystemUtilization(out), 0);
    EXPECT_EQ(out.cpu_load, 0);  // no time passed between the two samples
    // Used is 700-10-200-400 = 90 KiB and reserved is 800-700 = 100 KiB, as in the fake-runner
    // test, but here they come from the bound kernel files.
    EXPECT_EQ(out.memory_used, 90u * 1024);
    EXPECT_EQ(out.memory_size, 800u * 1024);
    EXPECT_EQ(out.memory_reserved, 100u * 1024);

    Json::Value data;
    // The raw WebAPI data shows the unconverted KiB figures before scaling.
    ASSERT_EQ(Utils::ExecSystemUtilizationWebAPI(data), 0);
    EXPECT_EQ(data["memory"]["avail_real"].asInt(), 400);
    EXPECT_EQ(data["memory"]["memory_size"].asInt(), 800);
    EXPECT_TRUE(data["cpu"]["user_load"].isInt());
}

// Reads the real machine, so only ranges are checked: cpu_load is a percentage and memory used is
// below the total.
TEST(MeshWebapiLocal, UtilizationOfThisMachine)
{
    SystemUtilization out;
    ASSERT_EQ(Utils::GetLocalSystemUtilization(out), 0);
    EXPECT_GT(out.memory_size, 0u);
    EXPECT_LT(out.memory_used, out.memory_size);
    EXPECT_GE(out.cpu_load, 0);
    EXPECT_LE(out.cpu_load, 100);
}

TEST(MeshWebapiLocal, RejectedCallIsNoFailureOfExec)
{
    kest::test::SyslogCapture log;
    Json::Value reply;
    bool ok = true;
    Json::Value params;
    params["x"] = 1;
    // An unknown API is a failure reply, not an Exec failure, so it returns 0 with ok cleared and
    // error code 102.
    EXPECT_EQ(Utils::ExecWebAPI(reply, ok, "KEST.No.Such", 1, "get", params), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply["error"]["code"], Json::Value(102));
    EXPECT_TRUE(log.WaitFor("Fail to execute [KEST.No.Such][get][{\"x\":1}]: [102]"));

    ok = false;
    EXPECT_EQ(Utils::ExecWebAPI(reply, ok, "KEST.Core.System.Utilization", 1, "get", Json::Value()), 0);
    EXPECT_TRUE(ok);
    ok = true;
    // An unsupported version of an existing API fails the same way, with code 104.
    EXPECT_EQ(Utils::ExecWebAPI(reply, ok, "KEST.Core.System.Utilization", 9, "get", Json::Value()), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply["error"]["code"], Json::Value(104));
}
