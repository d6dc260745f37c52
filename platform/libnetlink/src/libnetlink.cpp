/*
 * Wraps one NETLINK_ROUTE socket in an rtnl_handle. rtnl_open binds it and learns the port id the
 * kernel gave it, and each request takes the next value of the handle's sequence counter. The
 * readers then use this pair to pick their replies out of whatever else arrives. Dumps are two
 * calls, rtnl_dump_request and then rtnl_dump_filter_nc, while rtnl_talk sends a request and waits
 * in a single call. The attribute helpers build a request in a caller's buffer and parse_rtattr
 * indexes the attributes of a received one.
 */
#include "libnetlink/libnetlink.h"

#include <errno.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One buffer of this size holds a whole datagram; a larger one is reported as EMSGSIZE rather than
// read in part.
constexpr std::size_t kReceiveBufferSize = 32768;

// Reads one datagram from the kernel into buffer; skips datagrams of other
// senders. Returns its length, or -1 with errno.
ssize_t ReceiveFromKernel(int fd, std::vector<char>& buffer)
{
    for (;;) {
        sockaddr_nl sender{};
        iovec vector{buffer.data(), buffer.size()};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof(sender);
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        // EINTR retries the read; messages from any sender other than the kernel (port id 0) are
        // dropped and the read is repeated.
        const ssize_t received = recvmsg(fd, &header, 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (received == 0) {
            errno = ENODATA;
            return -1;
        }
        // recvmsg with no flags sets MSG_TRUNC when the datagram was longer than the buffer, so
        // its tail is already lost.
        if (header.msg_flags & MSG_TRUNC) {
            errno = EMSGSIZE;
            return -1;
        }
        if (sender.nl_pid != 0) {
            continue;
        }
        return received;
    }
}

}  // namespace

extern "C" {

int rtnl_open(struct rtnl_handle* rth, unsigned int subscriptions)
{
    if (rth == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Zeroing leaves nl_pid 0 in local, so bind lets the kernel choose the port id; getsockname
    // then reads it back for reply matching.
    std::memset(rth, 0, sizeof(*rth));
    rth->proto = NETLINK_ROUTE;
    rth->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (rth->fd < 0) {
        return -1;
    }
    rth->local.nl_family = AF_NETLINK;
    rth->local.nl_groups = subscriptions;
    socklen_t length = sizeof(rth->local);
    if (bind(rth->fd, reinterpret_cast<sockaddr*>(&rth->local), sizeof(rth->local)) != 0 ||
        getsockname(rth->fd, reinterpret_cast<sockaddr*>(&rth->local), &length) != 0 ||
        length != sizeof(rth->local)) {
        const int error = errno;
        close(rth->fd);
        rth->fd = -1;
        errno = error;
        return -1;
    }
    // Sequence numbers start from the current time in seconds and go up by one per request.
    rth->seq = static_cast<uint32_t>(time(nullptr));
    return 0;
}

void rtnl_close(struct rtnl_handle* rth)
{
    if (rth != nullptr && rth->fd >= 0) {
        close(rth->fd);
        rth->fd = -1;
    }
}

int rtnl_dump_request(struct rtnl_handle* rth, int type, void* req, int len)
{
    if (rth == nullptr || rth->fd < 0 || len < 0 || (len > 0 && req == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // The buffer is rounded up to alignment and zero-filled. For len 1 this is 20 bytes, while
    // nlmsg_len is 17 and only those 17 bytes are sent.
    std::vector<char> message(NLMSG_SPACE(static_cast<std::size_t>(len)), 0);
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_len = NLMSG_LENGTH(static_cast<std::size_t>(len));
    header->nlmsg_type = static_cast<uint16_t>(type);
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_pid = 0;
    // The number is also kept in dump, so rtnl_dump_filter_nc accepts replies only for the most
    // recent dump request.
    header->nlmsg_seq = rth->dump = ++rth->seq;
    if (len > 0) {
        std::memcpy(NLMSG_DATA(header), req, static_cast<std::size_t>(len));
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = sendto(rth->fd, message.data(), header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                                sizeof(kernel));
    return sent == static_cast<ssize_t>(header->nlmsg_len) ? 0 : -1;
}

int rtnl_dump_filter_nc(struct rtnl_handle* rth, rtnl_filter_t filter, void* arg, uint16_t /*nc_flags*/)
{
    if (rth == nullptr || rth->fd < 0 || filter == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char> buffer(kReceiveBufferSize);
    for (;;) {
        const ssize_t received = ReceiveFromKernel(rth->fd, buffer);
        if (received < 0) {
            return -1;
        }
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            // Messages of another request or port are skipped without ending the read, so stale
            // replies left on the socket do no harm.
            if (header->nlmsg_pid != rth->local.nl_pid || header->nlmsg_seq != rth->dump) {
                continue;
            }
            // A dump the kernel flags as interrupted (its data changed mid-dump) ends the whole
            // read with EIO, even when earlier parts were already passed to the filter.
            if (header->nlmsg_flags & NLM_F_DUMP_INTR) {
                errno = EIO;
                return -1;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                return 0;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // Inside a dump, even an error message carrying code 0, or one too short to hold
                // nlmsgerr, counts as failure.
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)) || error->error == 0) {
                    errno = EIO;
                } else {
                    errno = -error->error;
                }
                return -1;
            }
            const int rc = filter(header, arg);
            if (rc < 0) {
                return rc;
            }
        }
    }
}

int rtnl_talk(struct rtnl_handle* rth, struct nlmsghdr* n, struct nlmsghdr** answer)
{
    if (rth == nullptr || rth->fd < 0 || n == nullptr || n->nlmsg_len < NLMSG_HDRLEN) {
        errno = EINVAL;
        return -1;
    }
    // Every call uses a fresh sequence number and asks for an acknowledgement. The first matching
    // message ends the wait, and any later message for the same request is skipped by later calls
    // because its number no longer matches.
    n->nlmsg_seq = ++rth->seq;
    n->nlmsg_pid = 0;
    n->nlmsg_flags |= NLM_F_ACK;
    if (answer != nullptr) {
        *answer = nullptr;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(rth->fd, n, n->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) !=
        static_cast<ssize_t>(n->nlmsg_len)) {
        return -1;
    }
    std::vector<char> buffer(kReceiveBufferSize);
    for (;;) {
        const ssize_t received = ReceiveFromKernel(rth->fd, buffer);
        if (received < 0) {
            return -1;
        }
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_pid != rth->local.nl_pid || header->nlmsg_seq != n->nlmsg_seq) {
                continue;
            }
            // The copy is made before the type is checked, so an error reply is handed back too.
            // If malloc fails, *answer stays null and the result is not changed.
            if (answer != nullptr) {
                *answer = static_cast<nlmsghdr*>(std::malloc(header->nlmsg_len));
                if (*answer != nullptr) {
                    std::memcpy(*answer, header, header->nlmsg_len);
                }
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    errno = EIO;
                    return -1;
                }
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                if (error->error == 0) {
                    return 0;
                }
                errno = -error->error;
                return -1;
            }
            // A matching message that is not an error (a reply to a get) counts as success.
            return 0;
        }
    }
}

