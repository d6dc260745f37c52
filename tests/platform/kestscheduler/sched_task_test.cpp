/*
 * Exercises the scheduled-task store. Tasks are filled through the KESTSchedCTaskSet setters and a
 * JSON schedule, saved to KEST_SCHED_TASK_DB, then listed back as a chain walked with
 * KESTSchedTaskNext and released with KESTSchedTaskListFree. Saving with id -1 creates a task with
 * the next id, saving with an existing id replaces that task, and saving with an unknown id fails.
 * Listing takes a filter callback and two counts. A database that does not parse makes both saving
 * and listing fail, and the file is left as it was.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kestscheduler/sched_task.h"
#include "support/files.hpp"

namespace {

// Builds the {"schedule": {...}} object that KESTSchedTaskConvertFromJson_Schedule reads, with all
// seven weekdays listed and the date in year/month/day form. With the defaults, date_type 0 and 1
// are accepted and date_type 2 is not.
Json::Value Schedule(int dateType, const char* date = "2021/1/1", int hour = 0, int min = 0)
{
    Json::Value v;
    v["schedule"]["date_type"] = dateType;
    v["schedule"]["week_name"] = "0,1,2,3,4,5,6";
    v["schedule"]["date"] = date;
    v["schedule"]["repeat"] = 0;
    v["schedule"]["hour"] = hour;
    v["schedule"]["min"] = min;
    return v;
}

// Returns the id the store assigned, or -100 when KESTSchedTaskSave fails. The id is read after
// saving because a save with id -1 fills in the new id. -100 cannot be mistaken for a real id or
// for -1.
int SaveTask(int id, const char* name, bool enabled)
{
    PKEST_SCHED_TASK task = KESTSchedTaskAlloc();
    EXPECT_EQ(KESTSchedCTaskSetID(task, id), 0);
    EXPECT_EQ(KESTSchedCTaskSetOwner(task, 0), 0);
    EXPECT_EQ(KESTSchedCTaskSetApp(task, "KEST.KPV.TQRWifi.Instance"), 0);
    EXPECT_EQ(KESTSchedCTaskSetAppName(task, "Password Rotate Scheduler"), 0);
    EXPECT_EQ(KESTSchedCTaskSetName(task, name), 0);
    EXPECT_EQ(KESTSchedCTaskSetAction(task, "Rotate"), 0);
    EXPECT_EQ(KESTSchedCTaskSetCommand(task, "/usr/kest/sbin/kestwifitool rotatePassword --id 1 --radio Band2_4GHz"),
              0);
    EXPECT_EQ(KESTSchedCTaskSetListable(task, 0), 0);
    EXPECT_EQ(KESTSchedCTaskSetState(task, enabled), 0);
    EXPECT_TRUE(KESTSchedTaskConvertFromJson_Schedule(Schedule(1, "2021/1/1", 3, 30), task));
    const int rc = KESTSchedTaskSave(task);
    const int newId = KESTSchedTaskGetID(task);
    KESTSchedTaskFree(task);
    return rc == 0 ? newId : -100;
}

// Filter for KESTSchedTaskListGet: a nonzero result keeps the task, and the null check comes
// before the strcmp.
int OnlyRotation(PKEST_SCHED_TASK task)
{
    return task != nullptr && std::strcmp(KESTSchedTaskGetApp(task), "KEST.KPV.TQRWifi.Instance") == 0;
}

TEST(SchedTask, SaveCreatesThenReplacesById)
{
    const int first = SaveTask(-1, "Password Rotate - ID: 1, Radio: Band2_4GHz", true);
    const int second = SaveTask(-1, "Password Rotate - ID: 1, Radio: SmartConnect", false);
    // On an empty database ids start at 1 and rise by one for each new task.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(SaveTask(first, "Password Rotate - ID: 1, Radio: Band2_4GHz", false), first);  // replaced, same id
    EXPECT_EQ(SaveTask(99, "unknown id", true), -100);

    PKEST_SCHED_TASK list = nullptr;
    // Counts 0 and 0 return every matching task: both come back in id order. The first shows the
    // replacing save, disabled with state 0, not the first save's enabled state.
    ASSERT_EQ(KESTSchedTaskListGet(&list, OnlyRotation, 0, 0), 2);
    EXPECT_EQ(KESTSchedTaskGetID(list), 1);
    EXPECT_STREQ(KESTSchedTaskGetName(list), "Password Rotate - ID: 1, Radio: Band2_4GHz");
    EXPECT_EQ(KESTSchedTaskGetState(list), 0);
    EXPECT_STREQ(KESTSchedTaskGetAction(list), "Rotate");
    EXPECT_EQ(KESTSchedTaskGetSchedule(list), Schedule(1, "2021/1/1", 3, 30));
    PKEST_SCHED_TASK next = KESTSchedTaskNext(list);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(KESTSchedTaskGetID(next), 2);
    EXPECT_EQ(KESTSchedTaskNext(next), nullptr);
    KESTSchedTaskListFree(list);
    // The database file is created readable and writable by its owner alone.
    EXPECT_EQ(kest::test::FileMode(KEST_SCHED_TASK_DB), 0600u);
}

TEST(SchedTask, ListFiltersSkipsAndLimits)
{
    SaveTask(-1, "a", true);
    SaveTask(-1, "b", true);
    SaveTask(-1, "c", true);
    PKEST_SCHED_TASK list = nullptr;
    // A filter that rejects every task gives a count of 0 and leaves the list pointer null, so
    // there is nothing to free.
    EXPECT_EQ(KESTSchedTaskListGet(&list, [](PKEST_SCHED_TASK) { return 0; }, 0, 0), 0);
    EXPECT_EQ(list, nullptr);
    // With three tasks a, b and c, counts 1 and 1 skip one task and return one, which gives b.
    ASSERT_EQ(KESTSchedTaskListGet(&list, nullptr, 1, 1), 1);
    EXPECT_STREQ(KESTSchedTaskGetName(list), "b");
    KESTSchedTaskListFree(list);
    // A null output pointer gets -1, which stays distinct from an empty result of 0.
    EXPECT_EQ(KESTSchedTaskListGet(nullptr, nullptr, 0, 0), -1);
}

TEST(SchedTask, ScheduleJsonIsChecked)
{
    PKEST_SCHED_TASK task = KESTSchedTaskAlloc();
    // The task first gets a valid schedule, so the check after the failures can show that none of
    // them changed it.
    EXPECT_TRUE(KESTSchedTaskConvertFromJson_Schedule(Schedule(0), task));
    Json::Value bad = Schedule(1);
    bad["schedule"]["hour"] = 24;
    EXPECT_FALSE(KESTSchedTaskConvertFromJson_Schedule(bad, task));
    bad = Schedule(2);
    EXPECT_FALSE(KESTSchedTaskConvertFromJson_Schedule(bad, task));
    // A dashed date, month 13, a schedule missing min, a JSON value that is not an object and a
    // null task are each refused.
    EXPECT_FALSE(KESTSchedTaskConvertFromJson_Schedule(Schedule(1, "2021-01-01"), task));
    EXPECT_FALSE(KESTSchedTaskConvertFromJson_Schedule(Schedule(1, "2021/13/1"), task));
    bad = Schedule(1);
    bad["schedule"].removeMember("min");
    EXPECT_FALSE(KESTSchedTaskConvertFromJson_Schedule(bad, task));
    EXPECT_FALSE(KESTSchedTaskConvertFromJson_Schedule(Json::Value("x"), task));
    EXPECT_FALSE(KESTSchedTaskConvertFromJson_Schedule(Schedule(0), nullptr));
    EXPECT_EQ(KESTSchedTaskGetSchedule(task), Schedule(0));  // failures left it unchanged
    // A command holding a newline is refused by its setter, and SetState refuses a null task, both
    // with -1.
    EXPECT_EQ(KESTSchedCTaskSetCommand(task, "/bin/true\n/bin/false"), -1);
    EXPECT_EQ(KESTSchedCTaskSetState(nullptr, 1), -1);
    KESTSchedTaskFree(task);
}

TEST(SchedTask, CorruptDatabaseFailsInsteadOfStartingOver)
{
    // Unparsable JSON is written over the database. The save must fail and the file must keep
    // those exact bytes instead of being replaced by a fresh, empty database.
    kest::test::WriteFile(KEST_SCHED_TASK_DB, "{not json");
    EXPECT_EQ(SaveTask(-1, "a", true), -100);
    EXPECT_EQ(kest::test::ReadFile(KEST_SCHED_TASK_DB), "{not json");
    PKEST_SCHED_TASK list = nullptr;
    EXPECT_EQ(KESTSchedTaskListGet(&list, nullptr, 0, 0), -1);
}

}  // namespace
