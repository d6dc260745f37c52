/*
 * Classifies a custom topology config by its links: no links means auto detection; all wireless
 * links within kMaxWirelessValue means manual wireless; exactly one Ethernet link means Ethernet
 * only; anything else is unknown.
 */
#include "kestmesh/client/custom_topology.hpp"

#include <algorithm>

namespace KEST::MESH::SDK::Client {

bool CustomTopologyConfig::IsAutoDetection() const { return links.empty(); }

bool CustomTopologyConfig::IsManualWireless() const
{
    return !links.empty() && std::all_of(links.begin(), links.end(), [](const CustomTopologyLink& link) {
               return link.kind == CustomTopologyLink::kWireless &&
                      link.value <= CustomTopologyLink::kMaxWirelessValue;
           });
}

bool CustomTopologyConfig::IsEtherOnly() const
{
    return links.size() == 1 && links.front().kind == CustomTopologyLink::kEthernet;
}

int CustomTopologyConfig::GetMode() const
{
    if (IsAutoDetection()) return MODE_AUTO_DETECTION;
    // Checked before the Ethernet test, so a mix such as one wireless and one Ethernet link passes
    // neither test and gives MODE_UNKNOWN.
    if (IsManualWireless()) return MODE_MANUAL_WIRELESS;
    if (IsEtherOnly()) return MODE_ETHER_ONLY;
    return MODE_UNKNOWN;
}

}  // namespace KEST::MESH::SDK::Client
