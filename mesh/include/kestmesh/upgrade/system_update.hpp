#pragma once
// Which update a model is offered next after its current version: a newer
// full update from the feed first, else a newer small update of the current
// build.

#include <string>

#include "kestmesh/upgrade/patch_info.hpp"
#include "kestmesh/upgrade/rss_file.hpp"

namespace KEST::MESH::SDK::Upgrade {

class SystemUpdate {
public:
    SystemUpdate() = default;

    // The next update of unique after version ("ZTA 1.2.3-1234 Update 2");
    // the record is always valid. Throws NoPatchException "No patch and nano
    // patch found." when nothing newer is offered; when the feed could not be
    // fetched and no small update is offered either, RunTimeException "Failed
    // to get RSS file." (an unreachable server is not "no patch").
    PatchInfo CheckNewUpdate(const std::string& unique, const std::string& version);
    // Title of the next full update from build; throws as RssFile does, or
    // RunTimeException "Failed to get RSS file." when the feed fails.
    std::string CheckNewFullUpdate(const std::string& unique, int build);
    // Newest small-update number of build; throws as NanoJson::CheckNanoUpdate.
    int CheckNewNanoUpdate(const std::string& unique, int build);
    // Whether the server offers that patch (number 0: the full update of
    // build). Never throws.
    bool CheckPatchAvailable(const std::string& unique, int build, int number);

private:
    RssFile rss_;
};

}  // namespace KEST::MESH::SDK::Upgrade
