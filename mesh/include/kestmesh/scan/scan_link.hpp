#pragma once
// A device heard by another in a scan: child heard from parent with a signal
// value. Lower values are stronger links.

#include <cstdint>

namespace KEST::MESH::SDK::Scan {

// The parent id of a link that was heard by no device.
inline constexpr std::uint32_t kNoParentDevice = 255;

class ScanLink {
public:
    ScanLink() = default;
    ScanLink(unsigned int child, int rssi, unsigned int parent) : child(child), rssi(rssi), parent(parent) {}
    ScanLink(const ScanLink&) = default;
    ScanLink(ScanLink&&) = default;
    ScanLink& operator=(const ScanLink&) = default;
    ScanLink& operator=(ScanLink&&) = default;
    virtual ~ScanLink() = default;

    std::uint32_t child = 0;
    std::int32_t rssi = 0;
    std::uint32_t parent = 0;  // kNoParentDevice: none
};

}  // namespace KEST::MESH::SDK::Scan
