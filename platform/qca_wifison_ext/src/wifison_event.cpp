/*
 * Keeps the one channel to hyd's sequenced-packet event socket as a process-wide descriptor under
 * a mutex. Init connects it and deinit closes it, and both register and deregister send their text
 * request through it. A listener loops on wait_readable, a blocking poll, then on get, a
 * non-blocking receive that checks each event, until get reports a socket error.
 */
#include "qca_wifison_ext/wifison_event.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The channel's descriptor. Calls of the listener thread and of its owner may
// meet (a fetch against a close), so it is read and changed under the lock;
// the blocking wait works on a copy.
std::mutex channelMutex;
// -1 means closed; init refuses to open a second channel while this is 0 or more.
int channelFd = -1;

int CurrentFd()
{
    std::lock_guard<std::mutex> lock(channelMutex);
    return channelFd;
}

int SendRequest(const char* verb, int group)
{
    const std::string text = std::string(verb) + " " + std::to_string(group);
    std::lock_guard<std::mutex> lock(channelMutex);
    if (channelFd < 0) return -1;
    // MSG_NOSIGNAL turns a send to a hyd that has closed its end into a failed call instead of a
    // SIGPIPE.
    const ssize_t sent = ::send(channelFd, text.data(), text.size(), MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

}  // namespace

extern "C" int wifison_event_init(void)
{
    std::lock_guard<std::mutex> lock(channelMutex);
    if (channelFd >= 0) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, WIFISON_EVENT_SOCKET, sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    channelFd = fd;
    return fd;
}

extern "C" int wifison_event_register(int group) { return SendRequest("register", group); }

extern "C" int wifison_event_deregister(int group) { return SendRequest("deregister", group); }

extern "C" int wifison_event_wait_readable(void)
{
    const int fd = CurrentFd();
    if (fd < 0) {
        ::usleep(100 * 1000);
        return -1;
    }
    pollfd pfd{fd, POLLIN, 0};
    // poll also wakes on hang-up or error without POLLIN, and get then reports
    // WIFISON_EVENT_SOCKET_ERROR.
    const int ready = ::poll(&pfd, 1, -1);
    if (ready <= 0) return -1;
    return 0;
}

extern "C" int wifison_event_get(wifison_event_t* event)
{
    if (event == nullptr) return WIFISON_EVENT_NONE;
    struct {
        int32_t type;
        int32_t len;
        uint8_t data[WIFISON_EVENT_DATA_LEN + 1];  // one more, to see an oversized message
    } message{};
    std::lock_guard<std::mutex> lock(channelMutex);
    if (channelFd < 0) return WIFISON_EVENT_SOCKET_ERROR;
    // On a sequenced-packet socket one recv takes one whole message; anything past the buffer is
    // discarded with it.
    const ssize_t got = ::recv(channelFd, &message, sizeof(message), MSG_DONTWAIT);
    if (got == 0) return WIFISON_EVENT_SOCKET_ERROR;
    if (got < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? WIFISON_EVENT_NONE
                                                                          : WIFISON_EVENT_SOCKET_ERROR;
    }
    const ssize_t header = static_cast<ssize_t>(2 * sizeof(int32_t));
    // For got 10 and len 4, only 2 data bytes arrived, so the message is dropped. For len 1488 and
    // got 1496 it is accepted.
    if (got < header || message.len < 0 || message.len > WIFISON_EVENT_DATA_LEN || message.len > got - header) {
        return WIFISON_EVENT_NONE;
    }
    event->type = message.type;
    event->len = message.len;
    // Bytes past len are zeroed, so the event holds nothing from a previous one.
    std::memset(event->data, 0, sizeof(event->data));
    std::memcpy(event->data, message.data, static_cast<std::size_t>(message.len));
    return WIFISON_EVENT_OK;
}

extern "C" int wifison_event_deinit(void)
{
    std::lock_guard<std::mutex> lock(channelMutex);
    if (channelFd < 0) return -1;
    ::close(channelFd);
    channelFd = -1;
    return 0;
}
