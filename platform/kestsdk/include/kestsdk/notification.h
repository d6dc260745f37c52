#pragma once
/*
 * Administrator notifications and mail.
 *
 * Both are handed to the system's notification service through spool
 * folders; each message is one JSON file, written atomically with mode 0600
 * (messages may carry a new password) in a folder of mode 0700:
 *   KEST_NOTIFY_SPOOL_DIR/<n>.json  {"tag": <tag>, "values": {<key>: <value>, ...}}
 *   KEST_MAIL_SPOOL_DIR/<n>.json    {"tag": <tag>, "to": <address>, "values": {...}}
 * <n> is a name unique within the folder that sorts in sending order
 * (nanoseconds since the epoch, process id and a counter). The values are the
 * hash's keys and values (for example "%SSID%" and "%NEW_PASSWORD%"); the
 * service fills them into the message template of the tag.
 * kestsdk/notification_reader.hpp reads the messages back.
 */
#include "kestcore/sz_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_NOTIFY_SPOOL_DIR "/var/spool/kest/notify"
#define KEST_MAIL_SPOOL_DIR "/var/spool/kest/mail"

/* Queues a notification. 0 on success; -1 when the tag is not made of
 * letters, digits, "_", "-" and ".", the hash is null, or the file cannot be
 * written. */
int KESTSysNotifySendNotifiction(const char* tag, PKLIBCSZHASH hash);
/* Queues a mail of the tag's message to one address. `flags` is reserved
 * (pass 0). 0 on success; -1 for a bad tag, a null hash, an address that is
 * empty, holds a control character or a blank, or has no "@", or a file that
 * cannot be written. */
int KESTMailSendMessage(const char* tag, PKLIBCSZHASH hash, const char* address, int flags);

#ifdef __cplusplus
}
#endif
