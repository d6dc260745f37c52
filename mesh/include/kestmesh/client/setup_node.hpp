#pragma once
// Setup of new nodes: the request that starts it and the progress reply.

#include <net/ethernet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestmesh/client/archive_values.hpp"
#include "kestmesh/client/error_code.hpp"
#include "kestmesh/status_ui/mesh_setup_status.hpp"

namespace KEST::MESH::SDK::Client {

struct WirelessSetupNodeInfo {
    std::string text1;
    std::string text2;
};

struct WireSetupNodeInfo {
    std::string text1;
    std::string text2;
    std::string text3;
};

struct SetupNodeInfo {
    std::vector<WirelessSetupNodeInfo> wireless_nodes;
    std::vector<WireSetupNodeInfo> wire_nodes;
};

// One node's progress, as the setup status the user interface shows.
struct WireSetupNodeProgress {
    std::string name;
    std::string serial;
    ether_addr bssid{};
    std::uint32_t percentage = 0;
    MESH_SETUP_STEP step = MESH_SETUP_STEP_IDLE;
    MESH_SETUP_STATUS status = MESH_SETUP_STATUS_IDLE;
    MESH_SETUP_ERROR_CODE error_code = MESH_SETUP_ERROR_NONE;
    std::string upgrade_version;
};

struct WirelessSetupNodeProgress : WireSetupNodeProgress {
    std::int32_t signal_strength = 0;
};

struct SetupNodeProgress {
    ERROR_CODE code = NONE;
    std::vector<WirelessSetupNodeProgress> wireless_progress;
    std::vector<WireSetupNodeProgress> wire_progress;
};

template <class Ar>
void serialize(Ar& ar, WirelessSetupNodeInfo& n, unsigned)
{
    ar & n.text1 & n.text2;
}

template <class Ar>
void serialize(Ar& ar, WireSetupNodeInfo& n, unsigned)
{
    ar & n.text1 & n.text2 & n.text3;
}

template <class Ar>
void serialize(Ar& ar, SetupNodeInfo& s, unsigned)
{
    ar & s.wireless_nodes & s.wire_nodes;
}

template <class Ar>
void serialize(Ar& ar, WireSetupNodeProgress& p, unsigned)
{
    ar & p.name & p.serial & p.bssid & p.percentage & p.step & p.status & p.error_code & p.upgrade_version;
}

// Written flat: the wired members, then the signal strength, under the one
// preamble of this record.
template <class Ar>
void serialize(Ar& ar, WirelessSetupNodeProgress& p, unsigned)
{
    ar & p.name & p.serial & p.bssid & p.percentage & p.step & p.status & p.error_code & p.upgrade_version &
        p.signal_strength;
}

template <class Ar>
void serialize(Ar& ar, SetupNodeProgress& p, unsigned)
{
    ar & p.code & p.wireless_progress & p.wire_progress;
}

}  // namespace KEST::MESH::SDK::Client
