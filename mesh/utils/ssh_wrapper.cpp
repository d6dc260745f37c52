/*
 * Runs commands and copies files over SSH with libssh2 in non-blocking mode. The constructor
 * checks its arguments, then initialises the library, connects an IPv6 TCP socket within a time
 * limit, starts a session, performs the handshake and logs in with the password. If any step
 * throws, ClearAll undoes the steps its flags record; the destructor does the same. Each libssh2
 * call that would block is retried after WaitSocket waits on the socket, until BlockedSince finds
 * the step stalled for kOperationLimitSeconds on the kit's clock. Execute and the SCP copies each
 * open one channel, and ChannelGuard and FileGuard release it and the local file on every exit.
 */
#include "kestmesh/utils/ssh_wrapper.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/time.hpp"

namespace KEST::MESH::SDK {

using Exception::InvalidArgumentException;
using Exception::RuntimeException;

namespace {

// Window and packet sizes passed to libssh2_channel_open_ex for every exec channel.
constexpr unsigned int kChannelWindowSize = 2 * 1024 * 1024;
constexpr unsigned int kChannelPacketSize = 32 * 1024;
constexpr std::size_t kReadBufferSize = 8192;
constexpr std::size_t kSendChunkSize = 1024;
constexpr std::size_t kAddressTextSize = 8192;
constexpr int kDisconnectByApplication = SSH_DISCONNECT_BY_APPLICATION;  // 11
// One real-time slice of a wait: the wait's length is measured on the kit's
// clock, so a test that speeds the clock up shortens it.
constexpr long kSelectSliceMicroseconds = 20 * 1000;

// select on one descriptor for reading and/or writing, at most `seconds` on
// the kit's clock. select's result; 0 when the time passed.
int SelectThroughSeam(int fd, bool forRead, bool forWrite, unsigned int seconds)
{
    // The start is stamped once on the kit's clock, so retries after EINTR or empty slices all
    // count against the same limit.
    timespec start{};
    Time::MakeTimestamp(start);
    for (;;) {
        fd_set readSet;
        fd_set writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        if (forRead) FD_SET(fd, &readSet);
        if (forWrite) FD_SET(fd, &writeSet);
        timeval slice{0, kSelectSliceMicroseconds};
        const int result = ::select(fd + 1, forRead ? &readSet : nullptr, forWrite ? &writeSet : nullptr, nullptr,
                                    &slice);
        if (result != 0) {
            // An interrupted select restarts at once, without checking the time.
            if (result < 0 && errno == EINTR) continue;
            return result;
        }
        // Example: 5 seconds on a clock sped up tenfold ends after about 25 real slices of 20 ms.
        if (Time::IsTimeout(start, seconds)) return 0;
    }
}

// Measures how long one step has kept reporting "would block".
class BlockedSince {
public:
    BlockedSince() { Reset(); }
    // Callers reset after each bit of progress, so the limit bounds one stall rather than the
    // whole operation.
    void Reset() { Time::MakeTimestamp(start_); }
    bool Expired() const { return Time::IsTimeout(start_, SSHWrapper::kOperationLimitSeconds); }

private:
    timespec start_{};
};

std::string LastErrorText(LIBSSH2_SESSION* session)
{
    char* message = nullptr;
    int length = 0;
    // With the last argument 0, libssh2 keeps the message in its own storage, so it is copied out
    // with the reported length; a negative length is treated as 0.
    libssh2_session_last_error(session, &message, &length, 0);
    return message != nullptr ? std::string(message, static_cast<std::size_t>(std::max(length, 0))) : std::string();
}

// Frees a channel on every way out of an operation.
class ChannelGuard {
public:
    // wait is a member function pointer so the destructor can wait on the owner's socket between
    // retries of libssh2_channel_free.
    ChannelGuard(LIBSSH2_CHANNEL* channel, const SSHWrapper& owner, int (SSHWrapper::*wait)() const)
        : channel_(channel), owner_(owner), wait_(wait)
    {
    }
    ~ChannelGuard()
    {
        BlockedSince blocked;
        // A non-blocking free may report would-block; it is retried after each wait until the
        // operation limit passes.
        while (libssh2_channel_free(channel_) == LIBSSH2_ERROR_EAGAIN && !blocked.Expired()) {
            (owner_.*wait_)();
        }
    }
    ChannelGuard(const ChannelGuard&) = delete;
    ChannelGuard& operator=(const ChannelGuard&) = delete;
    LIBSSH2_CHANNEL* get() const { return channel_; }

private:
    LIBSSH2_CHANNEL* channel_;
    const SSHWrapper& owner_;
    int (SSHWrapper::*wait_)() const;
};

class FileGuard {
public:
    explicit FileGuard(FILE* file) : file_(file) {}
    ~FileGuard() { Close(); }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    FILE* get() const { return file_; }
    // fclose's result; 0 when already closed.
    int Close()
    {
        // The pointer is cleared so the destructor does not call fclose again; returning the
        // result lets a writer catch a failed final flush, which the destructor alone would drop.
        int result = 0;
        if (file_ != nullptr) result = std::fclose(file_);
        file_ = nullptr;
        return result;
    }

private:
    FILE* file_;
};

}  // namespace

SSHWrapper::SSHWrapper(const sockaddr_in6& address, const std::string& user, const std::string& password)
    : address_(address), user_(user), password_(password)
{
    // Validate runs outside the try block because nothing has been set up yet that would need
    // undoing.
    Validate();
    try {
        InitInternal();
        CreateSocket();
        InitSession();
        ConnectSession();
    } catch (...) {
        // A throwing constructor never runs the destructor, so the completed steps are undone here
        // before the exception moves on.
        ClearAll();
        throw;
    }
}

SSHWrapper::~SSHWrapper()
{
    ClearAll();
    // The password lives no longer than the object.
    std::fill(password_.begin(), password_.end(), '\0');
}

std::string SSHWrapper::GetIPv6String(const sockaddr_in6& address) const
{
    std::vector<char> text(kAddressTextSize, '\0');
    // Only sin6_addr is turned into text; CreateSocket prints the port and scope id separately.
    if (inet_ntop(AF_INET6, &address.sin6_addr, text.data(), static_cast<socklen_t>(text.size())) == nullptr) {
        throw InvalidArgumentException(KEST_MESH_LOCATION,
                                       Exception::MeshExceptionFormat("inet_ntop with errno [%d]", errno));
    }
    return std::string(text.data());
}

void SSHWrapper::Validate() const
{
    if (GetIPv6String(address_).empty()) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "ipv6 address is invalid.");
    }
    if (user_.empty() || password_.empty()) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "username or password can't be empty.");
    }
}

