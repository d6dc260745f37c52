/*
 * Fetches the update RSS feed into a private temporary file and scans it for patches. GetRssFile
 * builds the feed address from settings and the given version, resolves redirects with an https
 * HEAD request, downloads with wget into a file it created itself, and records that file in path_.
 * The destructor or the next successful fetch removes the file. GetNextUpdate and both
 * GetPatchLink overloads then read path_ line by line, expecting at most one <tag>value</tag> pair
 * per line. They track item and model blocks with small flags: an item carries a build's numbers,
 * and its model blocks carry the per-model unique, link and checksum.
 */
#include "kestmesh/upgrade/rss_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "kest/src_path.hpp"
#include "kestcore/error.h"
#include "kestcore/error_place.h"
#include "kestcore/key_value_read.h"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/upgrade/update_transfer.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "transfer.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

// Maps tag names to types; lookup takes the first entry with a matching name, so "title" always
// yields RSS_TAG_TITLE.
constexpr std::array<std::pair<const char*, RSS_TAG_TYPE>, 22> kTagTable{{
    {"rss", RSS_TAG_RSS},
    {"channel", RSS_TAG_CHANNEL},
    {"title", RSS_TAG_TITLE},
    {"link", RSS_TAG_LINK},
    {"pubDate", RSS_TAG_PUBDATE},
    {"copyright", RSS_TAG_COPYRIGHT},
    {"item", RSS_TAG_ITEM},
    {"title", RSS_TAG_ITEM_TITLE},
    {"MajorVer", RSS_TAG_MAJOR_VER},
    {"MinorVer", RSS_TAG_MINOR_VER},
    {"BuildPhase", RSS_TAG_BUILD_PHASE},
    {"BuildNum", RSS_TAG_BUILD_NUM},
    {"BuildDate", RSS_TAG_BUILD_DATE},
    {"ReqMajorVer", RSS_TAG_REQ_MAJOR_VER},
    {"ReqMinorVer", RSS_TAG_REQ_MINOR_VER},
    {"ReqBuildPhase", RSS_TAG_REQ_BUILD_PHASE},
    {"ReqBuildNum", RSS_TAG_REQ_BUILD_NUM},
    {"ReqBuildDate", RSS_TAG_REQ_BUILD_DATE},
    {"model", RSS_TAG_MODEL},
    {"mUnique", RSS_TAG_M_UNIQUE},
    {"mLink", RSS_TAG_M_LINK},
    {"mCheckSum", RSS_TAG_M_CHECKSUM},
}};

// snprintf truncates to the field and always ends it with a NUL, so an overlong feed value is cut
// to N - 1 characters.
template <std::size_t N>
void Store(char (&field)[N], const char* value)
{
    std::snprintf(field, N, "%s", value);
}

bool Holds(const std::string& line, const char* text)
{
    return line.find(text) != std::string::npos;
}

// Reads the feed file line by line: the trailing line feed removed, empty
// lines skipped. fn returns false to end the reading.
template <typename Fn>
bool ForEachLine(const std::string& path, Fn&& fn)
{
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (!fn(line)) break;
    }
    // True means the file was opened, whether or not fn ended the reading early.
    return true;
}

}  // namespace

RssFile::~RssFile()
{
    // Only a file this object fetched is removed.
    if (fetched_ && !path_.empty()) unlink(path_.c_str());
}

