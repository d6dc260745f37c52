/*
 * Builds the product user-agent text from the version and info files. For example, version 2.1,
 * build 300, unique abc and kind web give "Kest/2.1-300 (abc; web)".
 */
#include "kestsdk/pvinfo.h"

#include <cstring>
#include <string>

#include "kestcore/error.h"
#include "kestcore/error_place.h"
#include "kestcore/key_value_read.h"

namespace {

// The kind is placed in the agent text, so it must be non-empty and hold only letters, digits,
// '-', '_' and '.'.
bool IsKind(const char* kind)
{
    if (kind == nullptr || kind[0] == '\0') return false;
    for (const char* p = kind; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool Read(const char* path, const char* key, std::string& out)
{
    char value[256];
    // Any result below 1, whether an error or an empty value, counts as missing.
    if (KLIBCFileGetKeyValue(path, key, value, sizeof(value), 0) < 1) return false;
    out = value;
    return true;
}

}  // namespace

extern "C" int KLIBPvinfoUserAgentGet(const char* kind, char* buf, int size)
{
    if (!IsKind(kind) || buf == nullptr || size < 1) {
        KLIBCErrSetEx(KLIBC_ERR_BAD_PARAMETER, "kestsdk/pvinfo", __LINE__);
        return -1;
    }
    std::string version;
    std::string build;
    std::string unique;
    if (!Read(KLIB_PVINFO_VERSION_FILE, "productversion", version) ||
        !Read(KLIB_PVINFO_VERSION_FILE, "buildnumber", build) || !Read(KLIB_PVINFO_INFO_FILE, "unique", unique)) {
        KLIBCErrSetEx(KLIBC_ERR_NOT_FOUND, "kestsdk/pvinfo", __LINE__);
        return -1;
    }
    const std::string agent = "Kest/" + version + "-" + build + " (" + unique + "; " + kind + ")";
    // The buffer must hold the text and its terminator, e.g. size 21 or more for 20 characters. On
    // success the return is the length without the terminator.
    if (agent.size() + 1 > static_cast<std::size_t>(size)) {
        KLIBCErrSetEx(KLIBC_ERR_BAD_PARAMETER, "kestsdk/pvinfo", __LINE__);
        return -1;
    }
    std::memcpy(buf, agent.c_str(), agent.size() + 1);
    return static_cast<int>(agent.size());
}
