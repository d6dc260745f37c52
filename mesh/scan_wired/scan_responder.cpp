/*
 * Sends one scan response. The ResponsePacket is serialized, sealed with libsodium's
 * crypto_box_seal to the prober's public key, framed, and sent as a single UDP datagram to the
 * destination over IPv6. The constructors check the interface and the destination and create an
 * unbound socket, so each Respond call only builds the bytes and sends them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/datagram.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"
#include "kestmesh/scan_wired/scan_listener.hpp"
#include "kestmesh/scan_wired/scan_sender.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::InvalidArgumentException;
using Exception::RuntimeException;
using kest::net::utils::IPAddress;

void SendDatagram(int fd, const std::vector<uint8_t>& bytes, const sockaddr_in6& destination, const char* source);

WiredScanResponder::WiredScanResponder(const IPAddress& destination, unsigned short port, unsigned int interfaceIndex)
    : destination(destination), port(port), interfaceIndex(interfaceIndex)
{
    ScanCheckInterfaceIndex(interfaceIndex, KEST_SRC);
    ValidateAddress();
    SocketSetup();
}

WiredScanResponder::WiredScanResponder(const IPAddress& destination, unsigned short port, std::string interfaceName)
    : destination(destination), port(port), interfaceIndex(ScanInterfaceIndex(interfaceName, KEST_SRC))
{
    ValidateAddress();
    SocketSetup();
}

void WiredScanResponder::ValidateAddress() const
{
    const std::string text = destination.ToString();
    switch (IPAddress::CheckIPType(text)) {
    case 1:
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Currently does not support IPv4 address");
    case 2:
        // A link-local destination only makes sense with an interface, because the scope id picks
        // the link.
        if (IPAddress::IsIPv6LinkLocal(text) && interfaceIndex == 0) {
            throw InvalidArgumentException(KEST_MESH_LOCATION,
                                           "No interface index assigned for IPv6 link-local address [" + text + "]");
        }
        return;
    default:
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Address [" + text + "] not supported");
    }
}

void WiredScanResponder::SocketSetup()
{
    // The socket is never bound, so the kernel chooses the source address and port of each reply.
    socket = std::make_shared<SocketWrapper>(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

void WiredScanResponder::SendBuffer(const std::vector<uint8_t>& bytes) const
{
    sockaddr_in6 address{};
    const int result = inet_pton(AF_INET6, destination.ToCString(), &address.sin6_addr);
    if (result == 0) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Ill-formed address [" + destination.ToString() + "]");
    }
    if (result != 1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to inet_pton, errno: [" + std::to_string(errno) + "]");
    }
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    // For a link-local destination the scope id selects the interface the reply leaves on.
    address.sin6_scope_id = interfaceIndex;
    SendDatagram(socket->fd, bytes, address, KEST_SRC);
}

std::shared_ptr<std::vector<uint8_t>> WiredScanResponder::EncryptPayload(
    const std::shared_ptr<const std::vector<uint8_t>>& payload, const std::vector<uint8_t>& publicKey) const
{
    if (publicKey.size() != crypto_box_PUBLICKEYBYTES) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Invalid key size");
    }
    // A sealed box is crypto_box_SEALBYTES longer than its plaintext (an ephemeral public key and
    // a MAC, 48 bytes), so a 100-byte payload becomes 148 bytes.
    auto sealed = std::make_shared<std::vector<uint8_t>>(payload->size() + crypto_box_SEALBYTES);
    // sodium_init is idempotent and makes the random source safe to use from
    // several threads at once.
    if (sodium_init() < 0 || crypto_box_seal(sealed->data(), payload->data(), payload->size(), publicKey.data()) != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to encrypt payload");
    }
    return sealed;
}

void WiredScanResponder::Respond(const ResponsePacket& response, const std::vector<uint8_t>& publicKey) const
{
    // The payload is sealed before framing, so the framing stays in clear and the receiver can
    // check it before decrypting.
    const auto sealed = EncryptPayload(MessageSerializer<ResponsePacket>::Serialize(response), publicKey);
    SendBuffer(*FrameDatagram(*sealed));
}

}  // namespace KEST::MESH::SDK::ScanWired
