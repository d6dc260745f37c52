#pragma once
// LED setting of one node as it crosses D-Bus, after the kit's JSON LED
// record: the mode and the week's schedule text.

#include <string>

#include "kestmesh/client/archive_values.hpp"
#include "kestmesh/utils/led_mode.hpp"

namespace KEST::MESH::SDK::Client {

struct LedConfig {
    LED_MODE mode = LED_MODE_NORMAL;
    std::string schedule;
};

template <class Ar>
void serialize(Ar& ar, LedConfig& l, unsigned)
{
    ar & l.mode & l.schedule;
}

}  // namespace KEST::MESH::SDK::Client
