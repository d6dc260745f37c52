#pragma once
/*
 * hyd's topology events (Wi-Fi SON events) for one listener per process.
 *
 * hyd serves its events on the local sequenced-packet socket
 * WIFISON_EVENT_SOCKET; the library is its client. Messages on the socket:
 *   to hyd:   the text "register N" or "deregister N" (N the event group, a
 *             decimal number; no terminating NUL);
 *   from hyd: one event per message: type and len as 32-bit integers in host
 *             byte order, then len bytes of data (at most WIFISON_EVENT_DATA_LEN).
 * hyd closing its end is a socket failure for the listener.
 *
 * Results: see each call. The channel is one per process: a second init
 * while it is open fails.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIFISON_EVENT_SOCKET "/var/run/hyd_wifison_event.sock"
#define WIFISON_EVENT_DATA_LEN 1488

/* Event types. */
#define WIFISON_EVENT_RE_JOIN 0
#define WIFISON_EVENT_RE_LEAVE 1
#define WIFISON_EVENT_DATA 2
#define WIFISON_EVENT_HYD_RESTART 3

/* Results of wifison_event_get. */
#define WIFISON_EVENT_OK 0
#define WIFISON_EVENT_NONE 1          /* nothing usable was read; wait again */
#define WIFISON_EVENT_SOCKET_ERROR 2  /* the channel is broken; close it */

typedef struct wifison_event {
    int32_t type;
    int32_t len; /* valid bytes of data */
    uint8_t data[WIFISON_EVENT_DATA_LEN];
} wifison_event_t;

/* Connects to hyd's event socket; the descriptor, or -1 (no hyd, or the
 * channel is already open). */
int wifison_event_init(void);
/* Asks hyd for the events of a group; 0, or -1 when the channel is closed or
 * the request cannot be sent. */
int wifison_event_register(int group);
int wifison_event_deregister(int group);
/* Blocks until an event can be fetched or the channel broke: 0 then. A
 * negative result means nothing to read (interrupted, or the channel is
 * closed: the call then pauses 100 ms before it returns). A cancellation
 * point. */
int wifison_event_wait_readable(void);
/* Fetches one message into `event` without blocking: WIFISON_EVENT_OK, or
 * WIFISON_EVENT_NONE (nothing there, a null argument, or a malformed message,
 * which is dropped: shorter than 8 bytes, or a len below 0, above
 * WIFISON_EVENT_DATA_LEN or beyond the bytes received), or
 * WIFISON_EVENT_SOCKET_ERROR (hyd closed its end, the socket failed, or the
 * channel is closed). */
int wifison_event_get(wifison_event_t* event);
/* Closes the channel; 0, or -1 when it was not open. */
int wifison_event_deinit(void);

#ifdef __cplusplus
}
#endif
