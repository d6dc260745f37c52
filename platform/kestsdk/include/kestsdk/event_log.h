#pragma once
/*
 * The system event log: records meant for the administrator, each a category,
 * a level, a numeric event id and up to four texts; the log's viewer turns id
 * and texts into the displayed message.
 *
 * Records are appended to KEST_EVENT_LOG_PATH, one line each, written with a
 * single append so concurrent writers never mix lines:
 *
 *   <category> TAB <level> TAB 0x<id, 8 upper-case hex digits> TAB <text1> TAB <text2> TAB <text3> TAB <text4> LF
 *
 * A null text is written as "\N". In texts, "\" is written "\\", TAB "\t",
 * LF "\n" and CR "\r", so a text can never start a new field or record.
 * The folder is created (0755) when missing; the file is created 0640.
 * kestsdk/event_log_reader.hpp reads the records back.
 */
#ifdef __cplusplus
extern "C" {
#endif

#define KEST_EVENT_LOG_PATH "/var/log/kest/event.log"

/* Writes one record. Returns 0 on success, -1 when the record cannot be
 * appended (for example when KEST_EVENT_LOG_PATH is a folder). */
int KESTLogSet1(int category, int level, unsigned int eventId, const char* text1, const char* text2,
                const char* text3, const char* text4);

#ifdef __cplusplus
}
#endif
