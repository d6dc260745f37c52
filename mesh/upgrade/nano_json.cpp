/*
 * Fetches and reads the nano patch description, a JSON document listing small updates for one
 * model unique and build. DownloadJson writes the server's copy into a new file inside a private
 * folder held by folder_ and records that file in localPath_. ParseNanoJson and GetPatchLink read
 * the file, CheckSecurityJsonFormat checks its shape, and RemoveLocalCopy drops both localPath_
 * and the folder. CheckNanoUpdate and GetPatchLink download afresh each time and call
 * RemoveLocalCopy on each of their return and throw paths. Parsed values live in info_, which
 * Clear resets.
 */
#include "kestmesh/upgrade/nano_json.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "kest/src_path.hpp"
#include "kestcore/key_value_read.h"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "kestmesh/utils/utils.hpp"
#include "transfer.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

// Sink state for one download: the open file, the bytes stored so far, and whether the size limit
// stopped the transfer.
struct BoundedFile {
    FILE* file = nullptr;
    long written = 0;
    bool tooLarge = false;
};

// This is a libcurl write callback. Returning anything other than size * count makes libcurl end
// the transfer with a write error, which is how both the size limit and a short fwrite stop it;
// tooLarge tells the two cases apart afterwards. For example, with a limit of 1000, 900 bytes
// already written and a 200-byte chunk arriving, 1100 exceeds the limit and nothing of that chunk
// is written.
size_t WriteBounded(char* data, size_t size, size_t count, void* user)
{
    auto* out = static_cast<BoundedFile*>(user);
    const size_t bytes = size * count;
    if (out->written + static_cast<long>(bytes) > NanoJson::kMaxFileBytes) {
        out->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    if (fwrite(data, 1, bytes, out->file) != bytes) return 0;
    out->written += static_cast<long>(bytes);
    return bytes;
}

// An empty path is refused before access is asked.
bool IsReadable(const std::string& path)
{
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

}  // namespace

NanoJson::NanoJson() = default;

NanoJson::~NanoJson() = default;

void NanoJson::Clear()
{
    info_ = PatchInfo{};
}

// Clears localPath_ and resets folder_ together, so the recorded path and the folder object
// holding it are dropped at once.
void NanoJson::RemoveLocalCopy()
{
    localPath_.clear();
    folder_.reset();
}

// Returns 0 with localPath_ set on HTTP 200, -2 on a 404, and -1 on every other failure; any
// earlier local copy is dropped first. For build 1234 and unique "abc", the address is
// <small_info_path>/1234/abc/PVX-Security.json and the file is <folder>/1234-abc.json.
int NanoJson::DownloadJson(const std::string& unique, int build)
{
    RemoveLocalCopy();
    char base[1024] = {};
    // A zero result (key absent or empty) is treated as a failure, just like a negative one.
    if (KLIBCFileGetKeyValue(kDefaultsInfoFile, "small_info_path", base, sizeof base, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get small info path from kestinfo", KEST_SRC, __LINE__);
        return -1;
    }
    if (!internal::IsHttpsUrl(base)) {
        syslog(LOG_ERR, "%s:%d The small info path is no https address", KEST_SRC, __LINE__);
        return -1;
    }
    // The unique becomes a part of the URL path and of the local file name.
    if (!internal::IsSafeNamePart(unique)) {
        syslog(LOG_ERR, "%s:%d Refused model unique of %zu characters", KEST_SRC, __LINE__, unique.size());
        return -1;
    }
    const std::string url = std::string(base) + "/" + std::to_string(build) + "/" + unique + "/PVX-Security.json";
    std::string userAgent;
    if (!UpdateUtil::GetUserAgent(userAgent, "smallupdate")) {
        syslog(LOG_ERR, "%s:%d Fail to get user agent (smallupdate)", KEST_SRC, __LINE__);
        return -1;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        syslog(LOG_ERR, "%s:%d failed to init curl", KEST_SRC, __LINE__);
        return -1;
    }
    // A new private folder is made per download; if it cannot be made, the path stays empty and
    // the open below is skipped.
    folder_ = std::make_unique<internal::PrivateFolder>("/tmp", "smallupd@te-");
    const std::string path = folder_->Ok() ? folder_->Path() + "/" + std::to_string(build) + "-" + unique + ".json"
                                           : std::string();
    // O_EXCL makes the open fail if anything already exists at that name, so the download goes
    // into a file this call created.
    const int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    BoundedFile out;
    // fdopen takes over fd on success; only when it fails must fd be closed by hand.
    out.file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (out.file == nullptr) {
        if (fd >= 0) close(fd);
        syslog(LOG_ERR, "%s:%d failed to open %s", KEST_SRC, __LINE__, path.c_str());
        RemoveLocalCopy();
        return -1;
    }
    internal::ApplyHttpsRules(curl.get(), false);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBounded);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
    const CURLcode code = curl_easy_perform(curl.get());
    long response = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response);
    // The file is closed before the result is judged, so buffered data is flushed and a failed
    // flush counts as a failed download.
    const bool closed = fclose(out.file) == 0;
    int result = -1;
    // A transport or close failure is decided first; the HTTP status of such a transfer is not
    // looked at.
    if (code != CURLE_OK || !closed) {
        syslog(LOG_ERR, "%s:%d failed to exec curl command", KEST_SRC, __LINE__);
        if (out.tooLarge) {
            syslog(LOG_ERR, "%s:%d The file is larger than %ld bytes", KEST_SRC, __LINE__, kMaxFileBytes);
        }
    } else if (response == 200) {
        result = 0;
    } else if (response == 404) {
        syslog(LOG_ERR, "%s:%d Error server 404, No nano patch found.", KEST_SRC, __LINE__);
        result = -2;
    } else {
        syslog(LOG_ERR, "%s:%d Error server %s with %ld", KEST_SRC, __LINE__, url.c_str(), response);
    }
    // Only a successful download keeps its file; every other result removes it.
    if (result == 0) {
        localPath_ = path;
    } else {
        RemoveLocalCopy();
    }
    return result;
}

