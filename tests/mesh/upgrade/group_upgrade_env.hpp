#pragma once
// The surroundings of a group upgrade in a test: the update server stand-in
// on loopback and stand-in nodes on br0, each with its own test CA, both
// trusted by the credential library, and a feed built from a table of
// versions and models.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestcredential/cred_request.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/files.hpp"
#include "support/webapi_nodes.hpp"
#include "update_server.hpp"

namespace upgrade_test {

// One full update of the feed: its build, the oldest build it installs on,
// and its patch content per model.
struct Offer {
    int build;
    int reqBuild;
    std::map<std::string, std::string> patches;  // unique -> content
};

inline std::string FullVersion(int build)
{
    return "ZTA 1.2.3-" + std::to_string(build);
}

inline std::string PatchName(const std::string& unique, int build)
{
    return unique + "_" + std::to_string(build) + ".pat";
}

// Offers are listed newest first, as the update server lists them.
inline void SetFeed(UpdateServer& server, const std::vector<Offer>& offers)
{
    std::vector<std::string> items;
    for (const Offer& offer : offers) {
        std::vector<FeedModel> models;
        for (const auto& [unique, content] : offer.patches) {
            const std::string path = "/p/" + PatchName(unique, offer.build);
            std::string md5;
            KEST::MESH::SDK::Utils::GetMd5String(content, md5);
            models.push_back({unique, server.Url(path), md5});
            server.Serve(path, content);
        }
        items.push_back(FeedItem(FullVersion(offer.build), offer.build, offer.reqBuild, models));
    }
    server.Serve("/autoupdate/feed.php", Feed(items));
}

class GroupUpgradeEnv {
public:
    GroupUpgradeEnv()
    {
        // Both stand-ins trust their own CA through the one CA file.
        kest::test::WriteFile(KEST::CredRequestUtil::kCAFilePath, kest::test::ReadFile("/tmp/webapi-nodes/ca.pem") +
                                                                      kest::test::ReadFile("/tmp/upd/cert.pem"));
        kest::test::MakeDirs("/volume1/@mesh_full");
        kest::test::MakeDirs("/volume1/@mesh_nano");
        // Room for TLS handshakes with python servers on a loaded machine;
        // nothing here waits on a server that does not answer.
        KEST::MESH::SDK::Upgrade::UpdateTransfer::SetTimeLimit(10);
    }

    void SetFeed(const std::vector<Offer>& offers) { upgrade_test::SetFeed(server, offers); }

    // Patch GETs the server answered.
    int PatchDownloads(const std::string& name) const
    {
        int n = 0;
        for (const auto& r : server.Requests()) n += r.method == "GET" && r.path == "/p/" + name;
        return n;
    }

    kest::test::WebapiNodes nodes;
    UpdateServer server;
};

}  // namespace upgrade_test
