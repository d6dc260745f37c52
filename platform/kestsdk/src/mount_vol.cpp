/*
 * Reports a mounted volume's state and free space through statvfs, setting a library error code on
 * failure.
 */
#include "kestsdk/mount_vol.h"

#include <sys/statvfs.h>

#include "kestcore/error.h"
#include "kestcore/error_place.h"

extern "C" int KESTMountVolInfoGet(const char* path, PKESTMOUNTVOLINFO info)
{
    if (path == nullptr || info == nullptr) {
        KLIBCErrSetEx(KLIBC_ERR_BAD_PARAMETER, "kestsdk/mount_vol", __LINE__);
        return -1;
    }
    struct statvfs vfs{};
    if (::statvfs(path, &vfs) != 0) {
        KLIBCErrSetEx(KLIBC_ERR_NOT_FOUND, "kestsdk/mount_vol", __LINE__);
        return -1;
    }
    // A read-only mount counts as unusable.
    info->status = (vfs.f_flag & ST_RDONLY) != 0 ? KEST_VOL_STATUS_UNUSABLE : KEST_VOL_STATUS_NORMAL;
    // Free blocks for unprivileged users times the fragment size, e.g. 1000 blocks of 4096 bytes
    // give 4096000.
    info->freeBytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return 0;
}
