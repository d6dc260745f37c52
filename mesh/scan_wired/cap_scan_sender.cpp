/*
 * Runs a wired discovery scan over one interface. Each start clears old results, makes a fresh key
 * pair, and starts a receiver on the interface's IPv6 link-local address. It then multicasts a
 * probe that carries the public key. Responses arrive through a callback and are filed by serial
 * number behind resultMutex, up to kMaxScanEntries. The public start, stop and result calls
 * serialize on operationMutex and delegate to the underscore versions, which run under that lock.
 * The scanning flag turns a repeated start or stop into a no-op, and destruction stops any running
 * scan.
 */
#include "kestmesh/scan_wired/cap_scan_sender.hpp"

#include <arpa/inet.h>
#include <sodium.h>
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "kest/src_path.hpp"
#include "kestmesh/compatibility/compatibility.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/scan_response_receiver.hpp"
#include "kestmesh/scan_wired/scan_sender.hpp"
#include "kestmesh/utils/address.hpp"
#include "kestmesh/utils/json_text.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::RuntimeException;
using kest::net::utils::IPAddress;

CAPScanSender::CAPScanSender(const std::string& interfaceName, const std::string& secondText)
    : secondText(secondText), interfaceName(interfaceName)
{
}

// A destructor must not throw, so any failure while stopping is only logged.
CAPScanSender::~CAPScanSender()
{
    try {
        _StopScan();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception in destructor: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unhandled and unknown exception in destructor", KEST_SRC, __LINE__);
    }
}