int addattr_l(struct nlmsghdr* n, int maxlen, int type, const void* data, int alen)
{
    if (n == nullptr || alen < 0 || (alen > 0 && data == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    const unsigned int length = RTA_LENGTH(static_cast<unsigned int>(alen));
    // For nlmsg_len 17 and a 4-byte value, RTA_LENGTH is 8 and the attribute starts at offset 20.
    // nlmsg_len then becomes 28, so maxlen must be at least 28.
    if (NLMSG_ALIGN(n->nlmsg_len) + RTA_ALIGN(length) > static_cast<unsigned int>(maxlen)) {
        errno = ENOSPC;
        return -1;
    }
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(n) + NLMSG_ALIGN(n->nlmsg_len));
    attribute->rta_type = static_cast<unsigned short>(type);
    attribute->rta_len = static_cast<unsigned short>(length);
    if (alen > 0) {
        std::memcpy(RTA_DATA(attribute), data, static_cast<std::size_t>(alen));
    }
    n->nlmsg_len = NLMSG_ALIGN(n->nlmsg_len) + RTA_ALIGN(length);
    return 0;
}

int addattr32(struct nlmsghdr* n, int maxlen, int type, uint32_t data)
{
    // The value is passed in host byte order, as the kernel expects for 32-bit netlink attributes.
    return addattr_l(n, maxlen, type, &data, sizeof(data));
}

int parse_rtattr(struct rtattr* tb[], int max, struct rtattr* rta, int len)
{
    // tb must have room for max + 1 entries; a type that is missing stays null.
    std::memset(tb, 0, sizeof(struct rtattr*) * static_cast<std::size_t>(max + 1));
    for (; RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
        const unsigned short type = rta->rta_type;
        if (type <= max) {
            tb[type] = rta;
        }
    }
    return 0;
}

}  // extern "C"
