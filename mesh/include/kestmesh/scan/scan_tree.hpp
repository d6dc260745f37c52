#pragma once
// The topology of a scan: devices and the links by which they heard each
// other, turned into the order in which to configure them. Device i must have
// id i; device 0 is the node that configures the others. The caller fills
// both members directly and serialises all access.
//
// Typical use: RemoveLowRssiLink(), RemoveIsolated(), then
// GenerateConfigureDeviceList(): device 0 first, then every device reachable
// from it, breadth first along a minimum spanning arborescence of the links,
// each with the names of its potential WPS delegates (the devices that heard
// it).
//
// Links whose child, or whose parent other than kNoParentDevice, is not the
// position of a device in the list take no part; a parent of kNoParentDevice
// is never followed, even when there is a device 255.

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "kestmesh/scan/scan_device.hpp"
#include "kestmesh/scan/scan_link.hpp"

namespace KEST::MESH::SDK::Scan {

using ConfigureDeviceList = std::vector<std::pair<ScanDevice, std::vector<std::string>>>;

class ScanTree {
public:
    ScanTree() = default;
    ScanTree(const ScanTree&) = default;
    ScanTree(ScanTree&&) = default;
    ScanTree& operator=(const ScanTree&) = default;
    ScanTree& operator=(ScanTree&&) = default;
    virtual ~ScanTree() = default;

    // A copy of the last device with this id; a default ScanDevice (id 0,
    // empty name, isolated) when there is none.
    ScanDevice FindDeviceByDeviceId(unsigned int id) const;
    // Whether a link with the same child and parent is present (the signal
    // value is not compared).
    bool checkExistence(const ScanLink& link) const;
    // Drops the links too weak to use (rssi -9 and above); links without a
    // parent stay.
    void RemoveLowRssiLink();
    // Clears `isolated` on exactly the devices reachable from device 0 along
    // links from parent to child. Sets no flag; removes nothing.
    void RemoveIsolated();
    // Reads the tree, changes nothing. Uses the `isolated` flags as they
    // are: without RemoveIsolated only device 0 is listed. When the links
    // give no arborescence, device 0 alone with no delegates.
    ConfigureDeviceList GenerateConfigureDeviceList() const;

    std::vector<ScanDevice> devices;
    std::list<ScanLink> links;  // insertion order breaks ties
};

}  // namespace KEST::MESH::SDK::Scan
