/*
 * Implements the C task API on top of a JSON task database. Each handle holds its JSON object plus
 * std::string copies of the text fields, so the getters can return C strings. Setters change only
 * the in-memory JSON. KESTSchedTaskSave loads the whole database under the lock file, appends or
 * replaces the task, then rewrites the database. KESTSchedTaskListGet reads a snapshot under the
 * same lock and links fresh handles through `next`; the caller frees that chain with
 * KESTSchedTaskListFree.
 */
#include "kestscheduler/sched_task.h"

#include <cstdio>
#include <new>
#include <sstream>
#include <string>

#include "sched_internal.hpp"

namespace in = kest::scheduler::internal;

struct _tag_KEST_SCHED_TASK_ {
    Json::Value data;                    // the stored form
    // Sync refreshes these after every text change, so a pointer from a getter stays valid until
    // the next text setter on that task or its free.
    std::string name, app, appName, action, command;  // texts handed out by the getters
    // Only KESTSchedTaskListGet sets this; a task from KESTSchedTaskAlloc keeps it null.
    PKEST_SCHED_TASK next = nullptr;     // chain of a listing
};

namespace {

// NewTask uses these lists to give a fresh task every text key as "" and every flag as false.
const char* const kTexts[] = {"app", "app_name", "name", "action", "command"};
const char* const kFlags[] = {"can_run_app_same_time", "can_run_task_same_time", "listable", "can_edit_name",
                              "can_edit_owner",        "can_run_from_ui",        "can_delete_from_ui",
                              "can_edit_from_ui",      "enabled"};

Json::Value NewTask()
{
    // id -1 marks a task that was never saved; KESTSchedTaskSave replaces it with the database's
    // next_id.
    Json::Value t(Json::objectValue);
    t["id"] = -1;
    t["owner"] = 0;
    for (const char* key : kTexts) {
        t[key] = "";
    }
    for (const char* key : kFlags) {
        t[key] = false;
    }
    t["schedule"] = Json::Value(Json::nullValue);
    return t;
}

void Sync(PKEST_SCHED_TASK task)
{
    task->name = task->data["name"].asString();
    task->app = task->data["app"].asString();
    task->appName = task->data["app_name"].asString();
    task->action = task->data["action"].asString();
    task->command = task->data["command"].asString();
}

int SetText(PKEST_SCHED_TASK task, const char* key, const char* text)
{
    // A refused text leaves the task unchanged, including a text holding a control character.
    if (task == nullptr || text == nullptr || in::HasControl(text)) {
        return -1;
    }
    task->data[key] = text;
    Sync(task);
    return 0;
}

int SetFlag(PKEST_SCHED_TASK task, const char* key, int value)
{
    if (task == nullptr) {
        return -1;
    }
    // Any non-zero int is stored as JSON true, for example 2 becomes true.
    task->data[key] = value != 0;
    return 0;
}

bool LoadDb(Json::Value& db)
{
    std::string content;
    bool exists = false;
    if (!in::ReadFile(KEST_SCHED_TASK_DB, content, exists)) {
        return false;
    }
    // A missing database starts empty with next_id 1, so the first saved task gets id 1.
    if (!exists) {
        db = Json::Value(Json::objectValue);
        db["next_id"] = 1;
        db["tasks"] = Json::Value(Json::arrayValue);
        return true;
    }
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(content);
    // The load fails on unparsable content, a non-object root, a non-array "tasks" or a non-int
    // "next_id".
    if (!Json::parseFromStream(builder, text, &db, &errors) || !db.isObject() || !db["tasks"].isArray() ||
        !db["next_id"].isInt()) {
        return false;
    }
    return true;
}

bool SaveDb(const Json::Value& db)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    // The JSON is indented with two spaces, ends with a newline and is written with mode 0600.
    return in::WriteFileAtomically(KEST_SCHED_TASK_DB, Json::writeString(builder, db) + "\n", 0600);
}

bool IsIntIn(const Json::Value& v, int lo, int hi)
{
    // The range is inclusive: IsIntIn(v, 0, 23) accepts 0 and 23. A non-int such as 12.5 or "12"
    // fails.
    return v.isInt() && v.asInt() >= lo && v.asInt() <= hi;
}

}  // namespace

extern "C" PKEST_SCHED_TASK KESTSchedTaskAlloc(void)
{
    // The braces value-initialise the task, so next starts null. On allocation failure the result
    // is null.
    auto* task = new (std::nothrow) KEST_SCHED_TASK{};
    if (task != nullptr) {
        task->data = NewTask();
        Sync(task);
    }
    return task;
}

extern "C" void KESTSchedTaskFree(PKEST_SCHED_TASK task)
{
    delete task;
}

