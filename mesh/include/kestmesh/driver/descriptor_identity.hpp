#pragma once
// KEST::MESH::SDK::Driver::DescriptorIdentity: which open file a descriptor
// number named when it was taken (device and inode from fstat). A number
// closed by mistake elsewhere in the process is handed to the next file that
// is opened; comparing identities tells our socket apart from that newcomer,
// so a receiver neither reads from nor closes a file that is not its own.

#include <sys/stat.h>
#include <sys/types.h>

namespace KEST::MESH::SDK::Driver {

class DescriptorIdentity {
public:
    // Records the file `fd` names now; false (and nothing known) when fstat
    // fails.
    bool Take(int fd)
    {
        struct stat status {};
        known_ = fd >= 0 && fstat(fd, &status) == 0;
        device_ = known_ ? status.st_dev : 0;
        inode_ = known_ ? status.st_ino : 0;
        return known_;
    }

    void Forget() { known_ = false; }

    // True while `fd` still names the file recorded by Take.
    bool Names(int fd) const
    {
        struct stat status {};
        return known_ && fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == device_ &&
               status.st_ino == inode_;
    }

private:
    bool known_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace KEST::MESH::SDK::Driver
