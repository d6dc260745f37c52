#pragma once
// The controller side of the wired scan's receive path: binds to one local
// IPv6 address and port, opens each response's sealed payload with the scan's
// key pair and hands every valid response, with its sender's address, to the
// registered callbacks on an IO thread of its own.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestmesh/scan_wired/packet.hpp"
#include "kestmesh/scan_wired/scan_receive_loop.hpp"
#include "kestmesh/utils/mutex.hpp"
#include "kestnet/ip_address.hpp"

namespace KEST::MESH::SDK::ScanWired {

class WiredScanResponseReceiver {
public:
    using Callback = std::function<void(const ResponsePacket&, const sockaddr_storage&)>;

    // Keys must hold exactly 32 bytes (InvalidArgumentException "Invalid key
    // size"). The secret key is wiped when the receiver goes.
    WiredScanResponseReceiver(const kest::net::utils::IPAddress& localAddress, std::vector<uint8_t> publicKey,
                              std::vector<uint8_t> secretKey, unsigned int interfaceIndex, unsigned short port);
    WiredScanResponseReceiver(const kest::net::utils::IPAddress& localAddress, std::vector<uint8_t> publicKey,
                              std::vector<uint8_t> secretKey, std::string interfaceName, unsigned short port);
    ~WiredScanResponseReceiver();
    WiredScanResponseReceiver(const WiredScanResponseReceiver&) = delete;
    WiredScanResponseReceiver& operator=(const WiredScanResponseReceiver&) = delete;

    void StartReceiving();
    void StopReceiving();
    int AddCallback(const Callback& callback);
    void DelCallback(int id);
    unsigned short GetListeningPort() const;

private:
    void ValidateKeys() const;
    // The plaintext of the sealed bytes from offset on. Throws
    // MalformedPacketException when they are too short or do not open with
    // this key pair.
    std::shared_ptr<std::vector<uint8_t>> DecryptPayload(const std::vector<uint8_t>& datagram,
                                                         unsigned int offset) const;
    std::shared_ptr<SocketWrapper> SocketSetup() const;
    ResponsePacket ParsePacket(const std::vector<uint8_t>& datagram) const;

    kest::net::utils::IPAddress localAddress;
    unsigned short port;
    unsigned int interfaceIndex;
    std::vector<uint8_t> publicKey;
    std::vector<uint8_t> secretKey;
    ScanReceiveLoop<ResponsePacket> loop;
    mutable Mutex callMutex;
};

}  // namespace KEST::MESH::SDK::ScanWired
