#pragma once
// The receive frame shared by the probe listener and the response receiver:
// one UDP socket and one IO thread that waits in epoll on the socket and on
// the read end of a pipe, reads one datagram per wake-up, parses it and hands
// the packet with its sender's address to every registered callback. Closing
// the pipe's write end (after the stop flag is set) ends the thread.
//
// The owner supplies what differs: how the socket is opened and bound, how a
// datagram becomes a packet, and the texts naming it in log lines and
// exception locations.
//
// A datagram or socket error never ends the thread: a malformed datagram is
// dropped with an info line, a receive or socket error is logged and the loop
// goes on, an interrupted wait is retried. Should the thread end for another
// reason, the next stop joins it and releases socket and pipe, and the next
// start after that (or a start that finds the thread gone) starts afresh, so a
// port is never left bound by a dead loop.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/scan_header.hpp"
#include "kestmesh/utils/epoll_wrapper.hpp"
#include "kestmesh/utils/mutex.hpp"
#include "kestmesh/utils/pipe_wrapper.hpp"
#include "kestmesh/utils/socket_wrapper.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK::ScanWired {

template <typename Packet>
class ScanReceiveLoop {
public:
    using Callback = std::function<void(const Packet&, const sockaddr_storage&)>;
    using SocketFactory = std::function<std::shared_ptr<SocketWrapper>()>;
    using Parser = std::function<Packet(const std::vector<uint8_t>&)>;

    struct Texts {
        const char* source;       // our source path, for log lines and exception locations
        const char* dropFormat;   // info line of a dropped datagram, "%s:%d ... %s"
        bool logThreadEnd;        // "socket IO thread terminated" at every end of the thread
    };

    ScanReceiveLoop(Texts texts, SocketFactory socketFactory, Parser parser)
        : texts(texts), socketFactory(std::move(socketFactory)), parser(std::move(parser))
    {
    }

    ~ScanReceiveLoop()
    {
        try {
            Stop();
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Unhandled exception in destructor: %s", texts.source, __LINE__, e.what());
        } catch (...) {
            syslog(LOG_ERR, "%s:%d Unhandled and unknown exception in destructor", texts.source, __LINE__);
        }
    }

    ScanReceiveLoop(const ScanReceiveLoop&) = delete;
    ScanReceiveLoop& operator=(const ScanReceiveLoop&) = delete;

