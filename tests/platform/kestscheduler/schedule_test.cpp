/*
 * Checks the cron-file backend of the system scheduler. KESTScheduleSet writes one line per
 * command into KEST_SCHEDULE_CRON_FILE and replaces any line with the same command;
 * KESTScheduleGet reads an entry back by its command and KESTScheduleRemove deletes it. Entries
 * carry a weekday bit mask, an hour range with a step, a minute and a command, and invalid entries
 * are refused before the file is even created. Percent signs are escaped in the file, and
 * concurrent setters each keep their line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kestscheduler/schedule.h"
#include "support/files.hpp"

namespace {

// Builds an entry that runs each hour from 0 to 23 with step 1 on every weekday. 127 sets the
// seven low bits, and the cron line writes that as * in the weekday field.
KEST_SCHEDULE Entry(const char* command, int minute = 0, int weekdays = 127)
{
    KEST_SCHEDULE e{};
    e.weekdays = weekdays;
    e.hourStart = 0;
    e.hourStep = 1;
    e.hourEnd = 23;
    e.minute = minute;
    std::strncpy(e.szCommand, command, sizeof e.szCommand - 1);
    return e;
}

const char* kCustomized = "/usr/kest/sbin/kestwifitool updateSchedule --mode Customized";
const char* kValidFor = "/usr/kest/sbin/kestwifitool updateSchedule --mode ValidFor";

TEST(Schedule, WritesCronLinesAndReplacesByCommand)
{
    KEST_SCHEDULE e = Entry(kCustomized);
    ASSERT_EQ(KESTScheduleSet(&e, 0), 0);
    e = Entry(kValidFor, 17);
    ASSERT_EQ(KESTScheduleSet(&e, 0), 0);
    // This entry has the same command as the previous one, so its line replaces that one. The file
    // ends with two lines, and 0x41 sets bits 0 and 6, which appear as 0,6.
    e = Entry(kValidFor, 18, 0x41);  // Sunday and Saturday
    ASSERT_EQ(KESTScheduleSet(&e, 0), 0);
    // Each line holds the minute, the hour range with its step, two * fields, the weekdays, the
    // user root and the command.
    EXPECT_EQ(kest::test::ReadFile(KEST_SCHEDULE_CRON_FILE),
              "# Periodic commands of the system scheduler; rewritten by libkestscheduler.\n"
              "0 0-23/1 * * * root /usr/kest/sbin/kestwifitool updateSchedule --mode Customized\n"
              "18 0-23/1 * * 0,6 root /usr/kest/sbin/kestwifitool updateSchedule --mode ValidFor\n");

    KEST_SCHEDULE read{};
    // Get returns 1 and fills the fields back from the line when the command has a line, and 0
    // when it has none.
    ASSERT_EQ(KESTScheduleGet(kValidFor, &read), 1);
    EXPECT_EQ(read.minute, 18);
    EXPECT_EQ(read.weekdays, 0x41);
    EXPECT_EQ(read.hourEnd, 23);
    EXPECT_STREQ(read.szCommand, kValidFor);

    EXPECT_EQ(KESTScheduleRemove(kCustomized), 0);
    EXPECT_EQ(KESTScheduleGet(kCustomized, &read), 0);
    EXPECT_EQ(KESTScheduleGet(kValidFor, &read), 1);
    EXPECT_EQ(KESTScheduleRemove(kCustomized), 0);  // absent: nothing to do
}

TEST(Schedule, PercentSignsSurviveCron)
{
    KEST_SCHEDULE e = Entry("/bin/date +%H%M");
    ASSERT_EQ(KESTScheduleSet(&e, 0), 0);
    // cron turns an unescaped % in a command into a newline, so each % is written as \%. Get and
    // Remove still match the command in its unescaped form.
    EXPECT_NE(kest::test::ReadFile(KEST_SCHEDULE_CRON_FILE).find("root /bin/date +\\%H\\%M\n"), std::string::npos);
    KEST_SCHEDULE read{};
    ASSERT_EQ(KESTScheduleGet("/bin/date +%H%M", &read), 1);
    EXPECT_EQ(KESTScheduleRemove("/bin/date +%H%M"), 0);
    EXPECT_EQ(KESTScheduleGet("/bin/date +%H%M", &read), 0);
}

TEST(Schedule, RefusesBadEntries)
{
    struct Case {
        const char* what;
        KEST_SCHEDULE entry;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change) {
        KEST_SCHEDULE e = Entry(kCustomized);
        change(e);
        cases.push_back({what, e});
    };
    // Each case breaks one rule of an otherwise valid entry. A newline in the command would begin
    // a second cron line in the file.
    add("no weekday", [](KEST_SCHEDULE& e) { e.weekdays = 0; });
    add("weekday mask too wide", [](KEST_SCHEDULE& e) { e.weekdays = 128; });
    add("minute 60", [](KEST_SCHEDULE& e) { e.minute = 60; });
    add("hour 24", [](KEST_SCHEDULE& e) { e.hourEnd = 24; });
    add("end before start", [](KEST_SCHEDULE& e) { e.hourStart = 5, e.hourEnd = 4; });
    add("step 0", [](KEST_SCHEDULE& e) { e.hourStep = 0; });
    add("reserved set", [](KEST_SCHEDULE& e) { e.reserved = 1; });
    add("empty command", [](KEST_SCHEDULE& e) { e.szCommand[0] = '\0'; });
    add("newline in command", [](KEST_SCHEDULE& e) { std::strcpy(e.szCommand, "/bin/true\n* * * * * root /bin/sh"); });
    // Fills the whole array with 'a', so szCommand holds no terminating NUL.
    add("unterminated command", [](KEST_SCHEDULE& e) { std::memset(e.szCommand, 'a', sizeof e.szCommand); });
    for (const Case& c : cases) {
        EXPECT_EQ(KESTScheduleSet(&c.entry, 0), -1) << c.what;
    }
    EXPECT_EQ(KESTScheduleSet(nullptr, 0), -1);
    // Every entry was refused, so the cron file was never created.
    EXPECT_FALSE(kest::test::Exists(KEST_SCHEDULE_CRON_FILE));
    // Removing an empty command is an error, while removing an absent one returns 0.
    EXPECT_EQ(KESTScheduleRemove(""), -1);
}

TEST(Schedule, ConcurrentWritersLoseNoEntry)
{
    std::vector<std::thread> threads;
    // Eight threads each set a distinct command at minute t at the same time. A lost update
    // between writers would drop a line, and the loop below looks for every one.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            const std::string command = "/bin/true " + std::to_string(t);
            KEST_SCHEDULE e = Entry(command.c_str(), t);
            EXPECT_EQ(KESTScheduleSet(&e, 0), 0);
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int t = 0; t < 8; ++t) {
        KEST_SCHEDULE read{};
        EXPECT_EQ(KESTScheduleGet(("/bin/true " + std::to_string(t)).c_str(), &read), 1) << t;
    }
}

}  // namespace
