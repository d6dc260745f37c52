/*
 * Sends scan probes as UDP datagrams to an IPv6 multicast group on one chosen interface. Each
 * constructor settles the interface index, validates the group and source addresses, then opens a
 * UDP socket bound to the source address and the group's port, with multicast output pinned to
 * that interface. SendProbe serializes a probe, frames it as a datagram and hands the bytes to
 * SendBuffer, which builds the group destination and makes a single sendto through SendDatagram.
 * Validation runs before the socket is created, so a bad address throws without opening one.
 */
#include "kestmesh/scan_wired/scan_sender.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/datagram.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"
#include "kestmesh/scan_wired/scan_listener.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::InvalidArgumentException;
using Exception::RuntimeException;
using kest::net::utils::IPAddress;

namespace {

// Parses the address text into binary form. inet_pton returns 0 for text that is not an IPv6
// address and -1, with errno set, for other failures, so the two cases raise different exceptions.
in6_addr ToIn6(const IPAddress& address)
{
    in6_addr out{};
    const int result = inet_pton(AF_INET6, address.ToCString(), &out);
    if (result == 0) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Ill-formed address [" + address.ToString() + "]");
    }
    if (result != 1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to inet_pton, errno: [" + std::to_string(errno) + "]");
    }
    return out;
}

}  // namespace

// The send step of both twins: one sendto, nothing retried.
void SendDatagram(int fd, const std::vector<uint8_t>& bytes, const sockaddr_in6& destination, const char* source)
{
    // Errors carry the caller's file, passed in as source, together with this function's name and
    // line. errno is read in the throw right after the call, before other calls can change it.
    const ssize_t sent = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                                sizeof(destination));
    if (sent == -1) {
        throw RuntimeException(Exception::ExceptionLocation(source, __func__, __LINE__),
                               "Fail to send message, errno: [" + std::to_string(errno) + "]");
    }
    if (static_cast<std::size_t>(sent) != bytes.size()) {
        throw RuntimeException(Exception::ExceptionLocation(source, __func__, __LINE__),
                               "Partial message sent, sent length [" + std::to_string(sent) + "], message size [" +
                                   std::to_string(bytes.size()) + "]");
    }
}

// The index comes from ScanInterfaceIndex on the name in the initializer list, so the address
// checks and socket setup in the body run only after it returns.
WiredScanSender::WiredScanSender(const IPAddress& group, const IPAddress& sourceAddress, unsigned short port,
                                 const std::string& interfaceName)
    : group(group), sourceAddress(sourceAddress), port(port), interfaceIndex(ScanInterfaceIndex(interfaceName, KEST_SRC))
{
    ValidateGroup();
    ValidateSrcAddress();
    SocketSetup();
}

// Takes the index as given, runs ScanCheckInterfaceIndex on it first, and then does the same
// address checks and socket setup as the name-based constructor.
WiredScanSender::WiredScanSender(const IPAddress& group, const IPAddress& sourceAddress, unsigned short port,
                                 unsigned int interfaceIndex)
    : group(group), sourceAddress(sourceAddress), port(port), interfaceIndex(interfaceIndex)
{
    ScanCheckInterfaceIndex(interfaceIndex, KEST_SRC);
    ValidateGroup();
    ValidateSrcAddress();
    SocketSetup();
}

void WiredScanSender::ValidateGroup() const
{
    // Two checks in turn: CheckIPType must classify the group as the IPv6 kind, and the group must
    // lie in the multicast range. A unicast IPv6 group passes the first check and fails the
    // second.
    if (IPAddress::CheckIPType(group.ToString()) != 2) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "group [" + group.ToString() + "] is not IPv6 address");
    }
    if (!IPAddress::IsIPv6Multicast(group.ToString())) {
        throw InvalidArgumentException(KEST_MESH_LOCATION,
                                       "group [" + group.ToString() + "] is not IPv6 Multicast address");
    }
}

void WiredScanSender::ValidateSrcAddress() const
{
    // Only the address family is checked here. SocketSetup parses the text again and rejects an
    // unparsable address with the same message.
    if (IPAddress::CheckIPType(sourceAddress.ToString()) != 2) {
        throw InvalidArgumentException(KEST_MESH_LOCATION,
                                       "source address [" + sourceAddress.ToString() + "] is not IPv6 address");
    }
}

void WiredScanSender::SocketSetup()
{
    // SOCK_CLOEXEC keeps the descriptor out of any program this process later starts with exec.
    socket = std::make_shared<SocketWrapper>(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    const int index = static_cast<int>(interfaceIndex);
    // IPV6_MULTICAST_IF takes the interface index as an int. It makes outgoing multicast leave
    // through that interface instead of the one the routing table would choose.
    if (setsockopt(socket->fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) == -1) {
        throw RuntimeException(KEST_MESH_LOCATION,
                               "Fail to set socket option IPV6_MULTICAST_IF, errno: [" + std::to_string(errno) + "]");
    }
    sockaddr_in6 address{};
    const int result = inet_pton(AF_INET6, sourceAddress.ToCString(), &address.sin6_addr);
    if (result == 0) {
        throw InvalidArgumentException(KEST_MESH_LOCATION,
                                       "source address [" + sourceAddress.ToString() + "] is not IPv6 address");
    }
    if (result != 1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to inet_pton, errno: [" + std::to_string(errno) + "]");
    }
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    // The bind uses the source address and the same port as the destination, so probes leave from
    // that port. The scope id ties a link-local source address to the chosen interface, which such
    // an address needs in order to be bound.
    address.sin6_scope_id = interfaceIndex;
    if (bind(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to bind, errno: [" + std::to_string(errno) + "]");
    }
}

void WiredScanSender::SendBuffer(const std::vector<uint8_t>& bytes) const
{
    // The destination is rebuilt on every call from the stored group, port and index, so the group
    // text is parsed again for each send.
    sockaddr_in6 destination{};
    destination.sin6_family = AF_INET6;
    destination.sin6_port = htons(port);
    destination.sin6_addr = ToIn6(group);
    destination.sin6_scope_id = interfaceIndex;
    SendDatagram(socket->fd, bytes, destination, KEST_SRC);
}

void WiredScanSender::SendProbe(const ProbePacket& probe) const
{
    // Serializes the probe, wraps the payload in the datagram frame, and sends the framed bytes as
    // one datagram.
    SendBuffer(*FrameDatagram(*MessageSerializer<ProbePacket>::Serialize(probe)));
}

}  // namespace KEST::MESH::SDK::ScanWired