void CAPScanSender::StartScan()
{
    // A false result from RunWithLock becomes an exception, while exceptions raised by _StartScan
    // itself pass through unchanged.
    if (!RunWithLock(operationMutex, [this] { _StartScan(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to start scan");
    }
}

void CAPScanSender::StopScan()
{
    if (!RunWithLock(operationMutex, [this] { _StopScan(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to stop scan");
    }
}

// Returns a copy, so the caller can read it while responses keep being filed.
std::map<std::string, EthernetScanReplyEntry> CAPScanSender::GetScanResult() const
{
    std::map<std::string, EthernetScanReplyEntry> copy;
    if (!RunWithLock(operationMutex, [&] { copy = _GetScanResult(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to get scan result");
    }
    return copy;
}

void CAPScanSender::GenKeypair(std::vector<uint8_t>& publicKey, std::vector<uint8_t>& secretKey) const
{
    publicKey.assign(crypto_box_PUBLICKEYBYTES, 0);
    secretKey.assign(crypto_box_SECRETKEYBYTES, 0);
    // sodium_init returns a negative value only on failure; an already initialized library passes.
    if (sodium_init() < 0 || crypto_box_keypair(publicKey.data(), secretKey.data()) != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to generate key pair");
    }
}

void CAPScanSender::_StartScan()
{
    // While a scan runs, a second start neither clears results nor sends another probe.
    if (scanning) {
        return;
    }
    scanning = true;
    std::vector<uint8_t> publicKey;
    std::vector<uint8_t> secretKey;
    try {
        Address::AddressPair linkLocal;
        if (Address::GetInterfaceIPv6LinkLocal(interfaceName, linkLocal) < 0) {
            throw RuntimeException(KEST_MESH_LOCATION,
                                   "Fail to get [" + interfaceName + "] IPv6 link-local address");
        }
        const IPAddress localAddress(linkLocal.first);
        // Results are cleared before the receiver exists, so the clear cannot discard a response
        // to this probe.
        if (!RunWithLock(resultMutex, [this] { results.clear(); })) {
            throw RuntimeException(KEST_MESH_LOCATION, "Fail to clear scan result");
        }
        GenKeypair(publicKey, secretKey);
        receiver = std::make_shared<WiredScanResponseReceiver>(localAddress, publicKey, secretKey, interfaceName,
                                                               SCAN_RESPONSE_PORT);
        // The secret key is wiped from this vector once the receiver has been built with it.
        sodium_memzero(secretKey.data(), secretKey.size());
        // The callback captures this, so _StopScan has to remove it and drop the receiver before
        // the sender goes away.
        callbackId = receiver->AddCallback(
            [this](const ResponsePacket& response, const sockaddr_storage& source) { ResponseCallback(response, source); });
        // The receiver listens before the probe is sent, so early responses are caught.
        receiver->StartReceiving();
        WiredScanSender(IPAddress(SCAN_PROBE_GROUP), localAddress, SCAN_PROBE_PORT, interfaceName)
            .SendProbe(ProbePacket(publicKey));
    } catch (...) {
        // Not left half started: the receiver goes (its thread joined) and the
        // flag is cleared, so the next start really scans.
        sodium_memzero(secretKey.data(), secretKey.size());
        scanning = false;
        receiver.reset();
        throw;
    }
}

void CAPScanSender::_StopScan()
{
    if (!scanning) {
        return;
    }
    // Results are kept on stop, so they can still be read afterwards.
    scanning = false;
    if (receiver) {
        receiver->StopReceiving();
        receiver->DelCallback(callbackId);
        receiver.reset();
    }
}

std::map<std::string, EthernetScanReplyEntry> CAPScanSender::_GetScanResult() const
{
    // GetScanResult calls this while it holds operationMutex. Taking resultMutex inside it keeps
    // one lock order, because the callback takes resultMutex alone.
    std::map<std::string, EthernetScanReplyEntry> copy;
    if (!RunWithLock(resultMutex, [&] { copy = results; })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to copy scan result");
    }
    return copy;
}

void CAPScanSender::ResponseCallback(const ResponsePacket& response, const sockaddr_storage& source)
{
    // Every response that opened with this scan's key is filed, whatever
    // address it came from: an ordinary node may announce one of its
    // link-local addresses and send from another (a second, deprecated one),
    // and the sender's address is only reported.
    const bool compatible =
        Compatibility::WifiCompatibility::IsRegionCompatibleWithLocal(response.serial, response.unique);
    const EthernetScanReplyEntry entry(response.os_name, response.unique, response.serial, response.os_version,
                                       response.os_build_num, response.os_update_num, response.mac_address,
                                       response.ipv6_address, response.access_port, response.uptime, compatible);
    // filed stays false only for a new serial once the map already holds kMaxScanEntries entries;
    // a known serial is always refreshed, even when the map is full.
    bool filed = false;
    if (!RunWithLock(resultMutex, [&] {
            const auto it = results.find(response.serial);
            if (it != results.end()) {
                it->second = entry;
                filed = true;
            } else if (results.size() < kMaxScanEntries) {
                results.emplace(response.serial, entry);
                filed = true;
            }
        })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to insert response into vector");
    }
    if (!filed) {
        syslog(LOG_WARNING, "%s:%d Scan result full (%zu nodes), response of [%s] dropped", KEST_SRC, __LINE__,
               kMaxScanEntries, response.serial.c_str());
        return;
    }
    // The response is already filed at this point, and what follows only logs where it came from.
    const std::string json = JsonText::ToString(entry.ToJson());
    char addressText[1024] = {};
    if (source.ss_family == AF_INET6) {
        const auto& from = reinterpret_cast<const sockaddr_in6&>(source);
        if (inet_ntop(AF_INET6, &from.sin6_addr, addressText, sizeof(addressText)) == nullptr) {
            syslog(LOG_WARNING, "%s:%d Receive %s from unprintable IPv6 address", KEST_SRC, __LINE__, json.c_str());
            return;
        }
        syslog(LOG_DEBUG, "%s:%d Receive %s from [%s]", KEST_SRC, __LINE__, json.c_str(), addressText);
        // Compares the raw bytes of the source address with the announced address; a mismatch is
        // only logged.
        if (std::memcmp(&from.sin6_addr, &response.ipv6_address, sizeof(in6_addr)) != 0) {
            char announced[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &response.ipv6_address, announced, sizeof(announced));
            syslog(LOG_INFO, "%s:%d Response of [%s] comes from [%s], not from the address it announces [%s]",
                   KEST_SRC, __LINE__, response.serial.c_str(), addressText, announced);
        }
    } else if (source.ss_family == AF_INET) {
        const auto& from = reinterpret_cast<const sockaddr_in&>(source);
        if (inet_ntop(AF_INET, &from.sin_addr, addressText, sizeof(addressText)) == nullptr) {
            syslog(LOG_WARNING, "%s:%d Receive %s from unprintable IPv4 address", KEST_SRC, __LINE__, json.c_str());
        } else {
            // An IPv4 source is logged as a warning, but its response stays filed.
            syslog(LOG_WARNING, "%s:%d Receive %s from IPv4 [%s]", KEST_SRC, __LINE__, json.c_str(), addressText);
        }
    } else {
        syslog(LOG_WARNING, "%s:%d Receive %s from unrecognized address family [%u]", KEST_SRC, __LINE__,
               json.c_str(), static_cast<unsigned>(source.ss_family));
    }
}

}  // namespace KEST::MESH::SDK::ScanWired
