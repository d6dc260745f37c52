#pragma once
// A node's WebAPI server on loopback (fixtures/webapi_server.py) with its own
// test certificate, trusted by the credential library through its CA file.
#include <gtest/gtest.h>

#include <json/json.h>

#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestcredential/cred_request.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace webapi_test {

class HttpsPeer {
public:
    // script: {"API METHOD": [reply, ...]} (see the server). trust: write the
    // certificate to the credential library's CA file. names: the host names
    // and addresses the certificate is for.
    explicit HttpsPeer(const std::string& script, bool trust = true,
                       const std::string& names = "IP:127.0.0.1,IP:::1,DNS:localhost")
    {
        kest::test::MakeDirs("/tmp/peer");
        unlink("/tmp/peer/port");  // left by an earlier peer of the same test
        const auto cert = kest::test::RunProgram(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=" + names,
             "-addext", "basicConstraints=critical,CA:TRUE", "-keyout", "/tmp/peer/key.pem", "-out",
             "/tmp/peer/cert.pem"});
        EXPECT_EQ(cert.exit_code, 0) << cert.output;
        if (trust) {
            kest::test::MakeDirs("/usr/kest/etc/credential");
            kest::test::WriteFile(KEST::CredRequestUtil::kCAFilePath, kest::test::ReadFile("/tmp/peer/cert.pem"));
        }
        kest::test::WriteFile("/tmp/peer/script.json", script);
        kest::test::WriteFile("/tmp/peer/log.jsonl", "");
        server_ = std::make_unique<kest::test::Background>(std::vector<std::string>{
            "/usr/bin/python3", kest::test::SourceDir() + "/tests/mesh/utils/webapi/fixtures/webapi_server.py",
            "/tmp/peer/port", "/tmp/peer/cert.pem", "/tmp/peer/key.pem", "/tmp/peer/script.json",
            "/tmp/peer/log.jsonl"}, "/tmp/peer/server.out");
        EXPECT_TRUE(kest::test::WaitUntil([] { return kest::test::Exists("/tmp/peer/port"); }))
            << kest::test::ReadFile("/tmp/peer/server.out");
        port_ = std::stoi(kest::test::ReadFile("/tmp/peer/port"));
    }

    int port() const { return port_; }

    // Every request the server received, in order.
    std::vector<Json::Value> Requests() const
    {
        std::vector<Json::Value> out;
        std::istringstream in(kest::test::ReadFile("/tmp/peer/log.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            Json::Value v;
            if (KEST::MESH::SDK::JsonText::FromString(line, v)) out.push_back(v);
        }
        return out;
    }

    // Calls of one api and method.
    size_t Count(const std::string& api, const std::string& method) const
    {
        size_t n = 0;
        for (const auto& r : Requests()) n += r["api"].asString() == api && r["method"].asString() == method;
        return n;
    }

private:
    std::unique_ptr<kest::test::Background> server_;
    int port_ = 0;
};

}  // namespace webapi_test
