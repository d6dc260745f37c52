#pragma once
/*
 * Periodic commands, run by cron.
 *
 * Every entry is one line of KEST_SCHEDULE_CRON_FILE (a cron.d file):
 *   <minute> <first hour>-<last hour>/<hour step> * * <weekdays> root <command>
 * <weekdays> is "*" for all seven days, else the days of the mask joined by
 * "," (bit 0 Sunday ... bit 6 Saturday). A "%" of the command is written
 * "\%" (cron would otherwise cut the command there). The command text
 * identifies the entry: setting a command again replaces its line. The file
 * is rewritten atomically (mode 0644) under a lock, so concurrent writers do
 * not lose entries.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_SCHEDULE_CRON_FILE "/etc/cron.d/kestschedule"
#define KEST_SCHEDULE_LOCK_FILE "/run/lock/kestschedule.lock"
#define KEST_SCHEDULE_COMMAND_SIZE 1024

typedef struct _tag_KEST_SCHEDULE_ {
    int32_t weekdays;   /* bit mask, bit 0 Sunday .. bit 6 Saturday; 1..127 */
    int32_t hourStart;  /* first hour of the day, 0..23 */
    int32_t hourStep;   /* hours between runs, 1..23 */
    int32_t hourEnd;    /* last hour, hourStart..23 */
    int32_t minute;     /* minute of each run, 0..59 */
    int32_t reserved;   /* must be 0 */
    char szCommand[KEST_SCHEDULE_COMMAND_SIZE]; /* NUL-terminated */
} KEST_SCHEDULE;

/* Adds or replaces the entry of the command. `flags` is reserved (pass 0).
 * Returns 0 on success, -1 for a null entry, a value out of range, an empty
 * or unterminated command, a command with a control character, or a file that
 * cannot be written. */
int KESTScheduleSet(const KEST_SCHEDULE* entry, int flags);
/* Removes the entry of the command. 0 when removed or absent, -1 for a null
 * or empty command or a file that cannot be written. */
int KESTScheduleRemove(const char* command);
/* Reads the entry of the command into `entry`: 1 when found, 0 when absent,
 * -1 for a null argument or an unreadable file. */
int KESTScheduleGet(const char* command, KEST_SCHEDULE* entry);

#ifdef __cplusplus
}
#endif
