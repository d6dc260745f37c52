/*
 * Owns both ends of one pipe, opened with pipe2, and closes each end at most once; a closed end is
 * stored as -1. The public getters and closers take the object's mutex through RunWithLock and
 * throw when it returns false or the end is already closed. The underscore versions touch the
 * fields directly, and the destructor uses them.
 */
#include "kestmesh/utils/pipe_wrapper.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK {

using Exception::RuntimeException;

namespace {

// Appends the error number in brackets, so error 9 turns "Fail to open pipe" into "Fail to open
// pipe, errno: [9]".
std::string WithErrno(const char* text, int error)
{
    return std::string(text) + ", errno: [" + std::to_string(error) + "]";
}

}  // namespace

PipeWrapper::PipeWrapper(int flags)
{
    int ends[2] = {-1, -1};
    // flags go straight to pipe2, so a flag such as O_CLOEXEC or O_NONBLOCK applies to both ends.
    if (pipe2(ends, flags) == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("Fail to open pipe", errno));
    }
    readFd = ends[0];
    writeFd = ends[1];
}

PipeWrapper::~PipeWrapper()
{
    // Each end is closed in its own try block, so a failure on the read end still lets the write
    // end close; nothing may leave a destructor, so errors are only logged.
    try {
        _CloseReadFd();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception in destructor: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unhandled and unknown exception in destructor", KEST_SRC, __LINE__);
    }
    try {
        _CloseWriteFd();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception in destructor: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unhandled and unknown exception in destructor", KEST_SRC, __LINE__);
    }
}

int PipeWrapper::_GetReadFd() const
{
    return readFd;
}

int PipeWrapper::_GetWriteFd() const
{
    return writeFd;
}

int PipeWrapper::GetReadFd() const
{
    int fd = -1;
    // -1 means the end was closed, so asking for it afterwards throws rather than handing out a
    // number that no longer belongs to the pipe.
    if (!RunWithLock(mutex, [&] { fd = readFd; }) || fd == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to get read FD");
    }
    return fd;
}

int PipeWrapper::GetWriteFd() const
{
    int fd = -1;
    if (!RunWithLock(mutex, [&] { fd = writeFd; }) || fd == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to get write FD");
    }
    return fd;
}

// Linux releases the descriptor even when close reports an error, so the end
// is marked closed either way: closing the same number again later could hit
// a descriptor that someone else has opened meanwhile.
void PipeWrapper::_CloseReadFd()
{
    if (readFd == -1) {
        return;
    }
    const int fd = readFd;
    readFd = -1;
    if (close(fd) == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("Fail to close pipe read fd", errno));
    }
}

void PipeWrapper::_CloseWriteFd()
{
    if (writeFd == -1) {
        return;
    }
    const int fd = writeFd;
    writeFd = -1;
    if (close(fd) == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("Fail to close pipe write fd", errno));
    }
}

void PipeWrapper::CloseReadFd()
{
    if (!RunWithLock(mutex, [&] { _CloseReadFd(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to close read FD");
    }
}

void PipeWrapper::CloseWriteFd()
{
    if (!RunWithLock(mutex, [&] { _CloseWriteFd(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to close write FD");
    }
}

}  // namespace KEST::MESH::SDK
