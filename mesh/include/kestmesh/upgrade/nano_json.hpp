#pragma once
// The update server's small-update information file ("PVX-Security.json"):
// one file per model and build, listing the small updates offered for that
// build. Downloaded over HTTPS into a private temporary folder of the object,
// never into a fixed name, and never reused from an earlier run.

#include <json/json.h>

#include <memory>
#include <string>

#include "kestmesh/upgrade/patch_info.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace internal {
class PrivateFolder;
}

class NanoJson {
public:
    NanoJson();
    ~NanoJson();
    NanoJson(const NanoJson&) = delete;
    NanoJson& operator=(const NanoJson&) = delete;

    // Empties the record.
    void Clear();

    // Downloads the file for unique and build into GetLocalPath(). 0 when it
    // is there, -2 when the server has none (HTTP 404), -1 for any other
    // failure (settings, a unique outside the safe alphabet, TLS, time limit,
    // another HTTP answer, a file over the size limit).
    int DownloadJson(const std::string& unique, int build);
    // The file of the last DownloadJson (empty before one).
    const std::string& GetLocalPath() const { return localPath_; }

    // The value has the form of the file; with withLinks also every
    // "update_pack".
    bool CheckSecurityJsonFormat(const Json::Value& root, bool withLinks);
    // Fills the record from a local file; false (record empty) when it cannot
    // be read, has the wrong form or offers no small update above 0.
    bool ParseNanoJson(const std::string& path);
    PatchInfo GetPatchInfo() const { return info_; }

    // The newest small-update number offered for unique and build. Throws
    // NoPatchException "No nano patch found" (no file, other model or build,
    // nothing offered) or RunTimeException "Failed to get nano RSS file."
    // (the download failed for another reason).
    int CheckNanoUpdate(const std::string& unique, int build);

    // The download link of one small update; empty when not found.
    std::string GetPatchLink(const std::string& unique, int build, int number);
    std::string GetPatchLink(const std::string& unique, const std::string& version);

    static constexpr const char* kDefaultsInfoFile = "/etc.defaults/kestinfo.conf";
    // Files larger than this are refused (the real ones are a few hundred bytes).
    static constexpr long kMaxFileBytes = 1024 * 1024;

private:
    void RemoveLocalCopy();

    PatchInfo info_;
    std::unique_ptr<internal::PrivateFolder> folder_;
    std::string localPath_;
};

}  // namespace KEST::MESH::SDK::Upgrade
