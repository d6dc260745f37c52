#pragma once
// The unit's LAN side: the bridge that joins the wired ports and the
// fronthaul access points, on which the other mesh nodes' IPv6 link-local
// addresses are reachable. Objects are made through DI<Lan>::Make.
#include <memory>
#include <string>

#include "kestnet/di.hpp"

namespace kest::net {

// Collaborators a Lan may be given; an empty pointer selects the kernel's
// own addresses and the real file system.
class Ip;
namespace internal {
class FileIO;
}

class Lan {
public:
    // The LAN bridge of every model.
    static constexpr const char* kInterface = "br0";

    Lan(std::shared_ptr<Ip> ip, std::shared_ptr<internal::FileIO> files);

    // The LAN interface's name. Throws std::runtime_error when the unit has
    // no such interface (the LAN is not up yet).
    std::string GetIfName() const;

private:
    std::shared_ptr<Ip> ip_;
    std::shared_ptr<internal::FileIO> files_;
};

}  // namespace kest::net
