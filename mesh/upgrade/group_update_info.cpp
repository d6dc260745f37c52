// The bookkeeping half of GroupUpdate: targets, links, local names, sizes,
// checksums and the information file of the download folder.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "kest/src_path.hpp"
#include "kestcore/error.h"
#include "kestcore/error_place.h"
#include "kestcore/key_value_read.h"
#include "kestcore/key_value_write.h"
#include "kestcore/str_tok.h"
#include "kestmesh/upgrade/group_update.hpp"
#include "kestmesh/upgrade/nano_json.hpp"
#include "kestmesh/upgrade/rss_file.hpp"
#include "kestmesh/upgrade/update_transfer.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/utils/utils.hpp"
#include "kestsdk/fs.h"
#include "kestsdk/mount_vol.h"
#include "transfer.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

using ListPtr = std::unique_ptr<KLIBCSZLIST, decltype(&KLIBCSzListFree)>;

// Records the error code together with this file and line.
#define KEST_SET_ERROR(code) KLIBCErrSetEx((code), KEST_SRC, __LINE__)

// True only for exactly 32 hexadecimal digits in either case; a 31-character string or one with a
// 'g' gives false.
bool IsMd5Text(const std::string& text)
{
    if (text.size() != 32) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Pairs a download address with the checksum from the feed. For nano links the checksum stays
// empty.
struct Link {
    std::string url;
    std::string checksum;
};

}  // namespace

// Splits the version on spaces, dots and hyphens. 4 or 5 tokens give type 1, 6 or 7 give type 2,
// and any other count gives 0 with kBadFormat. The list must already be allocated, and its old
// items are removed first.
int GroupUpdate::TokenizeVersion(const std::string& version, PKLIBCSZLIST* list)
{
    if (list == nullptr || *list == nullptr) {
        KEST_SET_ERROR(UpdateError::kBadParameter);
        return 0;
    }
    KLIBCSzListRemoveAll(*list);
    const int count = KLIBCStrTok(version.c_str(), " .-", list);
    if (count == 4 || count == 5) return 1;
    if (count == 6 || count == 7) return 2;
    KEST_SET_ERROR(UpdateError::kBadFormat);
    return 0;
}

// Type 1 takes the last token as buildnum and uses "0" as fixnum. Type 2 takes the third token
// from the end as buildnum and the last as fixnum. Example: "1.2.3-4-5-6-7" has 7 tokens, so
// buildnum is "5" and fixnum is "7".
bool GroupUpdate::AppendTarget(const std::string& unique, const std::string& version)
{
    if (unique.empty() || version.empty()) {
        KEST_SET_ERROR(UpdateError::kBadParameter);
        return false;
    }
    // The unique becomes part of local file names.
    if (!internal::IsSafeNamePart(unique)) {
        syslog(LOG_ERR, "%s:%d Refused model unique of %zu characters", KEST_SRC, __LINE__, unique.size());
        KEST_SET_ERROR(UpdateError::kBadParameter);
        return false;
    }
    ListPtr list(KLIBCSzListAlloc(1024), KLIBCSzListFree);
    if (!list) return false;
    PKLIBCSZLIST raw = list.get();
    const int type = TokenizeVersion(version, &raw);
    // Rewraps whatever pointer raw holds after the call, so the list is freed on every return
    // below.
    list.release();
    list.reset(raw);
    if (type == 0) return false;
    const int count = list->nItem;
    const bool threePart = count == 5 || count == 7;
    const std::string buildnum = KLIBCSzListGet(list.get(), threePart ? 4 : 3);
    const std::string fixnum = type == 1 ? "0" : KLIBCSzListGet(list.get(), threePart ? 6 : 5);
    Json::Value target(Json::objectValue);
    target["unique"] = unique;
    target["buildnum"] = buildnum;
    target["fixnum"] = fixnum;
    target["type"] = type;
    target["version"] = version;
    targets_.append(target);
    syslog(LOG_ERR, "%s:%d Append Target %s %s %s", KEST_SRC, __LINE__, unique.c_str(), buildnum.c_str(),
           fixnum.c_str());
    return true;
}

