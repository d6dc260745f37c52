#pragma once
// Archive form of the Wi-Fi records that cross D-Bus. Every record with an
// archive form is archived by walking its one description
// (records/record_fields.hpp): the rows in order, each member handed to the
// archive as it is, for writing and reading alike. The D-Bus clients read and
// write exactly these bytes, so the description rows are a wire format.
//
// The MAC address is the one value with a hand-made form.

#include <boost/archive/archive_exception.hpp>

#include <cstdint>

#include "kestwifi/mac_address.hpp"
#include "records/records.hpp"

namespace KEST::Wifi {

template <class Archive, class T>
    requires(HasForm<T>(kFormArchive))
void serialize(Archive& ar, T& record, const unsigned int /*version*/) {
    ForEachRow(DescriptionOf<T>(), [&](const auto& row) {
        if constexpr ((kRowFlags<decltype(row)> & kNotArchived) == 0) {
            ar & row.Of(record);
        }
    });
}

}  // namespace KEST::Wifi

namespace KEST::Wifi::Util {

// Records of this namespace are found by argument-dependent lookup here.
using KEST::Wifi::serialize;

// A 4-byte octet count (always 6 when written), then the octets in the order
// the address holds them. Reading takes at most 6: a larger count fails with
// the archive's array-size error; a smaller one fills only the first octets
// and leaves the others as they were.
template <class Archive>
void serialize(Archive& ar, MACAddress& mac, const unsigned int /*version*/) {
    auto& octets = mac.GetOctets();
    if constexpr (Archive::is_loading::value) {
        std::uint32_t count = 0;
        ar & count;
        if (count > octets.size()) {
            throw boost::archive::archive_exception(boost::archive::archive_exception::array_size_too_short);
        }
        for (std::uint32_t i = 0; i < count; ++i) ar & octets[i];
    } else {
        std::uint32_t count = static_cast<std::uint32_t>(octets.size());
        ar & count;
        for (auto& octet : octets) ar & octet;
    }
}

}  // namespace KEST::Wifi::Util