// Requires a root object with a string unique, an int pvxversion, and a non-empty smallupdate
// array in which every entry is an object with an int version. withLinks also requires a string
// update_pack at the root and in every entry. The first missing key is logged and false is
// returned.
bool NanoJson::CheckSecurityJsonFormat(const Json::Value& root, bool withLinks)
{
    syslog(LOG_DEBUG, "%s:%d Security-Json: %s", KEST_SRC, __LINE__, JsonText::ToString(root).c_str());
    const auto missing = [](const char* key) {
        syslog(LOG_ERR, "%s:%d %s is missing or type incorrect", KEST_SRC, __LINE__, key);
        return false;
    };
    if (!root.isObject()) {
        syslog(LOG_ERR, "%s:%d root is not object", KEST_SRC, __LINE__);
        return false;
    }
    if (!root.isMember("unique") || !root["unique"].isString()) return missing("unique");
    if (!root.isMember("pvxversion") || !root["pvxversion"].isInt()) return missing("pvxversion");
    if (withLinks && (!root.isMember("update_pack") || !root["update_pack"].isString())) {
        return missing("update_pack");
    }
    // Taken before the isMember check; on the const root a missing key yields a null value, which
    // the next line rejects.
    const Json::Value& list = root["smallupdate"];
    if (!root.isMember("smallupdate") || !list.isArray() || list.empty()) return missing("smallupdate");
    for (const auto& item : list) {
        if (!item.isObject() || !item.isMember("version") || !item["version"].isInt()) return missing("version");
        if (withLinks && (!item.isMember("update_pack") || !item["update_pack"].isString())) {
            return missing("update_pack");
        }
    }
    return true;
}

// Fills info_ from the file at path; on any failure, info_ stays in its cleared state and false is
// returned. nanoNum is the highest version in smallupdate: versions 3, 7 and 5 with pvxversion
// 1234 give nanoNum 7 and fullVersion "ZTA 0.0-1234 Update 7".
bool NanoJson::ParseNanoJson(const std::string& path)
{
    Clear();
    if (!IsReadable(path)) return false;
    Json::Value root;
    if (!UpdateUtil::ParseJsonRootFromFile(path.c_str(), root)) {
        syslog(LOG_ERR, "%s:%d failed to parse json file %s", KEST_SRC, __LINE__, path.c_str());
        return false;
    }
    if (!CheckSecurityJsonFormat(root, false)) {
        syslog(LOG_ERR, "%s:%d Nano Json info lost", KEST_SRC, __LINE__);
        return false;
    }
    int newest = 0;
    for (const auto& item : root["smallupdate"]) newest = std::max(newest, item["version"].asInt());
    // Because the maximum starts at 0, a list holding only zero or negative versions counts as no
    // patch.
    if (newest == 0) return false;
    info_.valid = true;
    info_.unique = root["unique"].asString();
    info_.buildNum = root["pvxversion"].asInt();
    info_.nanoNum = newest;
    info_.fullVersion = "ZTA 0.0-" + std::to_string(info_.buildNum) + " Update " + std::to_string(newest);
    // update_pack is optional here because the format check ran without links.
    info_.updatePack = root["update_pack"].isString() ? root["update_pack"].asString() : std::string();
    return true;
}

