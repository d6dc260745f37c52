#pragma once
/*
 * Scheduler tasks: named commands that the system scheduler runs at the
 * times of their schedule.
 *
 * Tasks live in KEST_SCHED_TASK_DB, a JSON file
 *   {"next_id": <n>, "tasks": [ {<task>}, ... ]}
 * with every attribute below under its own key ("id", "owner", "app",
 * "app_name", "name", "action", "command", "can_run_app_same_time",
 * "can_run_task_same_time", "listable", "can_edit_name", "can_edit_owner",
 * "can_run_from_ui", "can_delete_from_ui", "can_edit_from_ui", "enabled",
 * "schedule"), rewritten atomically (mode 0600) under a lock.
 *
 * Saving a task whose id is -1 creates a new task and gives it the next free
 * id (from 1); saving a task with an id replaces the stored task of that id,
 * and fails when there is none.
 *
 * A schedule is given as JSON {"schedule": {"date_type": 0|1, "week_name":
 * "<days>", "date": "<y>/<m>/<d>", "repeat": <int>, "hour": 0..23,
 * "min": 0..59}}; date_type 1 runs once at the date, 0 weekly on the days of
 * week_name (comma-separated 0..6, Sunday 0).
 */
#ifdef __cplusplus
#include <json/json.h>

extern "C" {
#endif

#define KEST_SCHED_TASK_DB "/usr/kest/etc/scheduler/tasks.json"
#define KEST_SCHED_TASK_LOCK "/run/lock/kestscheduler.lock"

typedef struct _tag_KEST_SCHED_TASK_ KEST_SCHED_TASK, *PKEST_SCHED_TASK;
/* Answers non-zero for the tasks to list; may be given null. */
typedef int (*KEST_SCHED_TASK_FILTER)(PKEST_SCHED_TASK task);

/* A new task: id -1, every text empty, every flag false, no schedule. */
PKEST_SCHED_TASK KESTSchedTaskAlloc(void);
void KESTSchedTaskFree(PKEST_SCHED_TASK task);

/* Setters: 0 on success, -1 for a null task or a null text, or a text with a
 * control character. */
int KESTSchedCTaskSetID(PKEST_SCHED_TASK task, int id);
int KESTSchedCTaskSetOwner(PKEST_SCHED_TASK task, int uid);
int KESTSchedCTaskSetApp(PKEST_SCHED_TASK task, const char* app);
int KESTSchedCTaskSetAppName(PKEST_SCHED_TASK task, const char* appName);
int KESTSchedCTaskSetName(PKEST_SCHED_TASK task, const char* name);
int KESTSchedCTaskSetAction(PKEST_SCHED_TASK task, const char* action);
int KESTSchedCTaskSetCommand(PKEST_SCHED_TASK task, const char* command);
int KESTSchedCTaskSetCanRunAppSameTime(PKEST_SCHED_TASK task, int allowed);
int KESTSchedCTaskSetCanRunTaskSameTime(PKEST_SCHED_TASK task, int allowed);
int KESTSchedCTaskSetListable(PKEST_SCHED_TASK task, int listable);
int KESTSchedCTaskSetCanEditName(PKEST_SCHED_TASK task, int allowed);
int KESTSchedCTaskSetCanEditOwner(PKEST_SCHED_TASK task, int allowed);
int KESTSchedCTaskSetCanRunFromUI(PKEST_SCHED_TASK task, int allowed);
int KESTSchedCTaskSetCanDeleteFromUI(PKEST_SCHED_TASK task, int allowed);
int KESTSchedCTaskSetCanEditFromUI(PKEST_SCHED_TASK task, int allowed);
/* Non-zero: the task runs at its times. */
int KESTSchedCTaskSetState(PKEST_SCHED_TASK task, int enabled);

/* Saves the task (see above). 0 on success, -1 on failure. A new task's id
 * is set in `task`. */
int KESTSchedTaskSave(PKEST_SCHED_TASK task);

/* Reads the stored tasks that `filter` accepts (all when it is null) into a
 * chain walked with KESTSchedTaskNext, skipping `offset` of them and taking
 * at most `limit` (0: no limit). Returns the number of tasks in the chain
 * (*list is null when 0) or -1 on failure. */
int KESTSchedTaskListGet(PKEST_SCHED_TASK* list, KEST_SCHED_TASK_FILTER filter, int offset, int limit);
PKEST_SCHED_TASK KESTSchedTaskNext(PKEST_SCHED_TASK task);
void KESTSchedTaskListFree(PKEST_SCHED_TASK list);

/* Getters; texts are valid while the task lives; a null task gives -1 / null. */
int KESTSchedTaskGetID(PKEST_SCHED_TASK task);
int KESTSchedTaskGetOwner(PKEST_SCHED_TASK task);
const char* KESTSchedTaskGetName(PKEST_SCHED_TASK task);
const char* KESTSchedTaskGetApp(PKEST_SCHED_TASK task);
const char* KESTSchedTaskGetAppName(PKEST_SCHED_TASK task);
const char* KESTSchedTaskGetAction(PKEST_SCHED_TASK task);
const char* KESTSchedTaskGetCommand(PKEST_SCHED_TASK task);
int KESTSchedTaskGetState(PKEST_SCHED_TASK task);

#ifdef __cplusplus
}

/* Sets the task's schedule from the JSON form above; true on success, false
 * (task unchanged) for a null task or a document of another shape or with
 * values out of range. */
bool KESTSchedTaskConvertFromJson_Schedule(const Json::Value& json, PKEST_SCHED_TASK task);
/* The task's stored schedule JSON (null value when it has none). */
Json::Value KESTSchedTaskGetSchedule(PKEST_SCHED_TASK task);
#endif