extern "C" int KESTSchedCTaskSetID(PKEST_SCHED_TASK task, int id)
{
    if (task == nullptr) {
        return -1;
    }
    task->data["id"] = id;
    return 0;
}

extern "C" int KESTSchedCTaskSetOwner(PKEST_SCHED_TASK task, int uid)
{
    if (task == nullptr) {
        return -1;
    }
    task->data["owner"] = uid;
    return 0;
}

extern "C" int KESTSchedCTaskSetApp(PKEST_SCHED_TASK t, const char* v) { return SetText(t, "app", v); }
extern "C" int KESTSchedCTaskSetAppName(PKEST_SCHED_TASK t, const char* v) { return SetText(t, "app_name", v); }
extern "C" int KESTSchedCTaskSetName(PKEST_SCHED_TASK t, const char* v) { return SetText(t, "name", v); }
extern "C" int KESTSchedCTaskSetAction(PKEST_SCHED_TASK t, const char* v) { return SetText(t, "action", v); }
extern "C" int KESTSchedCTaskSetCommand(PKEST_SCHED_TASK t, const char* v) { return SetText(t, "command", v); }
extern "C" int KESTSchedCTaskSetCanRunAppSameTime(PKEST_SCHED_TASK t, int v)
{
    return SetFlag(t, "can_run_app_same_time", v);
}
extern "C" int KESTSchedCTaskSetCanRunTaskSameTime(PKEST_SCHED_TASK t, int v)
{
    return SetFlag(t, "can_run_task_same_time", v);
}
extern "C" int KESTSchedCTaskSetListable(PKEST_SCHED_TASK t, int v) { return SetFlag(t, "listable", v); }
extern "C" int KESTSchedCTaskSetCanEditName(PKEST_SCHED_TASK t, int v) { return SetFlag(t, "can_edit_name", v); }
extern "C" int KESTSchedCTaskSetCanEditOwner(PKEST_SCHED_TASK t, int v) { return SetFlag(t, "can_edit_owner", v); }
extern "C" int KESTSchedCTaskSetCanRunFromUI(PKEST_SCHED_TASK t, int v) { return SetFlag(t, "can_run_from_ui", v); }
extern "C" int KESTSchedCTaskSetCanDeleteFromUI(PKEST_SCHED_TASK t, int v)
{
    return SetFlag(t, "can_delete_from_ui", v);
}
extern "C" int KESTSchedCTaskSetCanEditFromUI(PKEST_SCHED_TASK t, int v) { return SetFlag(t, "can_edit_from_ui", v); }
extern "C" int KESTSchedCTaskSetState(PKEST_SCHED_TASK t, int enabled) { return SetFlag(t, "enabled", enabled); }

// The whole "schedule" object is validated before the task is touched. Any failure leaves the
// previous schedule. date_type must be 0 or 1, hour 0-23 and min 0-59, while repeat may be any
// int.
bool KESTSchedTaskConvertFromJson_Schedule(const Json::Value& json, PKEST_SCHED_TASK task)
{
    if (task == nullptr || !json.isObject() || !json.isMember("schedule")) {
        return false;
    }
    const Json::Value& s = json["schedule"];
    if (!s.isObject() || !IsIntIn(s["date_type"], 0, 1) || !s["week_name"].isString() || !s["date"].isString() ||
        !s["repeat"].isInt() || !IsIntIn(s["hour"], 0, 23) || !IsIntIn(s["min"], 0, 59)) {
        return false;
    }
    int y = 0, m = 0, d = 0;
    char extra = 0;
    // The date must be exactly three slash-separated ints. The trailing %c catches extra text, so
    // "1/2/3x" makes four conversions and is refused. Month 0 and day 0 pass the range test.
    if (std::sscanf(s["date"].asCString(), "%d/%d/%d%c", &y, &m, &d, &extra) != 3 || m < 0 || m > 12 || d < 0 ||
        d > 31) {
        return false;
    }
    if (in::HasControl(s["week_name"].asCString())) {
        return false;
    }
    // Only the six listed keys are copied, and any other members of the input are dropped. The
    // task's "schedule" member gets an object with a nested "schedule", the same shape as `json`.
    Json::Value stored(Json::objectValue);
    stored["schedule"] = Json::Value(Json::objectValue);
    for (const char* key : {"date_type", "week_name", "date", "repeat", "hour", "min"}) {
        stored["schedule"][key] = s[key];
    }
    task->data["schedule"] = stored;
    return true;
}

Json::Value KESTSchedTaskGetSchedule(PKEST_SCHED_TASK task)
{
    return task == nullptr ? Json::Value() : task->data["schedule"];
}