// Returns true with path_ set to the new feed file, or false with no file left behind. The "ZTA "
// word and anything before it is dropped from version, so "ZTA 7.2-1234" is sent as "7.2-1234".
bool RssFile::GetRssFile(const std::string& version)
{
    const std::size_t word = version.find("ZTA ");
    const std::string feedVersion = word == std::string::npos ? version : version.substr(word + 4);
    const std::string path = kTmpPrefix + boost::uuids::to_string(boost::uuids::random_generator()());

    char base[4096] = {};
    const int got = KLIBCFileGetKeyValue(kDefaultsInfoFile, "rss_server_ssl", base, sizeof base, 0);
    if (got < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get [%s] from [%s]. [0x%04X %s:%d]", KEST_SRC, __LINE__, "rss_server_ssl",
               kDefaultsInfoFile, KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
        return false;
    }
    // A zero result (key absent or empty) falls back to kDefaultFeedBase; only a negative result
    // is an error.
    const std::string feedBase = got == 0 ? kDefaultFeedBase : base;
    if (!internal::IsHttpsUrl(feedBase)) {
        syslog(LOG_ERR, "%s:%d The feed address is no https address", KEST_SRC, __LINE__);
        KLIBCErrSetEx(UpdateError::kBadParameter, KEST_SRC, __LINE__);
        return false;
    }
    char timezone[64] = {};
    if (KLIBCFileGetKeyValue(kInfoFile, "timezone", timezone, sizeof timezone, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to get [%s] from [%s]. [0x%04X %s:%d]", KEST_SRC, __LINE__, "timezone",
               kInfoFile, KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
        return false;
    }
    std::string userAgent;
    if (!UpdateUtil::GetUserAgent(userAgent, "pvxupdate")) {
        syslog(LOG_ERR, "%s:%d Fail to get user agent", KEST_SRC, __LINE__);
        return false;
    }
    // Both values come from outside (a node's version, a setting): encoded,
    // they can never add a parameter of their own to the query.
    const std::string url = feedBase + "?update_version=" + internal::PercentEncode(feedVersion) +
                            "&tz=" + internal::PercentEncode(timezone);

    // The file is made here, new and private, so that wget writes into it and
    // never through something planted at that name.
    const std::string folder = path.substr(0, path.rfind('/'));
    // The result is ignored: an existing folder is fine, and a real failure shows up in the open
    // below.
    mkdir(folder.c_str(), 0755);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create %s (%m)", KEST_SRC, __LINE__, path.c_str());
        KLIBCErrSetEx(UpdateError::kOpenFailed, KEST_SRC, __LINE__);
        return false;
    }
    // Only the empty file is needed here; wget opens it again by name.
    close(fd);

    // Redirects are followed by the HEAD request alone, which allows https
    // targets only; wget then fetches the final address without following any.
    internal::HeadResult head;
    int rc = -1;
    // wget runs only when the HEAD request succeeded, and it fetches head.effectiveUrl; otherwise
    // rc stays -1.
    if (internal::HttpsHead(url, userAgent, true, head)) {
        rc = internal::RunWget({"--user-agent=" + userAgent,
                                "--timeout=" + std::to_string(UpdateTransfer::GetTimeLimit()), "--tries=1",
                                "--max-redirect=0", "-O", path, "--", head.effectiveUrl});
    }
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get rss with url: %s", KEST_SRC, __LINE__, url.c_str());
        if (!head.error.empty()) {
            syslog(LOG_ERR, "%s:%d Request to the update server failed: %s", KEST_SRC, __LINE__, head.error.c_str());
        }
        KLIBCErrSetEx(UpdateError::kNotFound, KEST_SRC, __LINE__);
        // The empty or partial file made above is removed on failure.
        unlink(path.c_str());
        return false;
    }
    // Only the newest feed is kept: an earlier one of this object is removed.
    if (fetched_ && !path_.empty() && path_ != path) unlink(path_.c_str());
    path_ = path;
    fetched_ = true;
    return true;
}

