#pragma once
// The node's wireless topology as the wireless core keeps it.
#include <string>

namespace kestwireless::wifi::utils {

// Where the wireless core records the topology it runs: one decimal number.
inline constexpr const char* kTopologyFile = "/var/run/kestwireless/topology";

// Topology values callers tell apart. 2 means the controller bridges its
// LAN itself (its mesh bridge is lbr0).
inline constexpr int kTopologyUnknown = 0;
inline constexpr int kTopologyLocalBridge = 2;

// The number in kTopologyFile (blanks and a final newline allowed);
// kTopologyUnknown when the file is missing, empty or holds anything else.
int ReadTopology();

}  // namespace kestwireless::wifi::utils
