#pragma once
/*
 * Requests and dumps over a routing-netlink socket, with the calls of
 * iproute2's libnetlink.
 *
 * Results: 0 (or a count where said) on success; -1 with errno set on
 * failure. Replies are taken only from the kernel (port id 0) and only for
 * the request just sent (matching sequence number and our port id); anything
 * else on the socket is skipped.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct rtnl_handle {
    int fd;
    struct sockaddr_nl local;
    struct sockaddr_nl peer;
    uint32_t seq;
    uint32_t dump;
    int proto;
};

/* Called for each message of a dump; a negative result ends the dump with it. */
typedef int (*rtnl_filter_t)(struct nlmsghdr* n, void* arg);

/* Opens a NETLINK_ROUTE socket joined to the given RTMGRP_* groups (0: none). */
int rtnl_open(struct rtnl_handle* rth, unsigned int subscriptions);
void rtnl_close(struct rtnl_handle* rth);

/* Sends a dump request of message type `type` with len bytes of payload. */
int rtnl_dump_request(struct rtnl_handle* rth, int type, void* req, int len);

/*
 * Reads the answer to the last dump request until its end, calling filter for
 * every message. nc_flags is accepted and not used. -1 with errno EIO when the
 * kernel reports the dump incomplete or an error, or the filter's own negative
 * result.
 */
int rtnl_dump_filter_nc(struct rtnl_handle* rth, rtnl_filter_t filter, void* arg, uint16_t nc_flags);

/*
 * Sends n (its sequence number and port id are set here, an acknowledgement
 * asked for) and waits for the kernel's answer. 0 on an acknowledgement; -1
 * with errno set to the kernel's error otherwise. When answer is not null, a
 * copy of the reply is stored there (malloc'd; the caller frees it).
 */
int rtnl_talk(struct rtnl_handle* rth, struct nlmsghdr* n, struct nlmsghdr** answer);

/* Append an attribute to n; -1 when it would pass maxlen bytes. */
int addattr32(struct nlmsghdr* n, int maxlen, int type, uint32_t data);
int addattr_l(struct nlmsghdr* n, int maxlen, int type, const void* data, int alen);

/*
 * Fills tb[0..max] with the attributes of [rta, rta + len) by type (a later
 * one of a type replaces an earlier one; types above max are passed over).
 * Always 0.
 */
int parse_rtattr(struct rtattr* tb[], int max, struct rtattr* rta, int len);

#ifdef __cplusplus
}
#endif
