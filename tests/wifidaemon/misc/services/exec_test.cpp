/*
 * Tests Exec, which runs a shell command with standard error joined to the output and returns the
 * raw wait status with that output, and ShellQuote, which turns any text into a single literal
 * shell word. The status is in wait() form, so exit code n appears as n << 8, and failing to start
 * the shell is thrown as a RuntimeError.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <exception>

#include "utils/exec.hpp"
#include "utils/wifi_exception.hpp"

using KEST::Wifi::Util::Exec;
using KEST::Wifi::Util::ShellQuote;

namespace {

TEST(Exec, JoinsErrorOutputAndReturnsTheWaitStatus)
{
    const auto [status, output] = Exec("sh -c 'echo out; echo err >&2'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "out\nerr\n");
    EXPECT_EQ(Exec("ls /no/such/file").second, "ls: cannot access '/no/such/file': No such file or directory\n");
    // Exit code 1 sits in the high byte: 1 << 8 = 256.
    EXPECT_EQ(Exec("exit 1").first, 256);
    EXPECT_EQ(Exec("exit 3").first, 3 << 8);
    // 127 is the shell's exit code when it cannot find a program.
    EXPECT_EQ(Exec("/no/such/program").first, 127 << 8);
}

TEST(Exec, CollectsLongOutputByteForByte)
{
    // Lines longer than the 256-byte read buffer, and no final newline.
    const auto [status, output] = Exec("head -c 1000 /dev/zero | tr '\\0' a; echo; printf tail");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, std::string(1000, 'a') + "\ntail");
    // NUL bytes are output too.
    EXPECT_EQ(Exec("printf 'a\\000b\\n\\000'").second, std::string("a\0b\n\0", 5));
}

TEST(Exec, ShellQuoteKeepsAnyTextOneLiteralWord)
{
    // printf %s prints its single argument unchanged, so output equal to the text proves the
    // quoting kept it one literal word.
    for (const std::string text : {"plain", "two words", "it's", "$(reboot)", "`id`; rm -rf /", "a\nb", "", "'\\''"}) {
        EXPECT_EQ(Exec("printf %s " + ShellQuote(text)).second, text) << text;
    }
}

TEST(Exec, FailureToStartTheShellThrows)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // A soft limit of 3 leaves only descriptors 0 to 2, so the pipe cannot be opened; errno 24 is
    // EMFILE.
    const rlimit few{3, saved.rlim_max};  // no descriptor left for popen's pipe
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::exception_ptr error;
    try {
        Exec("true");
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);  // before anything else needs a descriptor
    ASSERT_TRUE(error) << "no exception";
    try {
        std::rethrow_exception(error);
    } catch (const KEST::Wifi::RuntimeError& e) {
        // rfind at position 0 is a prefix test; the message shows " 2>&1" added to the command.
        EXPECT_EQ(std::string(e.what()).rfind("popen() failed, errno: 24, command: true 2>&1", 0), 0u) << e.what();
    }
}

}  // namespace
