/*
 * Plain records for the join exchange. Each serialize template below fixes the archive order field
 * by field: that list decides the encoding, not the declaration order. Writer and reader must
 * therefore use the same list, and a field moved or added in it changes the encoding.
 */
#pragma once
// Joining a node to the mesh over Wi-Fi or Ethernet (request and reply), and
// the report of a WPS exchange's outcome.

#include <net/ethernet.h>
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestmesh/client/archive_values.hpp"
#include "kestmesh/utils/crypto.hpp"
#include "kestmesh/utils/interface.hpp"

namespace KEST::MESH::SDK::Client {

enum WPS_RESULT : std::int32_t {
    WPS_RESULT_SUCCESS = 0,
    WPS_RESULT_FAILED = 1,
    WPS_RESULT_TIMEOUT = 2,
    WPS_RESULT_OVERLAP = 3,
};

struct WPSResultInfo {
    WPS_RESULT code = WPS_RESULT_SUCCESS;
    std::string text1;
    std::string text2;
};

// The key is wiped when the record is destroyed (AES_256_KEY does it).
struct JoinNetworkInfo {
    std::string text1;
    // Value-initialised to all zero octets, the unspecified address, until set.
    in6_addr ipv6_address{};
    std::uint16_t short1 = 0;
    std::int32_t number1 = 0;
    std::uint8_t byte1 = 0;
    std::string text2;
    std::string text3;
    AES_256_KEY key;
    std::string text4;
    std::string text5;
    std::vector<std::uint32_t> numbers;
    std::string text6;
    std::string text7;
    std::string text8;
};

struct JoinReturnInfo {
    std::string text1;
    std::int32_t number1 = 0;
    std::uint8_t byte1 = 0;
    std::string text2;
    std::string text3;
    ether_addr mac{};
    std::map<std::string, ether_addr> macs_by_name;
    std::vector<ether_addr> macs;
    in6_addr ipv6_address{};
    std::uint16_t short1 = 0;
    std::uint16_t short2 = 0;
    std::map<WIFI_BAND, ether_addr> band_macs1;
    std::map<WIFI_BAND, ether_addr> band_macs2;
    std::int32_t number2 = 0;
    std::vector<std::uint32_t> numbers;
};

template <class Ar>
void serialize(Ar& ar, WPSResultInfo& w, unsigned)
{
    ar & w.code & w.text1 & w.text2;
}

template <class Ar>
void serialize(Ar& ar, JoinNetworkInfo& j, unsigned)
{
    // The key travels between text3 and text4 as count 32 and its bytes, through the AES_256_KEY
    // archive form.
    ar & j.text1 & j.ipv6_address & j.short1 & j.number1 & j.byte1 & j.text2 & j.text3 & j.key & j.text4 & j.text5 &
        j.numbers & j.text6 & j.text7 & j.text8;
}

template <class Ar>
void serialize(Ar& ar, JoinReturnInfo& j, unsigned)
{
    // Each ether_addr, whether alone or inside a map or vector, is written through the six-octet
    // form from archive_values.hpp.
    ar & j.text1 & j.number1 & j.byte1 & j.text2 & j.text3 & j.mac & j.macs_by_name & j.macs & j.ipv6_address &
        j.short1 & j.short2 & j.band_macs1 & j.band_macs2 & j.number2 & j.numbers;
}

}  // namespace KEST::MESH::SDK::Client
