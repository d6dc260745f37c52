/*
 * Builds a mesh of test web API servers. It creates a throwaway CA and installs it as the
 * credential library's CA file, then sets up a Linux bridge. Each node gets a network namespace
 * joined to the bridge by a veth pair, and inside it a python fixture server with a certificate
 * for the node's link-local address. The constructor must run before AddNode, which needs the
 * bridge and the CA; nodes_ keeps each node's port, folder and server process. SetScript swaps a
 * node's script file, Requests reads the JSON lines the server logs, and the destructor removes
 * the namespaces and the bridge.
 */
#include "support/webapi_nodes.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "support/files.hpp"

namespace kest::test {

namespace {

constexpr const char* kDir = "/tmp/webapi-nodes";
// The credential library's CA file (its header names the same path).
constexpr const char* kCAFile = "/usr/kest/etc/credential/ca-bundle.crt";

// Runs a program and fails the test with the argument list and output when it exits non-zero.
void Run(const std::vector<std::string>& argv)
{
    const RunResult result = RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(argv) << ": " << result.output;
}

void Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    Run(argv);
}

// Lower-case hex without padding, used in addresses: 10 gives "a" and 255 gives "ff".
std::string Hex(int id)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%x", id);
    return text;
}

// Two-digit hex for the last MAC byte: 10 gives "0a".
std::string Hex2(int id)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%02x", id);
    return text;
}

// Returns false when the line is not valid JSON, and the caller then skips it.
bool ParseLine(const std::string& line, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(line);
    return Json::parseFromStream(builder, in, &value, &errors);
}

}  // namespace

WebapiNodes::WebapiNodes()
{
    MakeDirs(kDir);
    Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=kest-test-ca", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign", "-keyout", std::string(kDir) + "/ca.key", "-out",
         std::string(kDir) + "/ca.pem"});
    // Copies the new CA over the credential library's CA file, so clients there accept the node
    // certificates signed below.
    WriteFile(kCAFile, ReadFile(std::string(kDir) + "/ca.pem"));

    // Link-local addresses are set by hand (no duplicate detection, no
    // address made from the MAC), so they are usable at once.
    Ip({"link", "add", kBridge, "type", "bridge"});
    Ip({"link", "set", kBridge, "addrgenmode", "none"});
    // The bridge takes host part 0, which AddNode never gives a node because ids start at 1.
    Ip({"addr", "add", "fe80::ff:fe00:0/64", "dev", kBridge, "nodad"});
    Ip({"link", "set", kBridge, "up"});
}

WebapiNodes::~WebapiNodes()
{
    // Leaves the sandbox as it found it, so a test may build the mesh again.
    for (auto& [id, node] : nodes_) {
        // Each server is stopped before its namespace is deleted; the deletion results are not
        // checked.
        node.server.reset();
        RunProgram({"/usr/sbin/ip", "netns", "del", "node" + std::to_string(id)});
    }
    RunProgram({"/usr/sbin/ip", "link", "del", kBridge});
}

std::string WebapiNodes::Address(int id)
{
    // Link-local address of a node: id 10 gives "fe80::ff:fe00:a".
    return "fe80::ff:fe00:" + Hex(id);
}

in6_addr WebapiNodes::Ipv6(int id)
{
    in6_addr address{};
    inet_pton(AF_INET6, Address(id).c_str(), &address);
    return address;
}

int WebapiNodes::Port(int id) const
{
    // at throws std::out_of_range for an id that was never added.
    return nodes_.at(id).port;
}

