/*
 * Receives scan probes. A listener joins an IPv6 multicast group on one interface and hands a
 * socket factory and ParseProbeDatagram to a ScanReceiveLoop, which does the receiving and holds
 * the callbacks. The interface helpers here are also used by the responder and the response
 * receiver to turn a name into an index or to check an index, throwing with the caller's file as
 * the location. Construction validates the interface and the group; start, stop and callback
 * changes go through callMutex.
 */
#include "kestmesh/scan_wired/scan_listener.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/datagram.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::ExceptionLocation;
using Exception::InvalidArgumentException;
using Exception::RuntimeException;
using kest::net::utils::IPAddress;

unsigned int ScanInterfaceIndex(const std::string& interfaceName, const char* source)
{
    const unsigned int index = if_nametoindex(interfaceName.c_str());
    // if_nametoindex returns 0 when no interface has that name.
    if (index == 0) {
        throw InvalidArgumentException(ExceptionLocation(source, __func__, __LINE__),
                                       "Interface [" + interfaceName + "] does not exist");
    }
    return index;
}

void ScanCheckInterfaceIndex(unsigned int interfaceIndex, const char* source)
{
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(interfaceIndex, name) == nullptr) {
        // ENXIO means no interface has that index; any other errno is an unexpected failure.
        if (errno == ENXIO) {
            throw InvalidArgumentException(ExceptionLocation(source, __func__, __LINE__),
                                           "Interface with index [" + std::to_string(interfaceIndex) +
                                               "] does not exist");
        }
        throw RuntimeException(ExceptionLocation(source, __func__, __LINE__),
                               "Fail to check if interface exist, errno: [" + std::to_string(errno) + "]");
    }
}

namespace {

ScanReceiveLoop<ProbePacket>::Texts ListenerTexts()
{
    // Log texts for the loop: the source file and the format used when a probe is dropped as
    // malformed.
    return {KEST_SRC, "%s:%d Dropping malformed probe packet, reason: %s", true};
}

in6_addr GroupAddress(const IPAddress& group)
{
    in6_addr address{};
    // inet_pton returns 0 for text that is not an IPv6 address and -1 with errno set otherwise.
    const int result = inet_pton(AF_INET6, group.ToCString(), &address);
    if (result == 0) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Ill-formed address [" + group.ToString() + "]");
    }
    if (result != 1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to inet_pton, errno: [" + std::to_string(errno) + "]");
    }
    return address;
}

}  // namespace

WiredScanListener::WiredScanListener(const IPAddress& group, const std::string& interfaceName, unsigned short port)
    : group(group),
      port(port),
      interfaceIndex(ScanInterfaceIndex(interfaceName, KEST_SRC)),
      loop(ListenerTexts(), [this] { return SocketSetup(); }, &ParseProbeDatagram)
{
    // The group is checked after the members are set, so an invalid group throws and the listener
    // is never built.
    ValidateGroup();
}

WiredScanListener::WiredScanListener(const IPAddress& group, unsigned int interfaceIndex, unsigned short port)
    : group(group),
      port(port),
      interfaceIndex(interfaceIndex),
      loop(ListenerTexts(), [this] { return SocketSetup(); }, &ParseProbeDatagram)
{
    ScanCheckInterfaceIndex(interfaceIndex, KEST_SRC);
    ValidateGroup();
}

WiredScanListener::~WiredScanListener() = default;

void WiredScanListener::ValidateGroup() const
{
    // CheckIPType returns 2 for IPv6, the same value the responder treats as IPv6.
    if (IPAddress::CheckIPType(group.ToString()) != 2) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "group [" + group.ToString() + "] is not IPv6 address");
    }
    if (!IPAddress::IsIPv6Multicast(group.ToString())) {
        throw InvalidArgumentException(KEST_MESH_LOCATION,
                                       "group [" + group.ToString() + "] is not IPv6 Multicast address");
    }
}

std::shared_ptr<SocketWrapper> WiredScanListener::SocketSetup() const
{
    auto socket = std::make_shared<SocketWrapper>(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // Joining by interface index joins the group on this interface only.
    ipv6_mreq membership{};
    membership.ipv6mr_multiaddr = GroupAddress(group);
    membership.ipv6mr_interface = interfaceIndex;
    if (setsockopt(socket->fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &membership, sizeof(membership)) == -1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to set IPV6_ADD_MEMBERSHIP for socket");
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    // Binding to the group address rather than the wildcard limits the socket to datagrams
    // addressed to the group.
    address.sin6_addr = GroupAddress(group);
    address.sin6_scope_id = interfaceIndex;
    if (bind(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to bind [" + group.ToString() + "][" + std::to_string(port) +
                                                       "], errno: [" + std::to_string(errno) + "]");
    }
    return socket;
}

void WiredScanListener::StartListening()
{
    // callMutex serializes start, stop and callback changes against each other.
    if (!RunWithLock(callMutex, [this] { loop.Start(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to start listening");
    }
}

void WiredScanListener::StopListening()
{
    if (!RunWithLock(callMutex, [this] { loop.Stop(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to stop listening");
    }
}

int WiredScanListener::AddCallback(const Callback& callback)
{
    int id = -1;
    // The returned id is what DelCallback takes to remove this callback.
    if (!RunWithLock(callMutex, [&] { id = loop.AddCallback(callback); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to add callback");
    }
    return id;
}

void WiredScanListener::DelCallback(int id)
{
    if (!RunWithLock(callMutex, [&] { loop.DelCallback(id); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to del callback");
    }
}

unsigned short WiredScanListener::GetListeningPort() const
{
    unsigned short result = 0;
    if (!RunWithLock(callMutex, [&] { result = loop.GetListeningPort(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to get listening port");
    }
    return result;
}

}  // namespace KEST::MESH::SDK::ScanWired