// Accepts a line of the form optional spaces, <name>text</name>; "  <BuildNum>1234</BuildNum>"
// gives name BuildNum and value 1234. Empty text, as in <a></a>, fails the scan, and text after
// the closing tag is ignored. A name over 128 or text over 4096 characters stops the scan short of
// the expected bracket, so the line is refused. tagType is left unchanged for names not in the
// table.
bool RssFile::ParseTagValue(const std::string& line, std::string& tagName, std::string& value, RSS_TAG_TYPE& tagType)
{
    char left[129] = {};
    char text[4097] = {};
    char right[129] = {};
    if (std::sscanf(line.c_str(), " <%128[^>]>%4096[^<]</%128[^>]>", left, text, right) != 3) return false;
    if (std::strcmp(left, right) != 0) {
        syslog(LOG_ERR, "%s:%d Left tag [%s] and right tag [%s] don't match", KEST_SRC, __LINE__, left, right);
        KLIBCErrSetEx(UpdateError::kBadParameter, KEST_SRC, __LINE__);
        return false;
    }
    tagName = left;
    value = text;
    ConvertTagNameToTagType(tagName, tagType);
    return true;
}

void RssFile::ConvertTagNameToTagType(std::string tagName, RSS_TAG_TYPE& tagType)
{
    for (const auto& [name, type] : kTagTable) {
        if (tagName == name) {
            tagType = type;
            return;
        }
    }
}

// Only the types in the switch are stored; others, such as RSS_TAG_ITEM or RSS_TAG_NONE, leave
// info unchanged.
void RssFile::SetPvxInfo(RSS_TAG_TYPE tagType, const char* value, PVXINFO& info)
{
    if (value == nullptr) return;
    switch (tagType) {
    case RSS_TAG_MAJOR_VER: Store(info.szMajorVer, value); break;
    case RSS_TAG_MINOR_VER: Store(info.szMinorVer, value); break;
    case RSS_TAG_BUILD_PHASE: Store(info.szBuildPhase, value); break;
    case RSS_TAG_BUILD_NUM: Store(info.szBuildNum, value); break;
    case RSS_TAG_BUILD_DATE: Store(info.szBuildDate, value); break;
    case RSS_TAG_REQ_MAJOR_VER: Store(info.szReqMajorVer, value); break;
    case RSS_TAG_REQ_MINOR_VER: Store(info.szReqMinorVer, value); break;
    case RSS_TAG_REQ_BUILD_PHASE: Store(info.szReqBuildPhase, value); break;
    case RSS_TAG_REQ_BUILD_NUM: Store(info.szReqBuildNum, value); break;
    case RSS_TAG_REQ_BUILD_DATE: Store(info.szReqBuildDate, value); break;
    case RSS_TAG_M_UNIQUE: Store(info.szUnique, value); break;
    case RSS_TAG_M_LINK: Store(info.szLink, value); break;
    case RSS_TAG_M_CHECKSUM: Store(info.szCheckSum, value); break;
    case RSS_TAG_TITLE: Store(info.szTitle, value); break;
    default: break;
    }
}

// Returns the title of the first item in file order whose BuildNum is above build, whose
// ReqBuildNum is at most build, and which has a model block with this unique. Throws
// RunTimeException if the feed cannot be opened and NoPatchException if no item qualifies.
std::string RssFile::GetNextUpdate(const std::string& unique, int build)
{
    PVXINFO info{};
    bool inModel = false;
    bool skipItem = false;
    bool skipModel = false;
    bool found = false;
    std::string result;
    // An item line resets all state. A model line ends the scan once a match is found; otherwise
    // it marks that model tags follow. A line that is not a tag pair ends model skipping, and
    // after a unique mismatch the rest of that model is skipped.
    const bool opened = ForEachLine(path_, [&](const std::string& line) {
        if (Holds(line, "<item>") || Holds(line, "</item>")) {
            info = PVXINFO{};
            inModel = skipItem = skipModel = false;
            return true;
        }
        if (skipItem) return true;
        if (Holds(line, "<model>") || Holds(line, "</model>")) {
            if (found) return false;
            inModel = true;
        } else if (skipModel) {
            return true;
        }
        std::string name;
        std::string value;
        // A tag outside the table stores nothing and counts as no tag.
        RSS_TAG_TYPE type = RSS_TAG_NONE;
        if (!ParseTagValue(line, name, value, type)) {
            skipModel = false;
            return true;
        }
        SetPvxInfo(type, value.c_str(), info);
        if (!inModel) return true;
        // strtol with base 0 also reads hex and octal prefixes, and an unset field reads as 0.
        // With build 1000, BuildNum 1100 and ReqBuildNum 900, the item qualifies; BuildNum 1000 or
        // ReqBuildNum 1050 skips the whole item.
        const long buildNum = std::strtol(info.szBuildNum, nullptr, 0);
        const long reqBuildNum = std::strtol(info.szReqBuildNum, nullptr, 0);
        if (buildNum <= build || reqBuildNum > build) {
            skipItem = true;
            return true;
        }
        if (type == RSS_TAG_M_UNIQUE) {
            if (unique != info.szUnique) {
                skipModel = true;
            } else {
                // szTitle holds the last title tag seen in this item, since the table maps every
                // title to RSS_TAG_TITLE.
                result = info.szTitle;
                found = true;
            }
        } else {
            skipModel = false;
        }
        return true;
    });
    if (!opened) {
        syslog(LOG_ERR, "%s:%d Fail to open [%s]", KEST_SRC, __LINE__, path_.c_str());
        throw RunTimeException("Failed to open RSS file.");
    }
    if (!found) {
        syslog(LOG_ERR, "%s:%d No patch found", KEST_SRC, __LINE__);
        throw NoPatchException("No patch found");
    }
    return result;
}

