#pragma once
// The node side of the wired scan's receive path: joins an IPv6 multicast
// group on one interface and hands every valid probe, with its sender's
// address, to the registered callbacks, on an IO thread of its own.
// Callbacks must not stop their own listener.

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>

#include "kestmesh/scan_wired/packet.hpp"
#include "kestmesh/scan_wired/scan_receive_loop.hpp"
#include "kestmesh/utils/mutex.hpp"
#include "kestnet/ip_address.hpp"

namespace KEST::MESH::SDK::ScanWired {

class WiredScanListener {
public:
    using Callback = std::function<void(const ProbePacket&, const sockaddr_storage&)>;

    // Throw InvalidArgumentException for an unknown interface or a group that
    // is not an IPv6 multicast address. Nothing is opened yet.
    WiredScanListener(const kest::net::utils::IPAddress& group, const std::string& interfaceName,
                      unsigned short port);
    WiredScanListener(const kest::net::utils::IPAddress& group, unsigned int interfaceIndex, unsigned short port);
    ~WiredScanListener();
    WiredScanListener(const WiredScanListener&) = delete;
    WiredScanListener& operator=(const WiredScanListener&) = delete;

    void StartListening();
    void StopListening();
    int AddCallback(const Callback& callback);
    void DelCallback(int id);
    unsigned short GetListeningPort() const;

private:
    void ValidateGroup() const;
    std::shared_ptr<SocketWrapper> SocketSetup() const;

    kest::net::utils::IPAddress group;
    unsigned short port;
    unsigned int interfaceIndex;
    ScanReceiveLoop<ProbePacket> loop;
    mutable Mutex callMutex;
};

// Index of a named interface; InvalidArgumentException "Interface [name] does
// not exist" when there is none.
unsigned int ScanInterfaceIndex(const std::string& interfaceName, const char* source);
// Checks that an index names an interface: InvalidArgumentException for
// ENXIO, RuntimeException for any other failure.
void ScanCheckInterfaceIndex(unsigned int interfaceIndex, const char* source);

}  // namespace KEST::MESH::SDK::ScanWired
