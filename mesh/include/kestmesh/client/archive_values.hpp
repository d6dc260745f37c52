#pragma once
// Archive forms of the value types that client records hold but do not own:
// the system's address structures, the kit's MAC and key values, and the
// network library's port records. Each carries its class preamble like any
// record. Readers never write past a fixed-size value: a count larger than
// the value fails with array_size_too_short, a smaller one fills the start
// and leaves the rest zero.

#include <net/ethernet.h>
#include <netinet/in.h>

#include "kest/binary_archive.hpp"
#include "kestmesh/mac.hpp"
#include "kestmesh/utils/crypto.hpp"
#include "kestnet/eth_port.hpp"
#include "kestnet/port_def.hpp"

namespace kest::archive {

// Six octets in transmission order, after the count 6.
template <class Ar>
void serialize(Ar& ar, ether_addr& addr, unsigned)
{
    ar & addr.ether_addr_octet;
}

// Sixteen octets in network order, after the count 16.
template <class Ar>
void serialize(Ar& ar, in6_addr& addr, unsigned)
{
    ar & addr.s6_addr;
}

}  // namespace kest::archive

namespace KEST::MESH::SDK {

// The address text as the value keeps it; a text read back that is no
// well-formed address is kept and reports IsFormalized() false.
void serialize(kest::archive::BinaryOArchive& ar, Mac& mac, unsigned);
void serialize(kest::archive::BinaryIArchive& ar, Mac& mac, unsigned);

// The key's byte vector: count 32 and the bytes. No copy of the key outlives
// the call unwiped.
void serialize(kest::archive::BinaryOArchive& ar, AES_256_KEY& key, unsigned);
void serialize(kest::archive::BinaryIArchive& ar, AES_256_KEY& key, unsigned);

}  // namespace KEST::MESH::SDK

namespace kest::net {

template <class Ar>
void serialize(Ar& ar, PORT_DEF& port, unsigned)
{
    ar & port.type & port.index;
}

template <class Ar>
void serialize(Ar& ar, EthPort::LINK_INFO& link, unsigned)
{
    ar & link.speed & link.link_up;
}

}  // namespace kest::net
