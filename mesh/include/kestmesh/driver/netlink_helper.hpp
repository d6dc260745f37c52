#pragma once
// KEST::MESH::SDK::Driver::NetlinkHelper: the rtnetlink receiver with ten
// callback slots, turning raw payloads into the events the mesh daemon acts on:
//   - the Wi-Fi driver's custom wireless events ("Manage." texts with a decimal
//     data length and data at byte 30 of the text);
//   - a change of the bridges "br0", "lbr0" or "gbr0";
//   - a new IPv6 address of link scope;
//   - every new-link and new-neighbour payload, unchanged.
// An empty slot drops its event. Callbacks run on the receive thread, one at a
// time; a slot may be replaced at any time, and a callback already taken for
// an event still runs to its end.

#include <netinet/in.h>
#include <linux/if_addr.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestmesh/driver/netlink_receiver.hpp"

namespace KEST::MESH::SDK::Driver {

class NetlinkHelper : public NetlinkReceiver {
public:
    using Payload = std::shared_ptr<const std::vector<char>>;
    using DataCallback = std::function<void(Payload)>;
    using SignalCallback = std::function<void()>;
    using IPv6AddrCallback = std::function<void(const ifaddrmsg&, const in6_addr&, const ifa_cacheinfo&)>;

    // Offset in a custom event text where the data begins.
    static constexpr std::size_t kCustomDataOffset = 30;

    NetlinkHelper();
    // Stops a running loop before the slots go: the receive thread calls them.
    ~NetlinkHelper();

    bool StartLoop();
    bool StopLoop();

    // A setter given a null pointer (or an empty function) empties the slot,
    // like the matching Unset: a slot is either empty or callable.
    void SetWPSCallback(std::shared_ptr<DataCallback> callback);
    void SetScanLegacyCallback(std::shared_ptr<DataCallback> callback);
    void SetScanCallback(std::shared_ptr<DataCallback> callback);
    void SetWPSProbeCallback(std::shared_ptr<SignalCallback> callback);
    void SetBhWPSSeenCallback(std::shared_ptr<DataCallback> callback);
    void SetBridgeChangeCallback(std::shared_ptr<SignalCallback> callback);
    void SetBestAPScanResultCallback(std::shared_ptr<DataCallback> callback);
    void SetNewLinkLocalIPv6AddrCallback(std::shared_ptr<IPv6AddrCallback> callback);
    void SetNewLinkEventCallback(std::shared_ptr<DataCallback> callback);
    void SetNewNeighEventCallback(std::shared_ptr<DataCallback> callback);

    void UnsetWPSCallback();
    void UnsetScanLegacyCallback();
    void UnsetScanCallback();
    void UnsetWPSProbeCallback();
    void UnsetBhWPSSeenCallback();
    void UnsetBridgeChangeCallback();
    void UnsetBestAPScanResultCallback();
    void UnsetNewLinkLocalIPv6AddrCallback();
    void UnsetNewLinkEventCallback();
    void UnsetNewNeighEventCallback();

    // The handlers the constructor registers with the receiver; public so the
    // payload formats can be fed directly.
    void HandleWirelessEvent(Payload payload);
    void HandleBridgeChangeEvent(Payload payload);
    void HandleNewIPv6AddrEvent(Payload payload);
    void HandleNewLinkEvent(Payload payload);
    void HandleNewNeighEvent(Payload payload);

private:
    template <typename F>
    using Slot = std::shared_ptr<F>;

    int AddWirelessEventHandler();
    int AddBridgeChangeEventHandler();
    int AddNewIPv6AddrEventHandler();
    int AddNewLinkEventHandler();
    int AddNewNeighEventHandler();

    template <typename F>
    void Set(Slot<F>& slot, std::shared_ptr<F> callback);
    template <typename F>
    void Unset(Slot<F>& slot);
    template <typename F>
    Slot<F> Get(const Slot<F>& slot);

    // Returns false when the walk of this attribute must end.
    bool HandleCustomText(const char* text, std::size_t length);

    // Guards the slots only while one is read or replaced; callbacks run on a
    // copy of the pointer, outside it.
    std::mutex slotMutex_;
    Slot<DataCallback> wps_;
    Slot<DataCallback> scanLegacy_;
    Slot<DataCallback> scan_;
    Slot<SignalCallback> wpsProbe_;
    Slot<DataCallback> bhWpsSeen_;
    Slot<SignalCallback> bridgeChange_;
    Slot<DataCallback> bestApScanResult_;
    Slot<IPv6AddrCallback> newLinkLocalIPv6Addr_;
    Slot<DataCallback> newLinkEvent_;
    Slot<DataCallback> newNeighEvent_;
};

}  // namespace KEST::MESH::SDK::Driver
