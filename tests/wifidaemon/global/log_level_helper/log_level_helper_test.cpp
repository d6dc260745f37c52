/*
 * Tests LogLevelHelper, which turns a LogLevel into a syslog-ng word and rewrites the level
 * filters of the daemon's syslog-ng rule file. It then runs a stubbed syslog-ng-ctl reload and
 * records the word in a level file that IsDebugLogLevel reads back. The helper gets its level from
 * a GlobalData passed to Subscribed or Notify; both paths rewrite the file here. SyslogCapture
 * checks what gets logged on unknown levels and failed steps.
 */
#include "global/log_level_helper.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "global/global_data.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

namespace {

using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::LogLevelHelper;
using KEST::Wifi::Util::LogLevel;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WriteFile;

constexpr const char* kRule = "/etc/syslog-ng/patterndb.d/kestwifi.conf";
constexpr const char* kLevelFile = "/tmp/kestwifi-loglevel";
constexpr const char* kReload = "/usr/bin/syslog-ng-ctl";

// A rule file as the platform ships it: the level filter sits inside a
// larger rule and must be the only thing that changes.
const std::string kRuleHead = "filter f_kestwifi { program(\"kestwifid\") and ";
// Everything after the level filter. Tests compare whole files, so any change outside the filter
// fails them.
const std::string kRuleTail = " };\nlog { source(s_sys); filter(f_kestwifi); destination(d_wifi); };\n";

std::string RuleWith(const std::string& filter)
{
    return kRuleHead + filter + kRuleTail;
}

// A fresh GlobalData with only its log level set, as the helper's input.
std::shared_ptr<GlobalData> DataWithLevel(LogLevel level)
{
    auto data = std::make_shared<GlobalData>();
    data->SetLogLevel(level);
    return data;
}

class LogLevelHelperTest : public ::testing::Test {
protected:
    // The reload stub is installed before each test, so reload calls are recorded and checked, and
    // no real syslog-ng is touched.
    void SetUp() override { StubPrograms::Install(kReload); }