// Returns the newest nano number for unique and build. Throws NoPatchException when the server
// answers 404 or the file names another unique or build, and RunTimeException on any other
// download failure.
int NanoJson::CheckNanoUpdate(const std::string& unique, int build)
{
    // Always a fresh download: a file left by an earlier run is never trusted.
    const int downloaded = DownloadJson(unique, build);
    if (downloaded == -2) {
        RemoveLocalCopy();
        throw NoPatchException("No nano patch found");
    }
    if (downloaded != 0) {
        RemoveLocalCopy();
        throw RunTimeException("Failed to get nano RSS file.");
    }
    const std::string path = localPath_;
    // A parse failure is only logged; info_ is then left cleared, and the unique and build checks
    // below decide.
    if (!ParseNanoJson(path)) {
        syslog(LOG_ERR, "%s:%d Failed to parse nano json from %s", KEST_SRC, __LINE__, path.c_str());
    }
    bool matches = true;
    if (info_.unique != unique) {
        syslog(LOG_ERR, "%s:%d unique not match [%s] unique in json[%s]", KEST_SRC, __LINE__, unique.c_str(),
               info_.unique.c_str());
        matches = false;
    } else if (info_.buildNum != build) {
        syslog(LOG_ERR, "%s:%d verison not match, original buildnumber[%d], json buildnumber[%d]", KEST_SRC,
               __LINE__, build, info_.buildNum);
        matches = false;
    }
    RemoveLocalCopy();
    if (!matches || info_.nanoNum == -1) throw NoPatchException("No nano patch found");
    return info_.nanoNum;
}

// Returns the update_pack of the smallupdate entry whose version equals number. Returns an empty
// string when the download, parse, format, unique or build check fails, or when no entry matches;
// if several entries match, the last one wins.
std::string NanoJson::GetPatchLink(const std::string& unique, int build, int number)
{
    std::string link;
    if (DownloadJson(unique, build) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to download json", KEST_SRC, __LINE__);
        RemoveLocalCopy();
        return link;
    }
    Json::Value root;
    const std::string path = localPath_;
    if (!UpdateUtil::ParseJsonRootFromFile(path.c_str(), root)) {
        syslog(LOG_ERR, "%s:%d failed to parse json file %s", KEST_SRC, __LINE__, path.c_str());
    } else if (!CheckSecurityJsonFormat(root, true)) {
        syslog(LOG_ERR, "%s:%d Nano Json info lost", KEST_SRC, __LINE__);
    } else if (root["unique"].asString() != unique) {
        syslog(LOG_ERR, "%s:%d unique not match [%s] -> [%s]", KEST_SRC, __LINE__, unique.c_str(),
               root["unique"].asString().c_str());
    } else if (root["pvxversion"].asInt() != build) {
        syslog(LOG_ERR, "%s:%d buildnumber not match [%d] -> [%d]", KEST_SRC, __LINE__, build,
               root["pvxversion"].asInt());
    } else {
        for (const auto& item : root["smallupdate"]) {
            if (item["version"].asInt() == number) link = item["update_pack"].asString();
        }
    }
    RemoveLocalCopy();
    return link;
}

// Splits version into build and nano number with Utils::GetBuildNum; a nonzero result gives an
// empty link without any download.
std::string NanoJson::GetPatchLink(const std::string& unique, const std::string& version)
{
    int build = 0;
    int number = 0;
    if (Utils::GetBuildNum(version, build, number) != 0) return std::string();
    return GetPatchLink(unique, build, number);
}

}  // namespace KEST::MESH::SDK::Upgrade
