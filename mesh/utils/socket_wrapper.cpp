/*
 * Owns one socket descriptor: the constructor opens it with socket() and throws with errno on
 * failure, and the destructor closes it, logging instead of throwing if close fails.
 */
#include "kestmesh/utils/socket_wrapper.hpp"

#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK {

SocketWrapper::SocketWrapper(int domain, int type, int protocol)
{
    fd = socket(domain, type, protocol);
    if (fd == -1) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION,
                                          "Fail to open socket, errno: [" + std::to_string(errno) + "]");
    }
}

SocketWrapper::~SocketWrapper()
{
    if (close(fd) == -1) {
        syslog(LOG_ERR, "%s:%d Fail to close socket fd, errno: [%d]", KEST_SRC, __LINE__, errno);
    }
}

}  // namespace KEST::MESH::SDK
