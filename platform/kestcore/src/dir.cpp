/*
 * Folder listing, folder test and recursive removal on top of std::filesystem, each reporting
 * failures through KLIBCErrSet.
 */
#include "kestcore/dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kestcore/error.h"

namespace fs = std::filesystem;

extern "C" int KLIBCFileEnumDir(const char* folder, int recursive, PKLIBCSZLIST* pList, int flags)
{
    if (folder == nullptr || pList == nullptr || *pList == nullptr || recursive != 0) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Names are gathered and sorted before anything is pushed, so a folder whose reading fails
    // part-way adds nothing to the list.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        KLIBCErrSet(ec == std::errc::no_such_file_or_directory ? KLIBC_ERR_NOT_FOUND : KLIBC_ERR_IO);
        return -1;
    }
    std::sort(names.begin(), names.end());
    std::string prefix(folder);
    // For example "/tmp" and "/tmp/" both give "/tmp/a" for the entry "a".
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    for (const std::string& name : names) {
        const std::string item = (flags & KLIBC_ENUM_DIR_NAME_ONLY) != 0 ? name : prefix + name;
        if (KLIBCSzListPush(pList, item.c_str()) != 0) {
            KLIBCErrSet(KLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    return static_cast<int>(names.size());
}

extern "C" int KLIBCFileCheckDir(const char* path)
{
    if (path == nullptr) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st{};
    // stat follows links, and any failure, a missing path included, reads as 0.
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

extern "C" int KLIBCSysRemove(const char* path)
{
    // Normalizing also catches spellings of the root such as "/.".
    if (path == nullptr || path[0] == '\0' || fs::path(path).lexically_normal() == "/") {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::error_code ec;
    // remove_all does not follow links and treats a missing path as nothing to remove, not as an
    // error.
    fs::remove_all(path, ec);
    if (ec) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    return 0;
}
