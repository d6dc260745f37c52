/*
 * Runs a Python HTTPS server on loopback in the background, using a freshly made self-signed
 * certificate, and writes the unit's settings so that the upgrade code under test fetches from it.
 * Tests steer the server through a routes JSON file. The constructor resets that file to an empty
 * object, and the route setters replace it whole. The server appends each request as one JSON line
 * to a log, which Requests and Paths read back. Url depends on the port the script writes to a
 * file once it is up, so Url is only usable after the constructor has waited for that file.
 */
#pragma once
// The update server stand-in (fixtures/update_server.py) on loopback with its
// own test CA, and the unit's settings that point the upgrade classes at it:
// the feed base and small-update path in /etc.defaults/kestinfo.conf, the
// time zone and unique in /etc/kestinfo.conf, the version for the user agent,
// wget at its real path trusting the CA through /etc/wgetrc, libcurl through
// the credential library's CA file. Verification stays on everywhere.
#include <gtest/gtest.h>

#include <json/json.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestcredential/cred_request.hpp"
#include "kestmesh/upgrade/update_transfer.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace upgrade_test {

inline constexpr const char* kUnique = "kestrova_dakota_hx3520bn";
// Builds the agent text that the constructor's VERSION and kestinfo.conf values should yield; for
// example, UserAgent("smallupdate") gives "Kest/1.2.3-1234 (" + kUnique + "; smallupdate)".
inline std::string UserAgent(const std::string& kind)
{
    return "Kest/1.2.3-1234 (" + std::string(kUnique) + "; " + kind + ")";
}

// One logged request, taken from one line of the log file.
struct Request {
    std::string method;
    std::string path;
    std::string ua;
};

class UpdateServer {
public:
    // With trust false, /etc/wgetrc is emptied and the credential CA file is not written, so wget
    // has no CA for this certificate and the CA file keeps whatever it held before.
    explicit UpdateServer(bool trust = true)
    {
        namespace t = kest::test;
        t::MakeDirs("/tmp/upd");
        const auto cert = t::RunProgram(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
             "-addext", "basicConstraints=critical,CA:TRUE", "-keyout", "/tmp/upd/key.pem", "-out",
             "/tmp/upd/cert.pem"});
        EXPECT_EQ(cert.exit_code, 0) << cert.output;
        if (trust) {
            t::MakeDirs("/usr/kest/etc/credential");
            t::WriteFile(KEST::CredRequestUtil::kCAFilePath, t::ReadFile("/tmp/upd/cert.pem"));
            t::WriteFile("/etc/wgetrc", "ca_certificate = /tmp/upd/cert.pem\n");
        } else {
            t::WriteFile("/etc/wgetrc", "");
        }
        t::MakeDirs("/usr/kest/bin");
        // symlink fails if the path already exists, for example from an earlier server in the same
        // run, so it is removed first; unlink's result is ignored because the path may be absent.
        unlink(KEST::MESH::SDK::Upgrade::UpdateTransfer::kWgetPath);
        EXPECT_EQ(symlink("/usr/bin/wget", KEST::MESH::SDK::Upgrade::UpdateTransfer::kWgetPath), 0);
        // Ensures the routes file exists and holds an empty object before the script is started
        // with its path.
        SetRoutes(Json::Value(Json::objectValue));
        // Truncates the log so that Requests and Paths see only requests made to this server.
        t::WriteFile("/tmp/upd/log.jsonl", "");
        server_ = std::make_unique<t::Background>(
            std::vector<std::string>{"/usr/bin/python3",
                                     t::SourceDir() + "/tests/mesh/upgrade/fixtures/update_server.py",
                                     "/tmp/upd/port", "/tmp/upd/cert.pem", "/tmp/upd/key.pem", "/tmp/upd/routes.json",
                                     "/tmp/upd/log.jsonl"},
            "/tmp/upd/server.out");
        EXPECT_TRUE(t::WaitUntil([] { return t::Exists("/tmp/upd/port"); })) << t::ReadFile("/tmp/upd/server.out");
        port_ = std::stoi(t::ReadFile("/tmp/upd/port"));