void WebapiNodes::AddNode(int id, const std::string& script, int port)
{
    // Ids 1 to 255 keep the last MAC byte and the address part in range and clear of the bridge's
    // 0.
    ASSERT_TRUE(id >= 1 && id <= 255) << id;
    const std::string ns = "node" + std::to_string(id);
    const std::string veth = "kn" + std::to_string(id);
    Ip({"netns", "add", ns});
    // The peer is created directly inside the namespace as eth0, while the host end stays outside
    // so it can join the bridge.
    Ip({"link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", ns});
    Ip({"link", "set", veth, "addrgenmode", "none"});
    Ip({"link", "set", veth, "master", kBridge, "up"});
    Ip({"-n", ns, "link", "set", "lo", "up"});
    // As on the bridge, the address is set by hand with nodad so the server can bind it at once.
    Ip({"-n", ns, "link", "set", "eth0", "addrgenmode", "none"});
    Ip({"-n", ns, "link", "set", "eth0", "address", "02:00:00:00:00:" + Hex2(id)});
    Ip({"-n", ns, "addr", "add", Address(id) + "/64", "dev", "eth0", "nodad"});
    Ip({"-n", ns, "link", "set", "eth0", "up"});

    NodeServer node;
    node.port = port;
    node.dir = std::string(kDir) + "/" + ns;
    MakeDirs(node.dir);
    // The certificate names the node's IP address as its subject alternative name, so a client
    // that checks the server by address accepts it.
    WriteFile(node.dir + "/ext.cnf", "subjectAltName=IP:" + Address(id) +
                                         "\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n");
    Run({"/usr/bin/openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-subj", "/CN=" + ns, "-keyout", node.dir + "/key.pem", "-out", node.dir + "/req.pem"});
    Run({"/usr/bin/openssl", "x509", "-req", "-in", node.dir + "/req.pem", "-CA", std::string(kDir) + "/ca.pem",
         "-CAkey", std::string(kDir) + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", node.dir + "/ext.cnf",
         "-out", node.dir + "/cert.pem"});
    WriteFile(node.dir + "/script.json", script);
    WriteFile(node.dir + "/log.jsonl", "");
    // A ready file left by an earlier node with the same id would end the wait below at once.
    unlink((node.dir + "/ready").c_str());
    // The fixture receives the ready file, port, certificate, key, script and request log, in that
    // order; its output goes to server.out.
    node.server = std::make_unique<Background>(
        std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", ns, "/usr/bin/python3",
                                 SourceDir() + "/tests/support/fixtures/webapi_node.py", node.dir + "/ready",
                                 std::to_string(port), node.dir + "/cert.pem", node.dir + "/key.pem",
                                 node.dir + "/script.json", node.dir + "/log.jsonl"},
        node.dir + "/server.out");
    const std::string ready = node.dir + "/ready";
    // A failed wait only records a failure, and the node is still stored, so the destructor still
    // removes its namespace.
    EXPECT_TRUE(WaitUntil([&] { return Exists(ready); }, std::chrono::seconds(5)))
        << ReadFile(node.dir + "/server.out");
    nodes_[id] = std::move(node);
}

void WebapiNodes::SetScript(int id, const std::string& script)
{
    const std::string path = nodes_.at(id).dir + "/script.json";
    // Writing beside the file and renaming it over the old one replaces it in one step, so the
    // server never reads a half-written script.
    WriteFile(path + ".tmp", script);
    ASSERT_EQ(rename((path + ".tmp").c_str(), path.c_str()), 0);
}

void WebapiNodes::StopNode(int id)
{
    // Only stops the server; the node stays in nodes_, so its log can still be read and its
    // namespace is still removed at the end.
    nodes_.at(id).server.reset();
}

std::vector<Json::Value> WebapiNodes::Requests(int id) const
{
    std::vector<Json::Value> out;
    const auto found = nodes_.find(id);
    // An unknown id gives an empty list rather than throwing.
    if (found == nodes_.end()) return out;
    std::istringstream in(ReadFile(found->second.dir + "/log.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        Json::Value value;
        if (ParseLine(line, value)) out.push_back(value);
    }
    return out;
}

std::vector<Json::Value> WebapiNodes::Requests(int id, const std::string& apiMethod) const
{
    std::vector<Json::Value> out;
    for (const Json::Value& r : Requests(id)) {
        // apiMethod is the "api" and "method" fields joined by one space.
        if (r["api"].asString() + " " + r["method"].asString() == apiMethod) out.push_back(r);
    }
    return out;
}

size_t WebapiNodes::Count(int id, const std::string& apiMethod) const
{
    return Requests(id, apiMethod).size();
}

size_t WebapiNodes::TotalRequests() const
{
    size_t n = 0;
    // Requests of stopped nodes count too, because their logs remain.
    for (const auto& [id, node] : nodes_) n += Requests(id).size();
    return n;
}

}  // namespace kest::test