    LogLevelHelper helper_;
};

TEST(LogLevelWords, EveryLevelHasSyslogNgName)
{
    const std::pair<LogLevel, const char*> cases[] = {
        {LogLevel::Error, "err"},
        {LogLevel::Warning, "warning"},
        {LogLevel::Information, "info"},
        {LogLevel::Debug, "debug"},
    };
    for (const auto& [level, word] : cases) {
        EXPECT_EQ(LogLevelHelper::GetStrLogLevel(level), word) << static_cast<int>(level);
    }
}

// The out-of-range value 9 falls back to "info" and logs exactly one message, prefixed with the
// component name.
TEST(LogLevelWords, UnknownLevelIsLoggedAndFallsBackToInfo)
{
    SyslogCapture syslog;
    EXPECT_EQ(LogLevelHelper::GetStrLogLevel(static_cast<LogLevel>(9)), "info");
    ASSERT_TRUE(syslog.WaitFor("Unknown Value of LogLevel"));
    const auto messages = syslog.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("global/log_level_helper:", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(" Unknown Value of LogLevel: 9, use default: Information."), std::string::npos);
}

// Both filters are rewritten, including the one in the comment line, so every match changes, not
// only the first. The file is reloaded once.
TEST_F(LogLevelHelperTest, ChangedLevelRewritesEveryFilterReloadsAndWritesLevelFile)
{
    WriteFile(kRule, RuleWith("level(info..emerg);") + "# again: level(warning..emerg);\n");
    helper_.Subscribed(DataWithLevel(LogLevel::Debug));

    EXPECT_EQ(ReadFile(kRule), RuleWith("level(debug..emerg);") + "# again: level(debug..emerg);\n");
    EXPECT_EQ(StubPrograms::CallLines(kReload), std::vector<std::string>{"/usr/bin/syslog-ng-ctl reload"});
    EXPECT_EQ(ReadFile(kLevelFile), "debug");
}

TEST_F(LogLevelHelperTest, ErrorLevelUsesErrWord)
{
    WriteFile(kRule, RuleWith("level(info..emerg);"));
    helper_.Notify(DataWithLevel(LogLevel::Error));

    EXPECT_EQ(ReadFile(kRule), RuleWith("level(err..emerg);"));
    EXPECT_EQ(ReadFile(kLevelFile), "err");
}

// Each row leaves the rule file byte-for-byte and inode-for-inode unchanged, with no reload.
// level(info) lacks the ..emerg form the helper looks for.
TEST_F(LogLevelHelperTest, UnchangedOrMissingFilterNeitherWritesNorReloads)
{
    const std::string cases[] = {
        RuleWith("level(info..emerg);"),   // already the wanted level
        RuleWith("level(info);"),          // no filter of the known form
        "",                                // empty rule file
    };
    for (const std::string& rule : cases) {
        WriteFile(kRule, rule);
        struct stat before {};
        ASSERT_EQ(stat(kRule, &before), 0);
        StubPrograms::ClearCalls(kReload);
        ::unlink(kLevelFile);

        helper_.Notify(DataWithLevel(LogLevel::Information));

        struct stat after {};
        ASSERT_EQ(stat(kRule, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << rule;  // not replaced
        EXPECT_EQ(ReadFile(kRule), rule);
        EXPECT_TRUE(StubPrograms::CallLines(kReload).empty()) << rule;
        // The level file is written all the same.
        EXPECT_EQ(ReadFile(kLevelFile), "info") << rule;
    }
}

// Reload exits with 1: its output is logged, nothing is thrown, and both files keep the new level.
TEST_F(LogLevelHelperTest, FailingReloadIsLoggedWithItsOutputAndKeepsNewFilter)
{
    StubPrograms::SetAnswer(kReload, "syslog-ng is not running", 1);
    WriteFile(kRule, RuleWith("level(info..emerg);"));
    SyslogCapture syslog;

    EXPECT_NO_THROW(helper_.Notify(DataWithLevel(LogLevel::Warning)));

    EXPECT_EQ(ReadFile(kRule), RuleWith("level(warning..emerg);"));
    EXPECT_EQ(ReadFile(kLevelFile), "warning");
    ASSERT_TRUE(syslog.WaitFor("Failed to apply log level, error: syslog-ng is not running"));
}

// With no rule file the exception passes out, before the reload and the level-file write are
// reached.
TEST_F(LogLevelHelperTest, MissingRuleFilePassesOutAndLeavesLevelFileAlone)
{
    EXPECT_ANY_THROW(helper_.Notify(DataWithLevel(LogLevel::Debug)));
    EXPECT_FALSE(Exists(kLevelFile));
    EXPECT_TRUE(StubPrograms::CallLines(kReload).empty());
}

// A directory at the level file's path makes its write fail. The failure is logged and swallowed,
// and the rule rewrite stays.
TEST_F(LogLevelHelperTest, UnwritableLevelFileIsLoggedAndIgnored)
{
    WriteFile(kRule, RuleWith("level(info..emerg);"));
    ASSERT_EQ(::mkdir(kLevelFile, 0755), 0);  // a folder cannot be replaced by a file
    SyslogCapture syslog;

    EXPECT_NO_THROW(helper_.Notify(DataWithLevel(LogLevel::Debug)));

    EXPECT_EQ(ReadFile(kRule), RuleWith("level(debug..emerg);"));
    ASSERT_TRUE(syslog.WaitFor("Failed to execute function with std exception ["));
    EXPECT_TRUE(syslog.WaitFor("This error will be ignored by daemon, but it may cause unexcepted error."));
}

// A symlink at the level file's path is replaced by a regular file, and the link's target keeps
// its content.
TEST_F(LogLevelHelperTest, LevelFileReplacesPlantedSymlinkInsteadOfFollowingIt)
{
    WriteFile(kRule, RuleWith("level(info..emerg);"));
    WriteFile("/etc/kest-victim", "precious\n");
    ASSERT_EQ(::symlink("/etc/kest-victim", kLevelFile), 0);

    helper_.Notify(DataWithLevel(LogLevel::Debug));

    EXPECT_EQ(ReadFile("/etc/kest-victim"), "precious\n");
    struct stat st {};
    ASSERT_EQ(::lstat(kLevelFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(kLevelFile), "debug");
}

// Only the exact content "debug" counts; "debugging" and an empty file do not. A missing file
// answers true.
TEST(IsDebugLogLevel, TrueOnlyForDebugOrUnreadableFile)
{
    EXPECT_TRUE(LogLevelHelper::IsDebugLogLevel());  // missing file
    const std::pair<const char*, bool> cases[] = {
        {"debug", true},
        {"info", false},
        {"err", false},
        {"debugging", false},
        {"", false},
    };
    for (const auto& [content, expected] : cases) {
        WriteFile(kLevelFile, content);
        EXPECT_EQ(LogLevelHelper::IsDebugLogLevel(), expected) << content;
    }
}

// With no level file, the failed read is logged and the answer is still true.
TEST(IsDebugLogLevel, UnreadableFileIsLogged)
{
    SyslogCapture syslog;
    EXPECT_TRUE(LogLevelHelper::IsDebugLogLevel());
    EXPECT_TRUE(syslog.WaitFor("Failed to get file content, error: "));
}

}  // namespace
