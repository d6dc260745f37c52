/*
 * Checks on each call that the fixed LAN bridge exists, using if_nametoindex, which gives 0 for an
 * unknown name, and only then returns its name.
 */
#include "kestnet/lan.hpp"

#include <net/if.h>

#include <stdexcept>

namespace kest::net {

Lan::Lan(std::shared_ptr<Ip> ip, std::shared_ptr<internal::FileIO> files) : ip_(std::move(ip)), files_(std::move(files))
{
}

std::string Lan::GetIfName() const
{
    if (if_nametoindex(kInterface) == 0) {
        throw std::runtime_error(std::string("LAN interface ") + kInterface + " does not exist");
    }
    return kInterface;
}

}  // namespace kest::net
