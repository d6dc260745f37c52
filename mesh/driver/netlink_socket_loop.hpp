#pragma once
// The receive loop shared by the rtnetlink and switch-port receivers, and the
// one rule both follow about their socket's descriptor: a number found no
// longer to name the socket the receiver opened is neither read nor closed.
//
// The loop waits in poll() (the thread is cancelled there, or in the pause
// after a failed wait), checks on every wake-up that the descriptor still
// names the receiver's socket, and calls the receive step with thread
// cancellation off whenever the socket is readable. It returns only when the
// socket can no longer be used, after one log line; cancellation then stays
// off, since the thread is on its way out.

#include "kestmesh/driver/descriptor_identity.hpp"

namespace KEST::MESH::SDK::Driver::SocketLoop {

// Why the loop returned.
enum class End {
    // The descriptor number no longer names the receiver's socket (closed
    // under the thread, perhaps reused by another file): not ours to close.
    kLost,
    // Still the receiver's socket, but reading it fails in a way that will not
    // pass: it may be closed, and a new one opened.
    kBroken,
};

// One read of the readable socket, given the receiver: 0 when it read, or
// the errno value of the failure (-1 when the cause is not known).
// Interrupted reads, a full receive queue (ENOBUFS: events were lost, the
// socket is fine) and a lack of memory pass: the loop waits again.
//
// A plain function and its argument rather than a function object: the
// thread is cancelled inside the wait, and its unwinding must find no object
// with a destructor in these frames (the cleanup would run through the
// address sanitizer's no-return hook, which this compiler's runtime gets
// wrong right after a cancelled wait, crashing the thread).
using Receive = int (*)(void* receiver);

// `name` begins the loop's log lines ("Netlink", "Port netlink"); each wait
// lasts `periodSeconds` through the kit's time seam.
End Run(int fd, const DescriptorIdentity& identity, unsigned int periodSeconds, const char* name, Receive receive,
        void* receiver);

// Whether `fd` is still the receiver's socket to use and close: false for no
// descriptor, for one the loop reported lost (`lostByLoop`), and for one that
// no longer names the socket `identity` describes (logged here, once per call).
bool Owned(int fd, const DescriptorIdentity& identity, bool lostByLoop, const char* name);

}  // namespace KEST::MESH::SDK::Driver::SocketLoop
