#pragma once
// IGMP snooping of the node's bridges, as the kernel's bridge runs it
// (/sys/class/net/<bridge>/bridge/). Objects are made through DI<T>::Make.
#include <memory>
#include <string>
#include <utility>

#include "kestnet/di.hpp"

namespace kest::net {

// Collaborators an IgmpSnooping may be given; an empty pointer selects the
// kernel's own bridge and the real file system.
class BridgeController;
class FileAccess;

class IgmpSnooping {
public:
    IgmpSnooping(std::shared_ptr<BridgeController> bridges, std::shared_ptr<FileAccess> files);

    // Whether the bridge snoops IGMP/MLD ("multicast_snooping" is 1); false
    // when the bridge does not exist or the value cannot be read.
    bool GetState(const std::string& bridge) const;
    // How long, in seconds, a group stays known without a report (the
    // bridge's group membership interval, kept by the kernel in hundredths
    // of a second); 0 when it cannot be read.
    int GetAgingTime(const std::string& bridge) const;
    // Whether this kernel has the IPv4 multicast support (/proc/net/igmp)
    // without which no bridge can snoop.
    bool IsSupported() const;

private:
    std::shared_ptr<BridgeController> bridges_;
    std::shared_ptr<FileAccess> files_;
};


}  // namespace kest::net