void SSHWrapper::InitInternal()
{
    // The flag is set only after success, so ClearAll calls libssh2_exit once for each successful
    // libssh2_init.
    const int result = libssh2_init(0);
    if (result != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to init ssh, error code: " + std::to_string(result));
    }
    libraryInitialised_ = true;
}

void SSHWrapper::CreateSocket()
{
    sock_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to create socket.");
    }
    // Set before fcntl and connect, so any later throw in this function still closes the
    // descriptor through ClearAll.
    socketCreated_ = true;
    if (::fcntl(sock_, F_SETFL, O_NONBLOCK) != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to call fcntl to set connect nonblock.");
    }
    const std::string where = "Failed to connect ip: [" + GetIPv6String(address_) + "], port: [" +
                              std::to_string(ntohs(address_.sin6_port)) + "], interface id: [" +
                              std::to_string(address_.sin6_scope_id) + "], ";
    // A connection that cannot even start (no route, bad scope) is reported
    // with its own error at once rather than as a later handshake failure.
    if (::connect(sock_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        throw RuntimeException(KEST_MESH_LOCATION, where + "error code: " + std::to_string(errno));
    }
    // A non-blocking connect usually returns EINPROGRESS; becoming writable within
    // kConnectTimeoutSeconds means the attempt finished, not that it succeeded. A select result of
    // 0 is a timeout and -1 an error.
    const int selected = SelectThroughSeam(sock_, false, true, kConnectTimeoutSeconds);
    if (selected != 1) {
        throw RuntimeException(KEST_MESH_LOCATION, where + "select return: " + std::to_string(selected));
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    // SO_ERROR then holds the outcome: 0 for an established connection, otherwise the error the
    // attempt ended with.
    if (::getsockopt(sock_, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to call getsockopt to get socket's options");
    }
    if (pending != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, where + "error code: " + std::to_string(pending));
    }
}

void SSHWrapper::InitSession()
{
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (session_ == nullptr) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to initialize ssh session.");
    }
    // In non-blocking mode libssh2 calls return LIBSSH2_ERROR_EAGAIN instead of waiting, which is
    // why each step below loops.
    libssh2_session_set_blocking(session_, 0);
    sessionCreated_ = true;
}

