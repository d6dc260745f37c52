/*
 * Runs the updater program in a sandbox and gathers what it produced. SetUp mounts a tmpfs over
 * /proc/sys/kernel, writes a factory info file, stubs fw_printenv and starts syslog capture.
 * InstallFixture then copies a fixture's trees into place. Run forks and execs the program with
 * its output sent to files in /tmp, and drains syslog while it waits. Logs keeps every normalized
 * message in logs_, so Logged can search everything seen so far. Free helpers load and compare
 * JSON files and list folders.
 */
#include "updater_env.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <json/json.h>

#include "support/files.hpp"
#include "support/stub_programs.hpp"

namespace kest::test::updater {

namespace fs = std::filesystem;

namespace {

// Mirrors every entry under from into to at the same relative path, overwriting files and keeping
// extra ones in to; filesystem errors throw.
void CopyTree(const fs::path& from, const fs::path& to)
{
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
        } else {
            // Each file creates its own parent, so the result does not depend on the order in
            // which the iterator yields entries.
            fs::create_directories(target.parent_path());
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        }
    }
}


}  // namespace

std::string FixtureDir(const std::string& name)
{
    // For example, name "a" gives KEST_TEST_SOURCE_DIR followed by "/fixtures/a".
    return std::string(KEST_TEST_SOURCE_DIR) + "/fixtures/" + name;
}

void UpdaterTest::SetUp()
{
    // The unit's MAC address files live in /proc/sys/kernel; a tmpfs over it
    // (inside the sandbox's own mount namespace) lets each test write its own.
    ASSERT_EQ(mount("kestkernel", "/proc/sys/kernel", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    // Written with mode 0600 at the path the program reads factory values from.
    WriteFile("/usr/kest/etc.defaults/kestinfo.conf",
              std::string("serial=1930PDN123456\nwps_pin=") + kFactoryPin + "\nstored_string_key=" + kStoredStringKey +
                  "\n",
              0600);
    // USB 3 disabled: the interference reduction is in force.
    StubPrograms::Install("/usr/sbin/fw_printenv", "1\n");
    // Logs dereferences syslog_, so Run, Logs and Logged all need SetUp to have finished.
    syslog_ = std::make_unique<SyslogCapture>();
}

void UpdaterTest::InstallFixture(const std::string& name)
{
    const fs::path dir = FixtureDir(name);
    CopyTree(dir / "root", "/");
    if (fs::exists(dir / "kernel")) {
        // The kernel tree is optional and lands on the tmpfs that SetUp mounted, so SetUp must
        // come first.
        CopyTree(dir / "kernel", "/proc/sys/kernel");
    }
}

UpdaterRun UpdaterTest::Run(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{KEST_UPDATER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) {
        // cargv points into the strings of argv, so argv must stay alive until execv.
        cargv.push_back(a.data());
    }
    // execv requires a null-terminated argument array.
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open("/tmp/updater.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open("/tmp/updater.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 126 means the redirection failed and 127 means the exec failed, so a test can
        // tell them apart. _exit skips the parent's exit handlers in the child.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    UpdaterRun run;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    // The log socket queues only a few records: keep reading them while the
    // program runs, or its syslog calls block.
    // Only a guard against a hung program: a run takes well under a second,
    // but sanitizer builds on a busy machine can take several.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
        // WNOHANG lets the loop drain syslog between polls instead of blocking.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        Logs();
        if (done == pid) {
            // A death by signal is reported as 128 plus the signal, for example SIGKILL (9) gives
            // 137.
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // On a waitpid error or a timeout, the child is killed and reaped, and exitCode stays -1.
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "kestwifiupdater did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last drain catches records sent just before the program exited.
    Logs();
    run.out = ReadFile("/tmp/updater.out");
    run.err = ReadFile("/tmp/updater.err");
    return run;
}

std::vector<std::string> UpdaterTest::Logs()
{
    // The line number in the prefix moves with every edit of the program.
    static const std::regex kPrefix("^kestwifiupdater:[0-9]+ ");
    for (auto& m : syslog_->Messages()) {
        // Only a prefix at the start of a message is rewritten, for example "kestwifiupdater:412
        // done" becomes "kestwifiupdater:N done".
        logs_.push_back(std::regex_replace(m, kPrefix, "kestwifiupdater:N "));
    }
    return logs_;
}

bool UpdaterTest::Logged(const std::string& text)
{
    const auto logs = Logs();
    // Matches whole messages only, not substrings.
    return std::find(logs.begin(), logs.end(), text) != logs.end();
}

Json::Value LoadJson(const std::string& path)
{
    std::ifstream in(path);
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(in.is_open()) << path;
    // Failures are non-fatal: the test goes on with a null value.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << path << ": " << errors;
    return value;
}

void ExpectSameJson(const std::string& written, const std::string& golden)
{
    const Json::Value actual = LoadJson(written);
    const Json::Value expected = LoadJson(golden);
    // Comparing parsed values ignores whitespace and key order.
    EXPECT_TRUE(actual == expected) << written << " differs from " << golden << "\nwritten:\n"
                                    << actual.toStyledString() << "\nexpected:\n"
                                    << expected.toStyledString();
}

std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    // Returns an empty list for a missing path or a regular file.
    if (!fs::is_directory(path)) {
        return names;
    }
    for (const auto& entry : fs::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator order is unspecified, so the names are sorted for stable comparisons.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kest::test::updater
