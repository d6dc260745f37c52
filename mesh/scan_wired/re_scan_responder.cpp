/*
 * Answers wired scan probes on one interface. The response is built once at construction from the
 * interface's link-local IPv6 address and MAC plus the caller's init data. Each accepted probe
 * gets a copy with the current uptime, sealed to the key in the probe and sent back to the probe's
 * source. StartListening creates a multicast listener and registers ProbeCallback on it, and
 * StopListening undoes both; the two take the mutex while their underscore variants do the work.
 * Probes are filtered by address family, link-local source on this interface, key size and the
 * per-source guard, in that order.
 */
#include "kestmesh/scan_wired/re_scan_responder.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/ether.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/mac.hpp"
#include "kestmesh/scan_wired/cap_scan_sender.hpp"
#include "kestmesh/scan_wired/scan_listener.hpp"
#include "kestmesh/scan_wired/scan_sender.hpp"
#include "kestmesh/utils/address.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::IpAddressNotExistException;
using Exception::RuntimeException;
using kest::net::utils::IPAddress;

ResponsePacket REScanResponder::GatherResponseInfo(const std::string& interfaceName, const ScanResponderInitData& data)
{
    Address::AddressPair linkLocal;
    // Link-local and MAC lookups signal failure with a negative return. Either failure aborts
    // construction, since the response cannot be built without them.
    if (Address::GetInterfaceIPv6LinkLocal(interfaceName, linkLocal) < 0) {
        throw IpAddressNotExistException(KEST_MESH_LOCATION,
                                         "Fail to get [" + interfaceName + "] IPv6 link-local address");
    }
    Mac mac;
    if (Utils::GetIfMAC(interfaceName, mac) < 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to get [" + interfaceName + "] MAC address");
    }
    in6_addr ipv6{};
    // inet_pton returns 1 on success, 0 when the text is not an address, and -1 with errno set
    // otherwise.
    const int result = inet_pton(AF_INET6, linkLocal.first.c_str(), &ipv6);
    if (result == 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Ill-formed address [" + linkLocal.first + "]");
    }
    if (result != 1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to inet_pton, errno: [" + std::to_string(errno) + "]");
    }
    ether_addr macAddress{};
    if (ether_aton_r(mac.ToCString(), &macAddress) == nullptr) {
        throw RuntimeException(KEST_MESH_LOCATION, "ether_aton failed on [" + mac.ToString() + "]");
    }
    // os_version is sent empty and uptime starts at 0; GetUptimeUpdatedResponse fills in uptime
    // for each reply.
    return ResponsePacket(data.os_name, data.unique, data.serial, "", data.os_build_num, data.os_update_num,
                          macAddress, ipv6, data.access_port, 0);
}

REScanResponder::REScanResponder(const ScanResponderInitData& data, const std::string& interfaceName)
    : interfaceName(interfaceName), response(GatherResponseInfo(interfaceName, data))
{
    // Compared with the scope id of every probe source in ProbeCallback.
    interfaceIndex = if_nametoindex(interfaceName.c_str());
}

REScanResponder::~REScanResponder()
{
    // Exceptions are logged rather than let out of the destructor. Stopping here removes the
    // callback that captures this before the object is gone.
    try {
        _StopListening();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception in destructor: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unhandled and unknown exception in destructor", KEST_SRC, __LINE__);
    }
}

void REScanResponder::StartListening()
{
    if (!RunWithLock(mutex, [this] { _StartListening(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to start listening");
    }
}

void REScanResponder::StopListening()
{
    if (!RunWithLock(mutex, [this] { _StopListening(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to stop listening");
    }
}

void REScanResponder::_StartListening()
{
    // Repeated starts are no-ops, so at most one listener and one callback exist at a time.
    if (listening) {
        return;
    }
    listener = std::make_shared<WiredScanListener>(IPAddress(SCAN_PROBE_GROUP), interfaceName, SCAN_PROBE_PORT);
    callbackId = listener->AddCallback(
        [this](const ProbePacket& probe, const sockaddr_storage& source) { ProbeCallback(probe, source); });
    listener->StartListening();
    listening = true;
}

void REScanResponder::_StopListening()
{
    if (!listening) {
        return;
    }
    // The listener is stopped before its callback is removed and before it is released.
    listening = false;
    listener->StopListening();
    listener->DelCallback(callbackId);
    listener.reset();
}

ResponsePacket REScanResponder::GetUptimeUpdatedResponse() const
{
    ResponsePacket copy = response;
    long uptime = 0;
    if (Utils::GetSystemUptime(uptime) < 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "fail to get system uptime");
    }
    copy.uptime = static_cast<unsigned long long>(static_cast<long long>(uptime));
    return copy;
}

void REScanResponder::ProbeCallback(const ProbePacket& probe, const sockaddr_storage& source)
{
    char text[INET6_ADDRSTRLEN] = {};
    // IPv4 sources are only logged; the address text is produced for the log line.
    if (source.ss_family == AF_INET) {
        const auto& from = reinterpret_cast<const sockaddr_in&>(source);
        if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)) == nullptr) {
            throw RuntimeException(KEST_MESH_LOCATION, "inet_ntop failed on IPv4 address");
        }
        syslog(LOG_ERR, "%s:%d IPv4 currently not supported, received packet from [%s]", KEST_SRC, __LINE__, text);
        return;
    }
    if (source.ss_family != AF_INET6) {
        throw RuntimeException(KEST_MESH_LOCATION,
                               "Unrecognized address family [" + std::to_string(source.ss_family) + "]");
    }
    const auto& from = reinterpret_cast<const sockaddr_in6&>(source);
    if (inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof(text)) == nullptr) {
        throw RuntimeException(KEST_MESH_LOCATION, "inet_ntop failed on IPv6 address");
    }
    // A controller on the wired segment probes from its link-local address on
    // it; anything else is not answered.
    if (!IN6_IS_ADDR_LINKLOCAL(&from.sin6_addr) || from.sin6_scope_id != interfaceIndex) {
        syslog(LOG_WARNING, "%s:%d Ignoring probe from [%s]: not link-local on %s", KEST_SRC, __LINE__, text,
               interfaceName.c_str());
        return;
    }
    // The key is used to seal the reply, so a key of the wrong size is dropped here rather than
    // failing in the responder.
    if (probe.public_key.size() != PUBLIC_KEY_SIZE) {
        syslog(LOG_WARNING, "%s:%d Ignoring probe from [%s]: key of %zu bytes", KEST_SRC, __LINE__, text,
               probe.public_key.size());
        return;
    }
    // When the clock cannot be read the probe is answered: the guard only
    // ever holds back a sender it has seen too often.
    timespec now{};
    // Nanoseconds are tv_sec * 1e9 + tv_nsec; for example, 5 s and 250 ns give 5000000250.
    if (Time::MakeTimestamp(now) == 0 &&
        !guard.Admit(from.sin6_addr, from.sin6_scope_id,
                     static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec)) {
        syslog(LOG_WARNING, "%s:%d Too many probes, not answering [%s]", KEST_SRC, __LINE__, text);
        return;
    }
    syslog(LOG_DEBUG, "%s:%d Received probe packet from [%s]", KEST_SRC, __LINE__, text);
    // The address text has no scope, so the interface name supplies the scope for the reply to a
    // link-local source.
    const WiredScanResponder responder(IPAddress(text), SCAN_RESPONSE_PORT, interfaceName);
    responder.Respond(GetUptimeUpdatedResponse(), probe.public_key);
}

}  // namespace KEST::MESH::SDK::ScanWired
