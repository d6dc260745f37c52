#pragma once
// One socket, closed with its owner.

namespace KEST::MESH::SDK {

class SocketWrapper {
public:
    // socket(domain, type, protocol); throws RuntimeException on failure.
    SocketWrapper(int domain, int type, int protocol);
    // Closes the socket; a failure is logged, never thrown.
    ~SocketWrapper();

    SocketWrapper(const SocketWrapper&) = delete;
    SocketWrapper& operator=(const SocketWrapper&) = delete;

    // Passed straight to the socket calls by the owner.
    int fd = -1;
};

}  // namespace KEST::MESH::SDK
