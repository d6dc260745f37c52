#pragma once
// The network list the benchmarks move around: five networks as a unit with
// three radios would hold them, every field filled in.
#include <vector>

#include "records/network_setting.hpp"

namespace kest::bench {

inline constexpr int kSampleNetworkCount = 5;

std::vector<KEST::Wifi::NetworkSetting> SampleNetworks(int count = kSampleNetworkCount);

}  // namespace kest::bench
