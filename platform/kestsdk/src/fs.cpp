/*
 * Creates a folder and its missing parents; 0 on success, -1 on a null or empty path or any
 * failure.
 */
#include "kestsdk/fs.h"

#include "sdk_internal.hpp"

extern "C" int KESTFSMkdirP(const char* path, mode_t mode)
{
    if (path == nullptr || *path == '\0') {
        return -1;
    }
    return kest::sdk::internal::MakeDirs(path, mode) ? 0 : -1;
}
