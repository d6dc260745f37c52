#pragma once
// Stand-in mesh nodes for tests of code that talks to other nodes' WebAPI
// servers: each node is a network namespace "node<id>" whose eth0 hangs on
// the controller's LAN bridge (br0, in the test's own sandbox namespace) and
// holds the link-local address fe80::ff:fe00:<id in hex>. In it runs a small
// HTTPS WebAPI server (fixtures/webapi_node.py) with a certificate of a test
// CA; the CA goes into the credential library's CA file, so the code under
// test keeps full TLS checks and reaches the node as "fe80::...%br0".
//
// Each node answers from a scripted table ({"API METHOD": [reply, ...]},
// used in order, the last repeating; see the server for the special
// replies), which may be replaced while it runs, and records every request
// it received (api, version, method, params, session token, uploaded files).
// Unscripted logins succeed with the tokens "sid-1", "sid-2", ...
#include <json/json.h>
#include <netinet/in.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kest::test {

class WebapiNodes {
public:
    static constexpr int kPort = 5001;
    static constexpr const char* kBridge = "br0";
    static constexpr const char* kLogin = "KEST.API.Auth login";

    // Makes the bridge (with the controller's own link-local fe80::ff:fe00:0)
    // and the test CA, and trusts the CA.
    WebapiNodes();
    ~WebapiNodes();
    WebapiNodes(const WebapiNodes&) = delete;
    WebapiNodes& operator=(const WebapiNodes&) = delete;

    // Starts node id (1 to 255) answering from script; returns once its
    // server listens.
    void AddNode(int id, const std::string& script = "{}", int port = kPort);
    // Replaces the node's script; its next request reads the new one, from
    // the first reply of each call again. Login tokens keep counting.
    void SetScript(int id, const std::string& script);
    // Stops the node's server: connections to it are refused from now on.
    void StopNode(int id);

    // "fe80::ff:fe00:<id in hex>", without zone.
    static std::string Address(int id);
    static in6_addr Ipv6(int id);
    int Port(int id) const;

    // Every request the node received, in order.
    std::vector<Json::Value> Requests(int id) const;
    // Requests of one "API METHOD".
    std::vector<Json::Value> Requests(int id, const std::string& apiMethod) const;
    size_t Count(int id, const std::string& apiMethod) const;
    // Requests of every node together.
    size_t TotalRequests() const;

private:
    struct NodeServer {
        int port = kPort;
        std::string dir;
        std::unique_ptr<Background> server;
    };
    std::map<int, NodeServer> nodes_;
};

}  // namespace kest::test