extern "C" int KESTSchedTaskSave(PKEST_SCHED_TASK task)
{
    if (task == nullptr) {
        return -1;
    }
    // The lock serialises load, change and write, so two concurrent saves cannot take the same
    // next_id or overwrite each other.
    in::FileLock lock(KEST_SCHED_TASK_LOCK);
    if (!lock.Locked()) {
        return -1;
    }
    Json::Value db;
    if (!LoadDb(db)) {
        return -1;
    }
    const int id = task->data["id"].asInt();
    Json::Value& tasks = db["tasks"];
    // For an unsaved task, the handle's id is set only after the write succeeds. A failed save
    // leaves it at -1, so a retry appends again.
    if (id == -1) {
        const int newId = db["next_id"].asInt();
        Json::Value stored = task->data;
        stored["id"] = newId;
        tasks.append(stored);
        db["next_id"] = newId + 1;
        if (!SaveDb(db)) {
            return -1;
        }
        task->data["id"] = newId;
        return 0;
    }
    // A saved task replaces the stored entry with the same id whole. An id that is not in the
    // database gives -1 and nothing is written.
    for (Json::Value& stored : tasks) {
        if (stored["id"].asInt() == id) {
            stored = task->data;
            return SaveDb(db) ? 0 : -1;
        }
    }
    return -1;
}

extern "C" int KESTSchedTaskListGet(PKEST_SCHED_TASK* list, KEST_SCHED_TASK_FILTER filter, int offset, int limit)
{
    if (list == nullptr) {
        return -1;
    }
    *list = nullptr;
    Json::Value db;
    {
        // The lock covers only the read; filtering and allocation run on the copy after the lock
        // is released.
        in::FileLock lock(KEST_SCHED_TASK_LOCK);
        if (!lock.Locked() || !LoadDb(db)) {
            return -1;
        }
    }
    PKEST_SCHED_TASK head = nullptr;
    PKEST_SCHED_TASK tail = nullptr;
    int skipped = 0;
    int count = 0;
    for (const Json::Value& stored : db["tasks"]) {
        PKEST_SCHED_TASK task = KESTSchedTaskAlloc();
        if (task == nullptr) {
            // On allocation failure the chain built so far is freed and *list stays null.
            KESTSchedTaskListFree(head);
            return -1;
        }
        task->data = stored;
        Sync(task);
        // The filter runs before the offset is counted, so offset and limit apply only to tasks
        // the filter keeps.
        if (filter != nullptr && filter(task) == 0) {
            KESTSchedTaskFree(task);
            continue;
        }
        if (skipped < offset) {
            ++skipped;
            KESTSchedTaskFree(task);
            continue;
        }
        if (tail == nullptr) {
            head = task;
        } else {
            tail->next = task;
        }
        tail = task;
        ++count;
        // A limit of 0 or less means no limit. For example, 5 matching tasks with offset 1 and
        // limit 2 give the 2nd and 3rd, and count is 2.
        if (limit > 0 && count >= limit) {
            break;
        }
    }
    *list = head;
    // The number of tasks in the chain; when none match it is 0 and *list is null.
    return count;
}

extern "C" PKEST_SCHED_TASK KESTSchedTaskNext(PKEST_SCHED_TASK task)
{
    return task == nullptr ? nullptr : task->next;
}

extern "C" void KESTSchedTaskListFree(PKEST_SCHED_TASK list)
{
    // Frees every handle from the given one to the end of the chain.
    while (list != nullptr) {
        PKEST_SCHED_TASK next = list->next;
        delete list;
        list = next;
    }
}

// -1 is both the error value and the id of an unsaved task.
extern "C" int KESTSchedTaskGetID(PKEST_SCHED_TASK t) { return t == nullptr ? -1 : t->data["id"].asInt(); }
extern "C" int KESTSchedTaskGetOwner(PKEST_SCHED_TASK t) { return t == nullptr ? -1 : t->data["owner"].asInt(); }
extern "C" const char* KESTSchedTaskGetName(PKEST_SCHED_TASK t) { return t == nullptr ? nullptr : t->name.c_str(); }
extern "C" const char* KESTSchedTaskGetApp(PKEST_SCHED_TASK t) { return t == nullptr ? nullptr : t->app.c_str(); }
extern "C" const char* KESTSchedTaskGetAppName(PKEST_SCHED_TASK t)
{
    return t == nullptr ? nullptr : t->appName.c_str();
}
extern "C" const char* KESTSchedTaskGetAction(PKEST_SCHED_TASK t)
{
    return t == nullptr ? nullptr : t->action.c_str();
}
extern "C" const char* KESTSchedTaskGetCommand(PKEST_SCHED_TASK t)
{
    return t == nullptr ? nullptr : t->command.c_str();
}
extern "C" int KESTSchedTaskGetState(PKEST_SCHED_TASK t)
{
    // -1 for a null task, 1 when enabled, 0 when disabled.
    return t == nullptr ? -1 : (t->data["enabled"].asBool() ? 1 : 0);
}
