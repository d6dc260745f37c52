#pragma once

// Scripted stand-in for the ioctl seam, for tests of either library: each
// expected request is answered in order with a byte-exact reply, and every
// call is recorded. A test whose driver request has a layout of its own
// writes its reply with a Handler of its own.

#include "kest/ioctl_seam.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
// net/if.h must come before linux/wireless.h (it guards the uapi copies).
#include <net/if.h>
#include <linux/wireless.h>
#include <string>
#include <vector>

namespace kest::test {

class ScriptedIoctl : public kest::sys::IoctlBackend {
public:
    struct Call {
        unsigned long request = 0;
        std::string ifname;
        // Filled by the iw_point / extended helpers: the length the caller
        // declared for its buffer and the first 32-bit word of that buffer.
        std::uint32_t declared_length = 0;
        std::uint32_t first_word = 0;
        bool matched = false;
    };
    // Gets the request's argument; returns the ioctl result (set errno on -1).
    using Handler = std::function<int(void* arg, Call& call)>;

    void Expect(unsigned long request, std::string ifname, Handler handler)
    {
        script_.push_back({request, std::move(ifname), std::move(handler)});
    }

    // When set, opening a socket fails with this errno.
    void FailSocket(int err) { socketErrno_ = err; }

    const std::vector<Call>& Calls() const { return calls_; }
    std::size_t Pending() const { return script_.size(); }
    int OpenSockets() const { return openSockets_; }

    int Socket(int, int, int) override
    {
        if (socketErrno_ != 0) {
            errno = socketErrno_;
            return -1;
        }
        ++openSockets_;
        return nextFd_++;
    }

    int Close(int) override
    {
        --openSockets_;
        return 0;
    }

    int Ioctl(int, unsigned long request, void* arg) override
    {
        Call call;
        call.request = request;
        call.ifname = std::string(static_cast<const char*>(arg), strnlen(static_cast<const char*>(arg), IFNAMSIZ));
        if (script_.empty() || script_.front().request != request || script_.front().ifname != call.ifname) {
            calls_.push_back(call);
            errno = ENOTTY;
            return -1;
        }
        Step step = std::move(script_.front());
        script_.pop_front();
        call.matched = true;
        const int rc = step.handler(arg, call);
        const int saved = errno;
        calls_.push_back(call);
        errno = saved;
        return rc;
    }

    // Copies the reply into the buffer an iwreq's data part points to
    // (bounded by the length the caller declared).
    static Handler ReplyIwPoint(std::vector<std::uint8_t> reply)
    {
        return [reply = std::move(reply)](void* arg, Call& call) {
            auto* req = static_cast<struct iwreq*>(arg);
            call.declared_length = req->u.data.length;
            std::memcpy(&call.first_word, req->u.data.pointer, sizeof(call.first_word));
            if (!reply.empty()) {
                std::memcpy(req->u.data.pointer, reply.data(), std::min<std::size_t>(reply.size(), req->u.data.length));
            }
            return 0;
        };
    }

    // Copies the reply over the 16-byte union of an iwreq (SIOCGIWFREQ and kin).
    static Handler ReplyIwUnion(std::vector<std::uint8_t> reply)
    {
        return [reply = std::move(reply)](void* arg, Call&) {
            auto* req = static_cast<struct iwreq*>(arg);
            if (!reply.empty()) {
                std::memcpy(&req->u, reply.data(), std::min(reply.size(), sizeof(req->u)));
            }
            return 0;
        };
    }

    static Handler Fail(int err)
    {
        return [err](void*, Call&) {
            errno = err;
            return -1;
        };
    }

private:
    struct Step {
        unsigned long request;
        std::string ifname;
        Handler handler;
    };
    std::deque<Step> script_;
    std::vector<Call> calls_;
    int socketErrno_ = 0;
    int nextFd_ = 1000;
    int openSockets_ = 0;
};

}  // namespace kest::test