// Finds a link, local path and size for every target that is not ready yet. It fills jobs with
// url-to-path pairs, checks free space, writes the information file and records the folder in the
// settings file. Any failure returns false with jobs empty.
bool GroupUpdate::UpdateDownloadInfo(std::map<std::string, std::string>& jobs, const std::string& folder)
{
    if (folder.empty()) {
        KEST_SET_ERROR(UpdateError::kBadParameter);
        return false;
    }
    const std::string infoFile = folder + "/" + kInfoFileName;
    // A missing or bad information file is not fatal. The run goes on with the patch information
    // already held.
    if (!ImportInfoFile(folder)) {
        if (KLIBCErrGet() == UpdateError::kBadFormat) {
            syslog(LOG_ERR, "%s:%d Wrong format of '%s', discard it [0x%04X %s:%d]", KEST_SRC, __LINE__,
                   infoFile.c_str(), KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
        } else {
            syslog(LOG_ERR, "%s:%d Cannot to load '%s' (ignore) [0x%04X %s:%d]", KEST_SRC, __LINE__,
                   infoFile.c_str(), KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
        }
    }
    // Set even after a failed import, so GetProgress and GetPatchPath do not load again from the
    // folder in the settings file.
    infoLoaded_ = true;

    // Entries of this call leave the progress list again when it fails, so no
    // download waits for a target that was never handed out.
    const std::size_t listedBefore = progress_.size();
    const auto fail = [&]() {
        while (progress_.size() > listedBefore) progress_.pop_back();
        jobs.clear();
        return false;
    };

    std::map<Key, Link> links;
    for (const auto& target : targets_) {
        const std::string unique = target["unique"].asString();
        const std::string buildnum = target["buildnum"].asString();
        const std::string version = target["version"].asString();
        const Key key{unique, version};
        // Repeated targets and targets whose files are already verified get neither a job nor a
        // progress entry.
        if (links.count(key) != 0 || IsPatchReady(unique, version)) continue;
        // Pushed before the link lookup, so fail() removes it again when the lookup fails.
        progress_.push_back(ProgressEntry{unique, version, false});
        Link link;
        // Type 1 targets take their link and checksum from the feed; type 2 targets take only a
        // link from the nano lookup.
        if (target["type"].asInt() == 1) {
            RssFile rss;
            if (!rss.GetRssFile(version)) {
                syslog(LOG_ERR, "%s:%d Failed to get rss file for %s", KEST_SRC, __LINE__, version.c_str());
                return fail();
            }
            if (!rss.GetPatchLink(unique, buildnum, link.url, link.checksum)) {
                syslog(LOG_ERR, "%s:%d Failed to get link for %s %s [0x%04X %s:%d]", KEST_SRC, __LINE__,
                       unique.c_str(), version.c_str(), KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
                return fail();
            }
            // The file is accepted only against the feed's checksum.
            if (!IsMd5Text(link.checksum)) {
                syslog(LOG_ERR, "%s:%d No valid checksum for %s %s in the feed", KEST_SRC, __LINE__,
                       unique.c_str(), version.c_str());
                KEST_SET_ERROR(UpdateError::kBadFormat);
                return fail();
            }
        } else {
            NanoJson nano;
            link.url = nano.GetPatchLink(unique, version);
            if (link.url.empty()) {
                syslog(LOG_ERR, "%s:%d Failed to get nano link for %s %s [0x%04X %s:%d]", KEST_SRC, __LINE__,
                       unique.c_str(), version.c_str(), KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
                return fail();
            }
        }
        if (!internal::IsHttpsUrl(link.url)) {
            syslog(LOG_ERR, "%s:%d Refused link for %s %s: not an https address", KEST_SRC, __LINE__,
                   unique.c_str(), version.c_str());
            KEST_SET_ERROR(UpdateError::kBadFormat);
            return fail();
        }
        syslog(LOG_ERR, "%s:%d Get URL: %s", KEST_SRC, __LINE__, link.url.c_str());
        links[key] = link;
    }

    jobs.clear();
    std::uint64_t total = 0;
    std::map<Key, Json::Value> found;
    for (const auto& [key, link] : links) {
        const auto& [unique, version] = key;
        // The name is the text after the last slash. With no slash, rfind gives npos, npos+1 wraps
        // to 0, and the whole address is used.
        const std::string name = link.url.substr(link.url.rfind('/') + 1);
        std::string path;
        int build = 0;
        int nano = 0;
        // A "ZTA_" name is used as it stands. Otherwise the name is built from the unique and the
        // build numbers; for example, unique "abc", build 42 and nano 3 give folder/abc_42_3.pat.
        if (name.rfind("ZTA_", 0) == 0) {
            if (!internal::IsSafeNamePart(name)) {
                syslog(LOG_ERR, "%s:%d Refused file name of %s %s", KEST_SRC, __LINE__, unique.c_str(),
                       version.c_str());
                KEST_SET_ERROR(UpdateError::kBadFormat);
                return fail();
            }
            path = folder + "/" + name;
        } else if (Utils::GetBuildNum(version, build, nano) == 0) {
            path = folder + "/" + unique + "_" + std::to_string(build) + "_" + std::to_string(nano) + ".pat";
        } else {
            syslog(LOG_ERR, "%s:%d Parse %s failed", KEST_SRC, __LINE__, version.c_str());
            if (!internal::IsSafeNamePart(version)) {
                KEST_SET_ERROR(UpdateError::kBadFormat);
                return fail();
            }
            path = folder + "/" + unique + "_" + version + ".pat";
        }
        const auto known = jobs.find(link.url);
        if (known != jobs.end() && known->second != path) {
            // One job per URL: a second target on the same link would never
            // get a status of its own.
            syslog(LOG_ERR, "%s:%d Two patches share the link %s", KEST_SRC, __LINE__, link.url.c_str());
            KEST_SET_ERROR(UpdateError::kBadParameter);
            return fail();
        }
        jobs[link.url] = path;
        std::uint64_t size = 0;
        // The size comes from a HEAD request. Sizes add up into total for the free-space check
        // below.
        if (!GetPatchSize(link.url, size)) return fail();
        total += size;
        Json::Value entry(Json::objectValue);
        entry["path"] = path;
        entry["byte"] = Json::UInt64(size);
        if (!link.checksum.empty()) entry["checksum"] = link.checksum;
        found[key] = entry;
    }
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        // Stored before the free-space check and the export, because ExportInfoFile writes from
        // patchInfo_.
        for (auto& [key, entry] : found) patchInfo_[key] = entry;
    }
    if (!CheckFreeSpace(folder, total)) {
        syslog(LOG_ERR, "%s:%d Check free space for %s (require=%llu) failed [0x%04X %s:%d]", KEST_SRC, __LINE__,
               folder.c_str(), static_cast<unsigned long long>(total), KLIBCErrGet(), KLIBCErrorGetFile(),
               KLIBCErrorGetLine());
        return fail();
    }
    // The file written holds every entry of patchInfo_, including ones loaded earlier, not only
    // the targets of this call.
    if (!ExportInfoFile(folder)) {
        syslog(LOG_ERR, "%s:%d Failed to export info file '%s' [0x%04X %s:%d]", KEST_SRC, __LINE__,
               infoFile.c_str(), KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
        return fail();
    }
    // The settings folder is the part of kSettingsFile before its last slash. It is created before
    // the key is written. ImportInfoFile and PatchClean read download_folder when given an empty
    // folder.
    const std::string settingsFolder = std::string(kSettingsFile).substr(0, std::string(kSettingsFile).rfind('/'));
    KESTFSMkdirP(settingsFolder.c_str(), 0755);
    if (KLIBCFileSetKeyValue(kSettingsFile, "download_folder", folder.c_str(), nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set download path to '%s' [0x%04X %s:%d]", KEST_SRC, __LINE__,
               kSettingsFile, KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
        return fail();
    }
    return true;
}

// A curl write callback that drops the body. Returning size*count tells curl that every byte was
// handled, so the transfer is not aborted.
size_t GroupUpdate::CurlDiscardFunc(void*, size_t size, size_t count, void*)
{
    return size * count;
}

// Sends a HEAD request without a user agent. It fails with kNotFound unless the response is 200
// with a non-negative length, and a length of 0 is accepted.
bool GroupUpdate::GetPatchSize(const std::string& url, std::uint64_t& size)
{
    if (url.empty()) {
        KEST_SET_ERROR(UpdateError::kBadParameter);
        return false;
    }
    internal::HeadResult head;
    if (!internal::HttpsHead(url, "", true, head)) {
        if (head.code == CURLE_FAILED_INIT) {
            syslog(LOG_ERR, "%s:%d Failed to init curl", KEST_SRC, __LINE__);
        } else {
            syslog(LOG_ERR, "%s:%d Curl request to %s failed (error=%s, errno=%d)", KEST_SRC, __LINE__, url.c_str(),
                   head.error.c_str(), static_cast<int>(head.code));
        }
        KEST_SET_ERROR(UpdateError::kNotFound);
        return false;
    }
    if (head.response != 200) {
        syslog(LOG_ERR, "%s:%d Failed to get size of %s (response=%ld)", KEST_SRC, __LINE__, url.c_str(),
               head.response);
        KEST_SET_ERROR(UpdateError::kNotFound);
        return false;
    }
    if (head.length < 0) {
        syslog(LOG_ERR, "%s:%d No size of %s in the answer", KEST_SRC, __LINE__, url.c_str());
        KEST_SET_ERROR(UpdateError::kNotFound);
        return false;
    }
    size = static_cast<std::uint64_t>(head.length);
    return true;
}

// A volume whose status is 0 is refused. Free space equal to the requirement passes.
bool GroupUpdate::CheckFreeSpace(const std::string& folder, std::uint64_t required)
{
    if (folder.empty()) {
        KEST_SET_ERROR(UpdateError::kBadParameter);
        return false;
    }
    KESTMOUNTVOLINFO info{};
    if (KESTMountVolInfoGet(folder.c_str(), &info) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get volume info for '%s' [0x%04X %s:%d]", KEST_SRC, __LINE__,
               folder.c_str(), KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
        return false;
    }
    if (info.status == 0) {
        KEST_SET_ERROR(UpdateError::kVolumeUnusable);
        return false;
    }
    if (info.freeBytes < required) {
        KEST_SET_ERROR(UpdateError::kNoSpace);
        return false;
    }
    return true;
}

// Stores only the file name, not the folder, so ImportInfoFile can join it to whatever folder it
// reads from. Entries whose path has no slash are left out, and a failed write removes the file
// rather than leaving it partial.
bool GroupUpdate::ExportInfoFile(const std::string& folder)
{
    if (folder.empty()) {
        KEST_SET_ERROR(UpdateError::kBadParameter);
        return false;
    }
    Json::Value list(Json::arrayValue);
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        for (const auto& [key, entry] : patchInfo_) {
            const std::string path = entry["path"].asString();
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) continue;
            Json::Value item(Json::objectValue);
            item["unique"] = key.first;
            item["version"] = key.second;
            item["filename"] = path.substr(slash + 1);
            item["byte"] = entry["byte"];
            if (entry.isMember("checksum")) item["checksum"] = entry["checksum"];
            list.append(item);
        }
    }
    const std::string file = folder + "/" + kInfoFileName;
    const bool written = UpdateUtil::DumpJsonRootToFile(file.c_str(), list);
    if (!written) unlink(file.c_str());
    return written;
}

// Requires string unique, version and filename, a UInt64 byte count, and a string checksum when
// one is present. Anything else makes the item be skipped on import.
bool GroupUpdate::ValidateInfoItem(const Json::Value& item)
{
    if (!item.isObject()) return false;
    for (const char* key : {"unique", "version", "filename"}) {
        if (!item.isMember(key) || !item[key].isString()) return false;
    }
    if (!item.isMember("byte") || !item["byte"].isUInt64()) return false;
    if (item.isMember("checksum") && !item["checksum"].isString()) return false;
    // The name is joined to the folder and later removed by PatchClean: it
    // must name a file inside the folder.
    return internal::IsSafeNamePart(item["filename"].asString());
}

bool GroupUpdate::ImportInfoFile(const std::string& folder)
{
    return ImportInfoFileLocked(folder);
}

// An empty folder means the download_folder from the settings file. Invalid items are skipped, and
// for a repeated unique/version pair the first item wins. patchInfo_ is replaced as a whole, only
// after the whole file has parsed.
bool GroupUpdate::ImportInfoFileLocked(const std::string& folderIn)
{
    std::string folder = folderIn;
    if (folder.empty()) {
        char value[4096] = {};
        if (KLIBCFileGetKeyValue(kSettingsFile, "download_folder", value, sizeof value, 0) <= 0) {
            KEST_SET_ERROR(UpdateError::kNotFound);
            return false;
        }
        folder = value;
    }
    const std::string file = folder + "/" + kInfoFileName;
    if (access(file.c_str(), F_OK) != 0) {
        KEST_SET_ERROR(UpdateError::kNotFound);
        return false;
    }
    Json::Value root;
    if (!UpdateUtil::ParseJsonRootFromFile(file.c_str(), root) || !root.isArray()) {
        KEST_SET_ERROR(UpdateError::kBadFormat);
        return false;
    }
    std::map<Key, Json::Value> loaded;
    for (const auto& item : root) {
        if (!ValidateInfoItem(item)) continue;
        const Key key{item["unique"].asString(), item["version"].asString()};
        if (loaded.count(key) != 0) continue;
        Json::Value entry(Json::objectValue);
        entry["path"] = folder + "/" + item["filename"].asString();
        entry["byte"] = item["byte"];
        if (item.isMember("checksum")) entry["checksum"] = item["checksum"];
        loaded[key] = entry;
    }
    std::lock_guard<std::mutex> lock(infoLock_);
    patchInfo_ = std::move(loaded);
    infoLoaded_ = true;
    return true;
}

bool GroupUpdate::LookupInfo(const std::string& unique, const std::string& version, Json::Value& entry)
{
    std::lock_guard<std::mutex> lock(infoLock_);
    // Returns a copy taken under infoLock_, so the caller can use it while other threads replace
    // patchInfo_.
    const auto it = patchInfo_.find(Key{unique, version});
    if (it == patchInfo_.end()) return false;
    entry = it->second;
    return true;
}

// A patch is ready only when its file exists as a regular file with exactly the recorded size and,
// if a checksum is recorded, a matching MD5. The path is set only on success.
bool GroupUpdate::GetPatchPath(const std::string& unique, const std::string& version, std::string& path)
{
    if (unique.empty() || version.empty()) {
        KEST_SET_ERROR(UpdateError::kBadParameter);
        return false;
    }
    if (!infoLoaded_ && !ImportInfoFile("")) {
        // kNotFound means there is no information file yet, which is not worth a log line.
        if (KLIBCErrGet() != UpdateError::kNotFound) {
            syslog(LOG_ERR, "%s:%d Failed to load info file [0x%04X %s:%d]", KEST_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrorGetFile(), KLIBCErrorGetLine());
        }
        return false;
    }
    Json::Value entry;
    if (!LookupInfo(unique, version, entry)) {
        syslog(LOG_ERR, "%s:%d Can not find patch path with version [%s]", KEST_SRC, __LINE__, version.c_str());
        return false;
    }
    const std::string file = entry["path"].asString();
    const std::int64_t size = internal::RegularFileSize(file);
    // A negative size covers a file that is missing or not regular.
    if (size < 0 || static_cast<std::uint64_t>(size) != entry["byte"].asUInt64()) return false;
    // A file of the right size is still only trusted with the right content.
    if (entry.isMember("checksum")) {
        std::string md5;
        if (!internal::FileMd5(file, md5) || !internal::SameChecksum(md5, entry["checksum"].asString())) {
            syslog(LOG_ERR, "%s:%d Checksum of %s does not match", KEST_SRC, __LINE__, file.c_str());
            return false;
        }
    }
    path = file;
    return true;
}

bool GroupUpdate::IsPatchReady(const std::string& unique, const std::string& version)
{
    std::string path;
    return GetPatchPath(unique, version, path);
}

// Reloads the information file, then removes every patch file it lists and the file itself. Only
// entries that exist are removed, so missing files are not logged as failures. A patch that cannot
// be removed is only logged, but an information file that stays makes the call fail.
bool GroupUpdate::PatchClean(const std::string& folder)
{
    if (!ImportInfoFile(folder)) return false;
    std::string infoFolder = folder;
    if (infoFolder.empty()) {
        char value[4096] = {};
        // The result is not checked, because the import above already needed this key when the
        // folder was empty.
        KLIBCFileGetKeyValue(kSettingsFile, "download_folder", value, sizeof value, 0);
        infoFolder = value;
    }
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        for (const auto& [key, entry] : patchInfo_) files.push_back(entry["path"].asString());
    }
    for (const auto& file : files) {
        struct stat st {};
        if (lstat(file.c_str(), &st) == 0 && unlink(file.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove %s", KEST_SRC, __LINE__, file.c_str());
        }
    }
    const std::string infoFile = infoFolder + "/" + kInfoFileName;
    struct stat st {};
    if (lstat(infoFile.c_str(), &st) == 0 && unlink(infoFile.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s", KEST_SRC, __LINE__, kInfoFileName);
        return false;
    }
    return true;
}

}  // namespace KEST::MESH::SDK::Upgrade
