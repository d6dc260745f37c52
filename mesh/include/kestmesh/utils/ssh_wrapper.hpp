#pragma once
// SSH client for reaching another node of the mesh over IPv6 (as a rule its
// link-local address on a given interface). One object is one TCP connection
// with one session logged in by user name and password: the constructor
// connects and logs in, the destructor disconnects. The peer's host key is
// not checked. Every failure is an exception of the kit's family; an
// operation that fails leaves the session usable.
//
// libssh2 is used in non-blocking mode and the object waits on the socket
// itself. Every wait goes through the kit's time seam, and a step that keeps
// reporting "would block" for longer than kOperationLimitSeconds fails, so a
// peer that stops answering cannot hold a caller for ever.
//
// Not thread-safe: one caller at a time per object.

#include <netinet/in.h>

#include <string>

struct _LIBSSH2_SESSION;

namespace KEST::MESH::SDK {

class SSHWrapper {
public:
    // Wait for the TCP connection.
    static constexpr unsigned int kConnectTimeoutSeconds = 5;
    // One wait of WaitSocket.
    static constexpr unsigned int kWaitSocketSeconds = 10;
    // How long one step (handshake, login, open, read, write, close) may keep
    // reporting "would block" before it fails.
    static constexpr unsigned int kOperationLimitSeconds = 60;

    SSHWrapper(const sockaddr_in6& address, const std::string& user, const std::string& password);
    ~SSHWrapper();
    SSHWrapper(const SSHWrapper&) = delete;
    SSHWrapper& operator=(const SSHWrapper&) = delete;

    // Runs the command on the peer and returns what it wrote to its standard
    // output. Reading stops at the first read shorter than 8192 bytes, so
    // output that arrives after a pause may be missed; a NUL byte ends the
    // text of its chunk. Standard error and the exit status are not reported.
    std::string Execute(const std::string& command) const;
    // Sends a local file to the peer by SCP with its permission bits.
    void CopyFileToRemote(const std::string& localPath, const std::string& remotePath) const;
    void CopyFileToRemote(const std::string& path) const;
    // Fetches a remote file by SCP into the local path (created or truncated).
    void CopyFileFromRemote(const std::string& remotePath, const std::string& localPath) const;
    void CopyFileFromRemote(const std::string& path) const;

    // The address bytes as text (no scope, port or brackets).
    std::string GetIPv6String(const sockaddr_in6& address) const;

private:
    void Validate() const;
    void InitInternal();
    void CreateSocket();
    void InitSession();
    void ConnectSession();
    void ClearAll();
    // Waits until the socket is ready in the directions the session is blocked
    // in, at most kWaitSocketSeconds; select's result (0 on timeout).
    int WaitSocket() const;

    int sock_ = -1;
    sockaddr_in6 address_{};
    std::string user_;
    std::string password_;
    _LIBSSH2_SESSION* session_ = nullptr;
    bool libraryInitialised_ = false;
    bool socketCreated_ = false;
    bool sessionCreated_ = false;
    bool loggedIn_ = false;
};

}  // namespace KEST::MESH::SDK
