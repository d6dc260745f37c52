#pragma once
// The two send paths of the wired scan. Each object opens its socket when it
// is made, frames its packet behind the header and sends it in one datagram;
// neither receives, starts a thread or logs. Every failure is an exception.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestmesh/scan_wired/packet.hpp"
#include "kestmesh/utils/socket_wrapper.hpp"
#include "kestnet/ip_address.hpp"

namespace KEST::MESH::SDK::ScanWired {

// The controller's probe: from a bound local IPv6 address and port to an IPv6
// multicast group on the same port, out of one interface.
class WiredScanSender {
public:
    WiredScanSender(const kest::net::utils::IPAddress& group, const kest::net::utils::IPAddress& sourceAddress,
                    unsigned short port, const std::string& interfaceName);
    WiredScanSender(const kest::net::utils::IPAddress& group, const kest::net::utils::IPAddress& sourceAddress,
                    unsigned short port, unsigned int interfaceIndex);

    void SendProbe(const ProbePacket& probe) const;

private:
    void ValidateGroup() const;
    void ValidateSrcAddress() const;
    void SocketSetup();
    void SendBuffer(const std::vector<uint8_t>& bytes) const;

    kest::net::utils::IPAddress group;
    kest::net::utils::IPAddress sourceAddress;
    unsigned short port;
    unsigned int interfaceIndex;
    std::shared_ptr<SocketWrapper> socket;
};

// A node's response: sealed to the probe's public key, to one IPv6 address
// and port.
class WiredScanResponder {
public:
    WiredScanResponder(const kest::net::utils::IPAddress& destination, unsigned short port,
                       unsigned int interfaceIndex);
    WiredScanResponder(const kest::net::utils::IPAddress& destination, unsigned short port, std::string interfaceName);

    // The key must hold exactly 32 bytes (InvalidArgumentException "Invalid
    // key size"): sealing reads that many bytes whatever the vector holds.
    void Respond(const ResponsePacket& response, const std::vector<uint8_t>& publicKey) const;
    std::shared_ptr<std::vector<uint8_t>> EncryptPayload(const std::shared_ptr<const std::vector<uint8_t>>& payload,
                                                         const std::vector<uint8_t>& publicKey) const;

private:
    void ValidateAddress() const;
    void SocketSetup();
    void SendBuffer(const std::vector<uint8_t>& bytes) const;

    kest::net::utils::IPAddress destination;
    unsigned short port;
    unsigned int interfaceIndex;
    std::shared_ptr<SocketWrapper> socket;
};

}  // namespace KEST::MESH::SDK::ScanWired
