/*
 * A single record of update progress whose serialize archives its seven members in declaration
 * order.
 */
#pragma once
// Progress of a system update over the mesh.

#include <cstdint>
#include <string>

#include "kestmesh/client/archive_values.hpp"

namespace KEST::MESH::SDK::Client {

struct SystemUpdateProgress {
    std::string text1;
    std::string text2;
    std::int32_t number1 = 0;
    std::int32_t number2 = 0;
    std::int32_t number3 = 0;
    std::string text3;
    std::string text4;
};

template <class Ar>
void serialize(Ar& ar, SystemUpdateProgress& p, unsigned)
{
    // Texts and numbers interleave on the wire exactly as listed; reordering here changes the
    // layout.
    ar & p.text1 & p.text2 & p.number1 & p.number2 & p.number3 & p.text3 & p.text4;
}

}  // namespace KEST::MESH::SDK::Client