void SSHWrapper::ConnectSession()
{
    // Would-block steps wait on the socket instead of spinning: the result is
    // the same, without burning the CPU while the peer is slow.
    int result = 0;
    BlockedSince blocked;
    while ((result = libssh2_session_handshake(session_, sock_)) == LIBSSH2_ERROR_EAGAIN && !blocked.Expired()) {
        WaitSocket();
    }
    // If the limit passed while the step was still blocked, result is still LIBSSH2_ERROR_EAGAIN
    // and is reported as the error code.
    if (result != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to session handshake, error code: " + std::to_string(result));
    }
    const char* user = user_.c_str();
    const char* password = password_.c_str();
    // Authentication gets its own full limit rather than whatever the handshake left.
    blocked.Reset();
    while ((result = libssh2_userauth_password_ex(session_, user, static_cast<unsigned int>(std::strlen(user)),
                                                  password, static_cast<unsigned int>(std::strlen(password)),
                                                  nullptr)) == LIBSSH2_ERROR_EAGAIN &&
           !blocked.Expired()) {
        WaitSocket();
    }
    if (result != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to authenticate, error code: " + std::to_string(result));
    }
    // ClearAll sends a disconnect message only when this is set.
    loggedIn_ = true;
}

void SSHWrapper::ClearAll()
{
    // Undoes setup in reverse order: disconnect, free the session, close the socket, release the
    // library. Each flag is cleared whatever happened, so a second call does nothing.
    try {
        if (loggedIn_ && session_ != nullptr) {
            libssh2_session_disconnect_ex(session_, kDisconnectByApplication, "disconnect session.", "");
        }
        if (sessionCreated_ && session_ != nullptr) {
            // libssh2_session_free is called at most four times, with a wait on the socket after
            // each of the first three would-block answers.
            for (int tries = 0; libssh2_session_free(session_) == LIBSSH2_ERROR_EAGAIN && tries < 3; ++tries) {
                WaitSocket();
            }
        }
        session_ = nullptr;
        loggedIn_ = false;
        sessionCreated_ = false;
        if (socketCreated_ && sock_ >= 0) {
            ::close(sock_);
        }
        sock_ = -1;
        socketCreated_ = false;
        if (libraryInitialised_) {
            libssh2_exit();
        }
        libraryInitialised_ = false;
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to clear ssh wrapper, error: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to clear ssh wrapper, unknown error.", KEST_SRC, __LINE__);
    }
}

int SSHWrapper::WaitSocket() const
{
    // libssh2 records which direction its last call was blocked on; select waits for that
    // direction for at most kWaitSocketSeconds on the kit's clock.
    const int directions = libssh2_session_block_directions(session_);
    const bool outbound = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    // With no direction known, wait for the peer: that is what a blocked SSH
    // step almost always waits for.
    const bool inbound = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 || !outbound;
    // Callers ignore the result: they call libssh2 again and rely on BlockedSince to stop.
    return SelectThroughSeam(sock_, inbound, outbound, kWaitSocketSeconds);
}