bool RssFile::GetPatchLink(const std::string& unique, const std::string& buildNum, std::string& link)
{
    std::string checksum;
    return GetPatchLink(unique, buildNum, link, checksum);
}

// Finds the model block with this unique inside the item whose BuildNum text equals buildNum
// exactly ("01234" does not match "1234"), and returns its link and checksum. Returns false,
// leaving both outputs untouched, when the feed cannot be opened or no block matches.
bool RssFile::GetPatchLink(const std::string& unique, const std::string& buildNum, std::string& link,
                           std::string& checksum)
{
    PVXINFO info{};
    bool skipItem = false;
    bool skipModel = false;
    bool found = false;
    const bool opened = ForEachLine(path_, [&](const std::string& line) {
        if (Holds(line, "<item>") || Holds(line, "</item>")) {
            // After a match, reading continues to the next item or model line, so mLink and
            // mCheckSum that follow mUnique in the same block are still collected.
            if (found) return false;
            // Each item starts afresh: one item's BuildNum or link never
            // carries over to the next.
            info = PVXINFO{};
            skipItem = skipModel = false;
            return true;
        }
        if (skipItem) return true;
        if (Holds(line, "<model>") || Holds(line, "</model>")) {
            if (found) return false;
            // A block without its own link or checksum has none.
            info.szUnique[0] = info.szLink[0] = info.szCheckSum[0] = '\0';
        } else if (skipModel) {
            return true;
        }
        std::string name;
        std::string value;
        RSS_TAG_TYPE type = RSS_TAG_NONE;
        if (!ParseTagValue(line, name, value, type)) {
            skipModel = false;
            return true;
        }
        // An item is skipped as soon as its BuildNum differs; tags stored before that point are
        // cleared at the next item line.
        if (type == RSS_TAG_BUILD_NUM && value != buildNum) {
            skipItem = true;
            return true;
        }
        SetPvxInfo(type, value.c_str(), info);
        if (type != RSS_TAG_M_UNIQUE) {
            skipModel = false;
        } else if (unique != info.szUnique) {
            skipModel = true;
        } else {
            found = true;
        }
        return true;
    });
    if (!opened) {
        syslog(LOG_ERR, "%s:%d Fail to open [%s]", KEST_SRC, __LINE__, path_.c_str());
        KLIBCErrSetEx(UpdateError::kOpenFailed, KEST_SRC, __LINE__);
        return false;
    }
    if (!found) return false;
    link = info.szLink;
    checksum = info.szCheckSum;
    return true;
}

}  // namespace KEST::MESH::SDK::Upgrade
