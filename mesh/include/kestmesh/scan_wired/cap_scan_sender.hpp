#pragma once
// The controller's side of the wired scan: each scan makes a fresh key pair,
// receives sealed responses on the wired interface's link-local address, port
// 7784, multicasts one probe carrying the public key to ff02::1, port 7783,
// and files every response that opens with the scan's key under the node's
// serial, whatever address it came from. The caller reads the results at any
// time and stops the scan when it wants to.

#include <netinet/in.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "kestmesh/scan_wired/ethernet_scan_reply_entry.hpp"
#include "kestmesh/scan_wired/packet.hpp"
#include "kestmesh/utils/mutex.hpp"

namespace KEST::MESH::SDK::ScanWired {

class WiredScanResponseReceiver;

inline constexpr unsigned short SCAN_PROBE_PORT = 7783;
inline constexpr unsigned short SCAN_RESPONSE_PORT = 7784;
inline constexpr const char* SCAN_PROBE_GROUP = "ff02::1";

class CAPScanSender {
public:
    // At most this many nodes are kept per scan; answers of further serials
    // are dropped with a warning (known serials are still refreshed).
    static constexpr std::size_t kMaxScanEntries = 256;

    CAPScanSender(const std::string& interfaceName, const std::string& secondText);
    // Stops a running scan first: the receiver's thread may be filing a
    // response until it is joined.
    ~CAPScanSender();
    CAPScanSender(const CAPScanSender&) = delete;
    CAPScanSender& operator=(const CAPScanSender&) = delete;

    // A start that fails leaves the scanner idle, so the next start scans.
    void StartScan();
    void StopScan();
    std::map<std::string, EthernetScanReplyEntry> GetScanResult() const;

    // Files one response and logs where it came from (also when that is not
    // the address the node announces); called by the receiver on its IO
    // thread.
    void ResponseCallback(const ResponsePacket& response, const sockaddr_storage& source);

private:
    void _StartScan();
    void _StopScan();
    std::map<std::string, EthernetScanReplyEntry> _GetScanResult() const;
    void GenKeypair(std::vector<uint8_t>& publicKey, std::vector<uint8_t>& secretKey) const;

    int callbackId = -1;
    bool scanning = false;
    std::map<std::string, EthernetScanReplyEntry> results;
    std::shared_ptr<WiredScanResponseReceiver> receiver;
    std::string secondText;
    std::string interfaceName;
    mutable Mutex operationMutex;
    mutable Mutex resultMutex;
};

}  // namespace KEST::MESH::SDK::ScanWired
