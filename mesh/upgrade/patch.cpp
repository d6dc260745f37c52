/*
 * Reads the identity of a patch archive without unpacking all of it. ParsePatchInfo first asks tar
 * for PVX-Security.json and, if present, reads it as a nano patch through NanoJson. Otherwise it
 * reads key values from a VERSION member as a full build. Members are extracted into a private
 * folder made beside the archive, and the returned PatchInfo stays invalid on every failure.
 */
#include "kestmesh/upgrade/patch.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

#include "kest/src_path.hpp"
#include "kestcore/exec.h"
#include "kestcore/key_value_read.h"
#include "kestmesh/upgrade/nano_json.hpp"
#include "transfer.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

constexpr const char* kNanoMember = "PVX-Security.json";
constexpr const char* kVersionMember = "VERSION";

// Extracts member into folder; true when a regular file of bounded size came
// out (a link, a folder or an oversized member is never read).
bool Extract(const std::string& path, const std::string& folder, const char* member)
{
    // The tar exit code is only logged; the size check below decides. The "--" keeps the member
    // name from being read as an option.
    const int rc = KLIBCExecl(Patch::kTarPath, KLIBC_EXECL_OPTION_DEFAULT, "-xvf", path.c_str(), "-C",
                              folder.c_str(), "--no-same-owner", "--", member, static_cast<char*>(nullptr));
    if (rc < 0) syslog(LOG_DEBUG, "%s:%d Tar %s fail", KEST_SRC, __LINE__, member);
    const std::int64_t size = internal::RegularFileSize(folder + "/" + member);
    if (size > Patch::kMaxMemberBytes) {
        syslog(LOG_ERR, "%s:%d %s of %s is larger than %lld bytes", KEST_SRC, __LINE__, member, path.c_str(),
               Patch::kMaxMemberBytes);
        return false;
    }
    return size >= 0;
}

// True only for a non-empty run of ASCII digits; signs, spaces and an empty value are refused.
bool IsDecimal(const char* text)
{
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

}  // namespace

PatchInfo Patch::ParsePatchInfo(const std::string& path)
{
    PatchInfo result;
    const std::size_t slash = path.rfind('/');
    // The work folder goes beside the archive: "/data/x.pat" gives "/data", "/x.pat" gives "/",
    // and "x.pat" gives ".".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // A missing archive is only logged; extraction then fails and the result stays invalid.
    if (access(path.c_str(), F_OK) != 0) {
        syslog(LOG_ERR, "%s:%d Patch not exist at %s", KEST_SRC, __LINE__, path.c_str());
    }
    syslog(LOG_DEBUG, "%s:%d Patch Path [%s]", KEST_SRC, __LINE__, path.c_str());

    internal::PrivateFolder work(folder, ".patchinfo-");
    if (!work.Ok()) {
        syslog(LOG_ERR, "%s:%d Failed to extract patch info file from %s", KEST_SRC, __LINE__, path.c_str());
        return result;
    }
    if (Extract(path, work.Path(), kNanoMember)) {
        syslog(LOG_ERR, "%s:%d Has PVX-Security.json", KEST_SRC, __LINE__);
        NanoJson nano;
        if (!nano.ParseNanoJson(work.Path() + "/" + kNanoMember)) {
            syslog(LOG_ERR, "%s:%d Can not parse Nano Json", KEST_SRC, __LINE__);
            return result;
        }
        result = nano.GetPatchInfo();
        // updatePack points at the archive itself, whatever the JSON names.
        result.updatePack = path;
        return result;
    }
    if (!Extract(path, work.Path(), kVersionMember)) {
        syslog(LOG_ERR, "%s:%d Failed to extract patch info file from %s", KEST_SRC, __LINE__, path.c_str());
        return result;
    }
    syslog(LOG_DEBUG, "%s:%d Has VERSION", KEST_SRC, __LINE__);
    const std::string versionFile = work.Path() + "/" + kVersionMember;
    char build[64] = {};
    char unique[256] = {};
    char product[256] = {};
    if (KLIBCFileGetKeyValue(versionFile.c_str(), "buildnumber", build, sizeof build, 0) < 1 ||
        KLIBCFileGetKeyValue(versionFile.c_str(), "unique", unique, sizeof unique, 0) < 1 ||
        KLIBCFileGetKeyValue(versionFile.c_str(), "productversion", product, sizeof product, 0) < 1) {
        syslog(LOG_ERR, "%s:%d Get build number or unique failed", KEST_SRC, __LINE__);
        return result;
    }
    // The 0x7fffffff bound keeps the value within a 32-bit int before the cast below.
    if (!IsDecimal(build) || std::strtol(build, nullptr, 10) > 0x7fffffffL) {
        syslog(LOG_ERR, "%s:%d Get build number or unique failed", KEST_SRC, __LINE__);
        return result;
    }
    result.valid = true;
    result.updatePack = path;
    result.unique = unique;
    result.buildNum = static_cast<int>(std::strtol(build, nullptr, 10));
    result.nanoNum = 0;
    // For example, productversion "2.1" and buildnumber "1234" give "ZTA 2.1-1234"; nanoNum is 0
    // for a VERSION archive.
    result.fullVersion = std::string("ZTA ") + product + "-" + build;
    return result;
}

}  // namespace KEST::MESH::SDK::Upgrade
