/*
 * Three records describe MAC filtering for a network context: a device named by its address, a
 * profile that groups devices under one action, and a global device list with broadcast limits.
 * Each Describe names every member once, and JSON and the D-Bus archive walk those rows in the
 * same order.
 */
#pragma once
// MAC filter records of a network context (nested in misc.json).
#include <cstdint>
#include <string>
#include <vector>

#include "kestwifi/mac_address.hpp"
#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct MACFilterDevice {
    std::string name;
    // Archived by its own hand-made serialize as a 4-byte octet count followed by the octets, not
    // through a description.
    Util::MACAddress mac_address;
};

constexpr auto Describe(RecordTag<MACFilterDevice>) {
    using R = MACFilterDevice;
    return RecordFields("mac filter device", kFormJson | kFormArchive,
                        Row("name", &R::name),
                        Row("mac_address", &R::mac_address));
}

struct MACFilterProfile {
    // The number that MACFilter::profile_id of a network refers to, where -1 means no profile.
    int32_t id{};
    std::string name;
    MACFilterAction action{};  // Allow: only these devices; Deny: not these
    std::vector<MACFilterDevice> devices;
};

constexpr auto Describe(RecordTag<MACFilterProfile>) {
    using R = MACFilterProfile;
    return RecordFields("mac filter profile", kFormJson | kFormArchive,
                        Row("id", &R::id),
                        Row("name", &R::name),
                        Row("action", &R::action),
                        Row("devices", &R::devices));
}

struct MACFilterGlobal {
    std::vector<MACFilterDevice> devices;
    bool enable_prevent_broadcast{};
    int32_t maximum_broadcast{};
};

constexpr auto Describe(RecordTag<MACFilterGlobal>) {
    using R = MACFilterGlobal;
    return RecordFields("mac filter global", kFormJson | kFormArchive,
                        Row("devices", &R::devices),
                        Row("enable_prevent_broadcast", &R::enable_prevent_broadcast),
                        Row("maximum_broadcast", &R::maximum_broadcast));
}

}  // namespace KEST::Wifi