    // Caller serialises Start, Stop and the destructor (the owner's call mutex).
    void Start()
    {
        if (listening && !threadEnded.load()) {
            return;
        }
        if (listening) {
            // The thread ended by itself: join it and start afresh.
            Stop();
        }
        bool started = false;
        std::exception_ptr failure;
        const bool ran = RunWithLock(stateMutex, [&] {
            try {
                pipe = std::make_shared<PipeWrapper>(O_CLOEXEC);
                socket = socketFactory();
                threadEnded = false;
                const int result = Utils::CreatePThread(&thread, &LoopTask, this, false, kStackSize);
                if (result != 0) {
                    throw Exception::RuntimeException(Location(__func__, __LINE__), "Fail to start listening thread");
                }
                stopRequested = false;
                started = true;
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (!started) {
            // Nothing stays held from a failed start: the next one binds anew.
            socket.reset();
            pipe.reset();
            if (failure) std::rethrow_exception(failure);
        }
        if (!ran) {
            throw Exception::RuntimeException(Location(__func__, __LINE__), "Fail to start socket IO thread");
        }
        listening = true;
    }

    void Stop()
    {
        if (!listening) {
            return;
        }
        const bool ran = RunWithLock(stateMutex, [&] {
            stopRequested = true;
            pipe->CloseWriteFd();
        });
        if (!ran) {
            throw Exception::RuntimeException(Location(__func__, __LINE__), "Fail to stop socket IO thread");
        }
        const int result = pthread_join(thread, nullptr);
        if (result != 0) {
            throw Exception::RuntimeException(Location(__func__, __LINE__),
                                              "Fail to join socket IO thread, ret: [" + std::to_string(result) + "]");
        }
        listening = false;
        // Already released by a thread that ended normally; released here when
        // it ended on an error.
        socket.reset();
        pipe.reset();
    }

    int AddCallback(const Callback& callback)
    {
        int id = -1;
        bool inserted = false;
        RunWithLock(stateMutex, [&] {
            if (callbacks.emplace(nextId, callback).second) {
                id = nextId++;
                inserted = true;
            }
        });
        if (!inserted) {
            throw Exception::RuntimeException(Location(__func__, __LINE__), "Fail to insert callback");
        }
        return id;
    }

    void DelCallback(int id)
    {
        bool found = false;
        const bool ran = RunWithLock(stateMutex, [&] { found = callbacks.erase(id) == 1; });
        if (!ran) {
            throw Exception::RuntimeException(Location(__func__, __LINE__),
                                              "Fail to delete callback [" + std::to_string(id) + "]");
        }
        if (!found) {
            throw Exception::InvalidArgumentException(Location(__func__, __LINE__),
                                                      "callback with id [" + std::to_string(id) + "] does not exist");
        }
    }

    unsigned short GetListeningPort() const
    {
        const auto held = socket;
        if (!held) {
            throw Exception::LogicException(Location(__func__, __LINE__), "No socket opened");
        }
        sockaddr_in6 address{};
        socklen_t length = sizeof(address);
        if (getsockname(held->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw Exception::RuntimeException(Location(__func__, __LINE__),
                                              "Fail to getsockname, errno: [" + std::to_string(errno) + "]");
        }
        if (length != sizeof(address)) {
            throw Exception::RuntimeException(Location(__func__, __LINE__), "Address info truncated");
        }
        return ntohs(address.sin6_port);
    }

    bool IsListening() const { return listening; }

private:
    static constexpr unsigned int kStackSize = 128 * 1024;

    Exception::ExceptionLocation Location(const char* function, int line) const
    {
        return Exception::ExceptionLocation(texts.source, function, line);
    }

    static void* LoopTask(void* self)
    {
        auto* loop = static_cast<ScanReceiveLoop*>(self);
        try {
            loop->ReceiveLoop();
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Unhandled exception occured, terminating socket IO thread: %s", loop->texts.source,
                   __LINE__, e.what());
        } catch (...) {
            syslog(LOG_ERR, "%s:%d Unhandled and unknown exception occured, terminating socket IO thread",
                   loop->texts.source, __LINE__);
        }
        if (loop->texts.logThreadEnd) {
            syslog(LOG_INFO, "%s:%d socket IO thread terminated", loop->texts.source, __LINE__);
        }
        loop->threadEnded = true;
        return nullptr;
    }

    void ReceiveLoop()
    {
        EpollWrapper epoll(EPOLL_CLOEXEC);
        const int socketFd = socket->fd;
        const int pipeFd = pipe->GetReadFd();
        epoll_event socketEvent{};
        socketEvent.events = EPOLLIN;
        socketEvent.data.fd = socketFd;
        epoll.AddFd(socketFd, socketEvent);
        epoll_event pipeEvent{};
        pipeEvent.events = 0;
        pipeEvent.data.fd = pipeFd;
        epoll.AddFd(pipeFd, pipeEvent);

        for (;;) {
            epoll_event events[2];
            const int count = epoll_wait(epoll.GetEpollFd(), events, 2, -1);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw Exception::RuntimeException(Location(__func__, __LINE__),
                                                  "epoll_pwait failed, errno: [" + std::to_string(errno) + "]");
            }
            bool readable = false;
            bool pipeClosed = false;
            for (int i = 0; i < count; ++i) {
                if (events[i].data.fd == socketFd) {
                    readable = CheckSocketEvent(socketFd, events[i].events);
                } else if (events[i].data.fd == pipeFd) {
                    pipeClosed = true;
                } else {
                    syslog(LOG_WARNING, "%s:%d Unknown fd [%d] returned by epoll_wait, ignored", texts.source,
                           __LINE__, events[i].data.fd);
                }
            }
            if (readable) {
                HandleDatagram(socketFd);
            }
            if (pipeClosed) {
                bool stop = false;
                if (!RunWithLock(stateMutex, [&] { stop = stopRequested; })) {
                    throw Exception::RuntimeException(Location(__func__, __LINE__),
                                                      "Fail to check if thread need to stop");
                }
                if (!stop) {
                    throw Exception::RuntimeException(Location(__func__, __LINE__),
                                                      "pipe fd closed, but thread close predicate not set");
                }
                break;
            }
        }
        epoll.DelFd(socketFd);
        epoll.DelFd(pipeFd);
        pipe.reset();
        socket.reset();
    }

    // Whether a datagram waits. A pending socket error (an ICMP error of an
    // earlier send, say) is read off and logged; it ends nothing.
    bool CheckSocketEvent(int fd, uint32_t events)
    {
        if (events & EPOLLERR) {
            int error = 0;
            socklen_t length = sizeof(error);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            syslog(LOG_WARNING, "%s:%d Error event on socket, errno: [%d]", texts.source, __LINE__, error);
        }
        return (events & EPOLLIN) != 0;
    }

    void HandleDatagram(int fd)
    {
        std::map<int, Callback> snapshot;
        if (!RunWithLock(stateMutex, [&] { snapshot = callbacks; })) {
            syslog(LOG_ERR, "%s:%d Fail to copy callbacks", texts.source, __LINE__);
            return;
        }
        auto bytes = std::make_shared<std::vector<uint8_t>>(SCAN_DATAGRAM_MAX_SIZE);
        sockaddr_storage source{};
        socklen_t sourceLength = sizeof(source);
        const ssize_t length = recvfrom(fd, bytes->data(), bytes->size(), MSG_TRUNC | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (length < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                syslog(LOG_WARNING, "%s:%d Fail to receive packet, errno: [%d]", texts.source, __LINE__, errno);
            }
            return;
        }
        try {
            if (static_cast<std::size_t>(length) > SCAN_DATAGRAM_MAX_SIZE) {
                throw Exception::MalformedPacketException(
                    Location(__func__, __LINE__), "Received packet size [" + std::to_string(length) +
                                                      "] larger than buffer limit [" +
                                                      std::to_string(SCAN_DATAGRAM_MAX_SIZE) + "]");
            }
            bytes->resize(static_cast<std::size_t>(length));
            const Packet packet = parser(*bytes);
            for (const auto& [id, callback] : snapshot) {
                InvokeCallback(id, callback, packet, source);
            }
        } catch (const Exception::MalformedPacketException& e) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            syslog(LOG_INFO, texts.dropFormat, texts.source, __LINE__, e.what());
#pragma GCC diagnostic pop
        }
    }

    void InvokeCallback(int id, const Callback& callback, const Packet& packet, const sockaddr_storage& source) const
    {
        try {
            callback(packet, source);
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Exception thrown in callback [%d]: %s", texts.source, __LINE__, id, e.what());
        } catch (...) {
            syslog(LOG_ERR, "%s:%d Unrecognized exception thrown in callback [%d]", texts.source, __LINE__, id);
        }
    }

    const Texts texts;
    const SocketFactory socketFactory;
    const Parser parser;
    pthread_t thread{};
    Mutex stateMutex;
    std::shared_ptr<PipeWrapper> pipe;
    std::shared_ptr<SocketWrapper> socket;
    bool listening = false;
    bool stopRequested = false;
    std::atomic<bool> threadEnded{false};
    int nextId = 0;
    std::map<int, Callback> callbacks;
};

}  // namespace KEST::MESH::SDK::ScanWired