        // These URLs embed port_, so they can only be written after the port file has been read.
        t::WriteFile("/etc.defaults/kestinfo.conf",
                     "rss_server_ssl=" + Url("/autoupdate/feed.php") + "\nsmall_info_path=" + Url("/smallupdate") + "\n");
        t::WriteFile("/etc/kestinfo.conf", "timezone=Asia/Taipei\nunique=" + std::string(kUnique) + "\n");
        t::WriteFile("/etc.defaults/VERSION", "productversion=1.2.3\nbuildnumber=1234\n");
        KEST::MESH::SDK::Upgrade::UpdateTransfer::SetTimeLimit(1);
    }

    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

    // Writes to a temporary name and then renames it, so the running server never reads a
    // half-written routes file. routes_ keeps the same document so that Route can change one entry
    // without reading the file back.
    void SetRoutes(const Json::Value& routes)
    {
        kest::test::WriteFile("/tmp/upd/routes.json.tmp", KEST::MESH::SDK::JsonText::ToString(routes));
        rename("/tmp/upd/routes.json.tmp", "/tmp/upd/routes.json");
        routes_ = routes;
    }
    // Adds or replaces one route.
    void Route(const std::string& path, const Json::Value& route)
    {
        Json::Value routes = routes_;
        routes[path] = route;
        SetRoutes(routes);
    }
    // Status defaults to 200; any earlier route for the same path is replaced.
    void Serve(const std::string& path, const std::string& body, int status = 200)
    {
        Json::Value route(Json::objectValue);
        route["status"] = status;
        route["body"] = body;
        Route(path, route);
    }
    // Serves an empty body with the given status, for example Status("/smallupdate", 404).
    void Status(const std::string& path, int status) { Serve(path, "", status); }
    // The route holds only hang=true, so any status or body set earlier for the path is dropped.
    void Hang(const std::string& path)
    {
        Json::Value route(Json::objectValue);
        route["hang"] = true;
        Route(path, route);
    }

    // Rereads the whole log on every call. Lines that do not parse as JSON are skipped instead of
    // failing the test, and order follows the log.
    std::vector<Request> Requests() const
    {
        std::vector<Request> out;
        std::istringstream in(kest::test::ReadFile("/tmp/upd/log.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            Json::Value v;
            if (KEST::MESH::SDK::JsonText::FromString(line, v)) {
                out.push_back({v["method"].asString(), v["path"].asString(), v["ua"].asString()});
            }
        }
        return out;
    }
    // Requests of one method, as their paths with queries.
    std::vector<std::string> Paths(const std::string& method) const
    {
        std::vector<std::string> out;
        for (const auto& r : Requests()) {
            if (r.method == method) out.push_back(r.path);
        }
        return out;
    }
    // Reads a count kept in a file beside the log, and gives 0 when that file does not exist.
    int HighestConcurrentGets() const
    {
        return kest::test::Exists("/tmp/upd/log.jsonl.concurrent")
                   ? std::stoi(kest::test::ReadFile("/tmp/upd/log.jsonl.concurrent"))
                   : 0;
    }

private:
    // Owns the background Python process for this object's lifetime.
    std::unique_ptr<kest::test::Background> server_;
    // Mirror of the routes last written to the file; Route builds on it.
    Json::Value routes_;
    int port_ = 0;
};

// One feed item for a feed text: the version tags and one model block per
// (unique, link, checksum).
struct FeedModel {
    std::string unique;
    std::string link;
    std::string checksum;
};

// Version 1.2 and the date are fixed, and only the build and required build vary. A model's link
// or checksum tag is left out when that field is empty, so tests can build model blocks lacking
// either one.
inline std::string FeedItem(const std::string& title, int build, int reqBuild, const std::vector<FeedModel>& models)
{
    std::string s = "<item>\n<title>" + title + "</title>\n<MajorVer>1</MajorVer>\n<MinorVer>2</MinorVer>\n" +
                     "<BuildPhase>0</BuildPhase>\n<BuildNum>" + std::to_string(build) + "</BuildNum>\n" +
                     "<BuildDate>2026/01/01</BuildDate>\n<ReqMajorVer>1</ReqMajorVer>\n" +
                     "<ReqBuildNum>" + std::to_string(reqBuild) + "</ReqBuildNum>\n";
    for (const auto& m : models) {
        s += "<model>\n<mUnique>" + m.unique + "</mUnique>\n";
        if (!m.link.empty()) s += "<mLink>" + m.link + "</mLink>\n";
        if (!m.checksum.empty()) s += "<mCheckSum>" + m.checksum + "</mCheckSum>\n";
        s += "</model>\n";
    }
    return s + "</item>\n";
}

// Concatenates the items in the given order inside a fixed channel header.
inline std::string Feed(const std::vector<std::string>& items)
{
    std::string s = "<?xml version=\"1.0\"?>\n<rss>\n<channel>\n<title>Kestrova update</title>\n"
                    "<link>https://example.invalid/</link>\n<pubDate>Mon, 01 Jan 2026</pubDate>\n";
    for (const auto& i : items) s += i;
    return s + "</channel>\n</rss>\n";
}

}  // namespace upgrade_test
