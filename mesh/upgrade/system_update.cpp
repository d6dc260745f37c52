/*
 * Decides which patch a node should get next. A full update from the RSS feed is preferred, and a
 * nano update from the nano JSON source is looked at only when the full path throws.
 * CheckNewUpdate parses the node's version into build and nano numbers, tries CheckNewFullUpdate,
 * falls through to CheckNewNanoUpdate on any exception, and fills a PatchInfo either way.
 * CheckPatchAvailable answers a narrower question for one given build and number. It asks the nano
 * source when number is nonzero and the RSS feed otherwise. The full path uses the member rss_,
 * while CheckPatchAvailable builds its own readers on each call.
 */
#include "kestmesh/upgrade/system_update.hpp"

#include <syslog.h>

#include <exception>

#include "kest/src_path.hpp"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/upgrade/nano_json.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {
constexpr const char* kFeedFailed = "Failed to get RSS file.";
constexpr const char* kNoPatch = "No patch and nano patch found.";
}  // namespace

PatchInfo SystemUpdate::CheckNewUpdate(const std::string& unique, const std::string& version)
{
    // A version that cannot be parsed leaves both numbers at -1, so the checks still run against
    // build -1, and any nano number above -1 counts as newer.
    int build = -1;
    int nano = -1;
    if (Utils::GetBuildNum(version, build, nano) != 0) {
        syslog(LOG_ERR, "%s:%d Parse version [%s] failed", KEST_SRC, __LINE__, version.c_str());
        build = -1;
        nano = -1;
    }
    PatchInfo info;
    // A full-update path that fails, the feed unreachable included, never
    // ends the check by itself: the small updates decide, and with none the
    // node has no patch to download.
    try {
        const std::string full = CheckNewFullUpdate(unique, build);
        syslog(LOG_DEBUG, "%s:%d next full update is %s", KEST_SRC, __LINE__, full.c_str());
        info.valid = true;
        info.unique = unique;
        info.fullVersion = full;
        // The feed's version text is parsed again for its own build and nano numbers; when that
        // fails, both are -1 while valid stays true.
        if (Utils::GetBuildNum(full, info.buildNum, info.nanoNum) != 0) {
            info.buildNum = -1;
            info.nanoNum = -1;
        }
        return info;
    } catch (const std::exception&) {
    }

    int newest = 0;
    // Unlike the full path, a failure here is logged and rethrown to the caller.
    try {
        newest = CheckNewNanoUpdate(unique, build);
    } catch (const std::exception&) {
        syslog(LOG_ERR, "%s:%d No patch and nano patch found.", KEST_SRC, __LINE__);
        throw;
    }
    // Only a nano number strictly above the current one is an update: at nano 3, a newest of 3
    // throws NoPatchException and a newest of 4 is accepted.
    if (newest <= nano) throw NoPatchException(kNoPatch);
    syslog(LOG_DEBUG, "%s:%d next nano update is %d-%d", KEST_SRC, __LINE__, build, newest);
    info.valid = true;
    info.unique = unique;
    info.buildNum = build;
    info.nanoNum = newest;
    // The display text keeps everything before an existing "Update" and appends the new number:
    // "V-100" with newest 4 becomes "V-100 Update 4", and "V-100 Update 2" also becomes "V-100
    // Update 4".
    const std::size_t update = version.find("Update");
    info.fullVersion = update == std::string::npos ? version + " Update " + std::to_string(newest)
                                                   : version.substr(0, update) + "Update " + std::to_string(newest);
    return info;
}

std::string SystemUpdate::CheckNewFullUpdate(const std::string& unique, int build)
{
    // The feed is fetched again before each lookup; an unfetchable feed throws RunTimeException,
    // which CheckNewUpdate treats the same as having no full update.
    if (!rss_.GetRssFile("")) {
        syslog(LOG_ERR, "%s:%d Failed to get RSS file.", KEST_SRC, __LINE__);
        throw RunTimeException(kFeedFailed);
    }
    try {
        return rss_.GetNextUpdate(unique, build);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to get new update patch. [%s]", KEST_SRC, __LINE__, e.what());
        throw;
    }
}

int SystemUpdate::CheckNewNanoUpdate(const std::string& unique, int build)
{
    syslog(LOG_ERR, "%s:%d %s %d", KEST_SRC, __LINE__, unique.c_str(), build);
    NanoJson nano;
    try {
        return nano.CheckNanoUpdate(unique, build);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to get new nano update patch. [%s]", KEST_SRC, __LINE__, e.what());
        throw;
    }
}

bool SystemUpdate::CheckPatchAvailable(const std::string& unique, int build, int number)
{
    syslog(LOG_ERR, "%s:%d %s %d %d", KEST_SRC, __LINE__, unique.c_str(), build, number);
    // A nonzero number asks for one specific nano patch, which is available only when the nano
    // source's newest for this build equals it exactly; any exception counts as not available.
    if (number != 0) {
        try {
            NanoJson nano;
            if (nano.CheckNanoUpdate(unique, build) != number) return false;
        } catch (const std::exception&) {
            return false;
        }
        syslog(LOG_DEBUG, "%s:%d Has Small Patch", KEST_SRC, __LINE__);
        return true;
    }
    // Zero asks for a full patch, which is available when a freshly fetched RSS feed holds a patch
    // link for this unique and build; the link itself is discarded.
    RssFile rss;
    if (!rss.GetRssFile("")) {
        syslog(LOG_ERR, "%s:%d Failed to load RSS file", KEST_SRC, __LINE__);
        return false;
    }
    std::string link;
    if (!rss.GetPatchLink(unique, std::to_string(build), link)) return false;
    syslog(LOG_DEBUG, "%s:%d Has Full Patch", KEST_SRC, __LINE__);
    return true;
}

}  // namespace KEST::MESH::SDK::Upgrade