std::string SSHWrapper::Execute(const std::string& command) const
{
    LIBSSH2_CHANNEL* opened = nullptr;
    BlockedSince blocked;
    // libssh2_channel_open_ex returns null both when it would block and when it fails;
    // libssh2_session_last_errno tells the two apart.
    while ((opened = libssh2_channel_open_ex(session_, "session", sizeof "session" - 1, kChannelWindowSize,
                                             kChannelPacketSize, nullptr, 0)) == nullptr) {
        if (libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN || blocked.Expired()) {
            throw RuntimeException(KEST_MESH_LOCATION,
                                   "Failed to initialize ssh channel. Error: " + LastErrorText(session_));
        }
        WaitSocket();
    }
    // From here on the guard frees the channel on return and on every throw.
    ChannelGuard channel(opened, *this, &SSHWrapper::WaitSocket);

    const char* text = command.c_str();
    int started = 0;
    blocked.Reset();
    while ((started = libssh2_channel_process_startup(channel.get(), "exec", sizeof "exec" - 1, text,
                                                      static_cast<unsigned int>(std::strlen(text)))) ==
               LIBSSH2_ERROR_EAGAIN &&
           !blocked.Expired()) {
        WaitSocket();
    }
    // A failure and a limit that passed while still blocked both end here.
    if (started != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to execute command: [" + command + "]");
    }

    std::string output;
    std::vector<char> buffer(kReadBufferSize);
    ssize_t got = 0;
    blocked.Reset();
    do {
        // The buffer is zeroed and strnlen stops at the first zero byte, so each read adds only
        // the bytes before any NUL.
        std::fill(buffer.begin(), buffer.end(), '\0');
        // Stream 0 is the command's standard output; standard error is not read here.
        got = libssh2_channel_read_ex(channel.get(), 0, buffer.data(), buffer.size());
        if (got > 0) {
            output.append(buffer.data(), strnlen(buffer.data(), static_cast<std::size_t>(got)));
            blocked.Reset();
        } else if (got == LIBSSH2_ERROR_EAGAIN) {
            if (blocked.Expired()) {
                throw RuntimeException(KEST_MESH_LOCATION, "Timed out reading the output of command: [" + command + "]");
            }
            WaitSocket();
        }
    } while (got == LIBSSH2_ERROR_EAGAIN || got == static_cast<ssize_t>(kReadBufferSize));
    return output;
}

void SSHWrapper::CopyFileToRemote(const std::string& localPath, const std::string& remotePath) const
{
    // The "e" in the mode opens the file close-on-exec, a glibc extension.
    FileGuard file(std::fopen(localPath.c_str(), "rbe"));
    if (file.get() == nullptr) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to open file: " + localPath);
    }
    struct stat info{};
    // SCP needs the permission bits and the exact size before any data, so both are taken from
    // fstat on the already open file.
    if (::fstat(fileno(file.get()), &info) != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to stat file: " + localPath);
    }

    LIBSSH2_CHANNEL* opened = nullptr;
    BlockedSince blocked;
    // Only the low nine permission bits of the local mode are sent.
    while ((opened = libssh2_scp_send_ex(session_, remotePath.c_str(), static_cast<int>(info.st_mode & 0777),
                                         static_cast<std::size_t>(info.st_size), 0, 0)) == nullptr) {
        if (libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN || blocked.Expired()) {
            throw RuntimeException(KEST_MESH_LOCATION,
                                   "Failed to initialize scp channel. Error: " + LastErrorText(session_));
        }
        WaitSocket();
    }
    ChannelGuard channel(opened, *this, &SSHWrapper::WaitSocket);

    char chunk[kSendChunkSize];
    std::size_t read = 0;
    // fread returning 0 ends the loop both at end of file and on a read error; ferror below tells
    // the two apart.
    while ((read = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        const char* next = chunk;
        std::size_t left = read;
        blocked.Reset();
        while (left > 0) {
            // A partial write moves next forward and the rest is retried; the limit restarts after
            // every write that made progress.
            const ssize_t written = libssh2_channel_write_ex(channel.get(), 0, next, left);
            // Once the limit has passed, a would-block result falls through to the negative check
            // and is thrown.
            if (written == LIBSSH2_ERROR_EAGAIN && !blocked.Expired()) {
                WaitSocket();
                continue;
            }
            if (written < 0) {
                throw RuntimeException(KEST_MESH_LOCATION, "Failed to error code: " + std::to_string(written));
            }
            next += written;
            left -= static_cast<std::size_t>(written);
            blocked.Reset();
        }
    }
    if (std::ferror(file.get())) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to read file: " + localPath);
    }

    // Sends EOF, waits for the remote EOF and then for the channel to close, retrying each step
    // while it would block; other results of these calls are not checked.
    blocked.Reset();
    while (libssh2_channel_send_eof(channel.get()) == LIBSSH2_ERROR_EAGAIN && !blocked.Expired()) WaitSocket();
    blocked.Reset();
    while (libssh2_channel_wait_eof(channel.get()) == LIBSSH2_ERROR_EAGAIN && !blocked.Expired()) WaitSocket();
    blocked.Reset();
    while (libssh2_channel_wait_closed(channel.get()) == LIBSSH2_ERROR_EAGAIN && !blocked.Expired()) WaitSocket();
}

