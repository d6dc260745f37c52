#pragma once
// A node's side of the wired scan: listens on the wired interface for probes
// (ff02::1, port 7783) and answers each with the node's self-description,
// sealed to the probe's key, by unicast to the probe's source, port 7784.

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kestmesh/scan_wired/packet.hpp"
#include "kestmesh/scan_wired/probe_guard.hpp"
#include "kestmesh/utils/mutex.hpp"

namespace KEST::MESH::SDK::ScanWired {

class WiredScanListener;

struct ScanResponderInitData {
    std::string os_name;
    uint32_t os_build_num = 0;
    uint8_t os_update_num = 0;
    std::string unique;
    std::string serial;
    uint16_t access_port = 0;
};

class REScanResponder {
public:
    // Answers per second at most, and the burst allowed at once, to each
    // source address: any host on the link can send probes, and each answer
    // costs a sealing and a socket, but one sender's flood never makes the
    // node skip another's probe.
    static constexpr unsigned int kAnswersPerSecond = ProbeGuard::kPerSecond;
    static constexpr unsigned int kAnswerBurst = ProbeGuard::kBurst;

    // Throws IpAddressNotExistException when the interface has no IPv6
    // link-local address, RuntimeException when its MAC cannot be read.
    REScanResponder(const ScanResponderInitData& data, const std::string& interfaceName);
    // Stops listening first: the listener's thread may be answering a probe.
    ~REScanResponder();
    REScanResponder(const REScanResponder&) = delete;
    REScanResponder& operator=(const REScanResponder&) = delete;

    void StartListening();
    void StopListening();
    ResponsePacket GetUptimeUpdatedResponse() const;
    // Answers one probe; called by the listener on its IO thread. The flood
    // guard reads the kit's clock (Time), so tests can set the time.
    void ProbeCallback(const ProbePacket& probe, const sockaddr_storage& source);

    static ResponsePacket GatherResponseInfo(const std::string& interfaceName, const ScanResponderInitData& data);

private:
    void _StartListening();
    void _StopListening();

    std::string interfaceName;
    int callbackId = -1;
    bool listening = false;
    std::shared_ptr<WiredScanListener> listener;
    ResponsePacket response;
    Mutex mutex;
    unsigned int interfaceIndex = 0;
    // Touched by the IO thread only.
    ProbeGuard guard;
};

}  // namespace KEST::MESH::SDK::ScanWired