// The same path is used on both sides.
void SSHWrapper::CopyFileToRemote(const std::string& path) const { CopyFileToRemote(path, path); }

void SSHWrapper::CopyFileFromRemote(const std::string& remotePath, const std::string& localPath) const
{
    libssh2_struct_stat attributes{};
    LIBSSH2_CHANNEL* opened = nullptr;
    BlockedSince blocked;
    // libssh2_scp_recv2 fills attributes with the remote file's stat data, including the size that
    // bounds the read loop.
    while ((opened = libssh2_scp_recv2(session_, remotePath.c_str(), &attributes)) == nullptr) {
        if (libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN || blocked.Expired()) {
            throw RuntimeException(KEST_MESH_LOCATION,
                                   "Failed to initialize ssh channel. Error: " + LastErrorText(session_));
        }
        WaitSocket();
    }
    ChannelGuard channel(opened, *this, &SSHWrapper::WaitSocket);

    // The file is opened only after the remote side has answered, so a failed remote open leaves
    // an existing local file untouched; from here on "w" truncates it.
    FileGuard file(std::fopen(localPath.c_str(), "wbe"));
    if (file.get() == nullptr) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to open file: " + localPath);
    }

    // A negative size becomes 0, which skips the loop and leaves an empty file.
    const std::uint64_t size = attributes.st_size > 0 ? static_cast<std::uint64_t>(attributes.st_size) : 0;
    std::uint64_t received = 0;
    std::vector<char> buffer(kReadBufferSize);
    blocked.Reset();
    while (received < size) {
        const ssize_t got = libssh2_channel_read_ex(channel.get(), 0, buffer.data(), buffer.size());
        if (got == LIBSSH2_ERROR_EAGAIN && !blocked.Expired()) {
            WaitSocket();
            continue;
        }
        if (got < 0) {
            throw RuntimeException(KEST_MESH_LOCATION, "Failed to read data, error code: " + std::to_string(got));
        }
        if (got == 0) {
            // The stream ended early: the file is short, which must not pass
            // for a complete copy.
            throw RuntimeException(KEST_MESH_LOCATION, "Failed to read data, remote stream ended after " +
                                                           std::to_string(received) + " of " +
                                                           std::to_string(size) + " bytes");
        }
        // Bytes past the announced size are not written. Example: size 10000, 8192 already
        // received and a read of 2000 keep only 1808.
        const std::size_t keep =
            static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), size - received));
        if (std::fwrite(buffer.data(), 1, keep, file.get()) != keep) {
            throw RuntimeException(KEST_MESH_LOCATION, "Failed to write file: " + localPath);
        }
        // received counts every byte read, including any beyond the announced size, so such a read
        // still ends the loop.
        received += static_cast<std::uint64_t>(got);
        blocked.Reset();
    }
    // fclose flushes buffered data, so a write failure can first show up here.
    if (file.Close() != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Failed to write file: " + localPath);
    }
}

void SSHWrapper::CopyFileFromRemote(const std::string& path) const { CopyFileFromRemote(path, path); }

}  // namespace KEST::MESH::SDK
