#pragma once
// One mesh node as the group upgrade reaches it: how to reach and log in to
// its WebAPI, and the session once logged in.
//
// Node id 0 is this node (the controller): its calls run through the local
// WebAPI runner and never touch the network, so its host, account and
// password are placeholders that are never used. Every other node is reached
// over HTTPS at its address; a link-local address is scoped to the LAN
// interface. A node object carries no lock: one thread at a time.

#include <json/json.h>

#include <string>

#include "kestmesh/utils/webapi_response.hpp"

namespace KEST::MESH::SDK::Upgrade {

class Node {
public:
    static constexpr int kLocalNodeId = 0;
    // Login attempts before giving up, and the pause after each failed one.
    static constexpr int kLoginAttempts = 8;
    static constexpr unsigned int kLoginRetrySeconds = 5;
    // Sends of one request while the node answers "no permission" (105).
    static constexpr int kPermissionBudget = 4;
    static constexpr int kNoPermissionError = 105;
    // Time-out values handed to the WebAPI client (0: none, for uploads).
    static constexpr long kRequestTimeout = 10;
    static constexpr long kUploadTimeout = 0;

    Node(int nodeId, const std::string& protocol, const std::string& host, int port, const std::string& account,
         const std::string& password);

    int GetNodeID() const { return nodeId_; }
    std::string GetProtocol() const { return protocol_; }
    std::string GetHost() const { return host_; }
    int GetPort() const { return port_; }
    std::string GetAccount() const { return account_; }
    std::string GetPassword() const { return password_; }
    bool IsLogged() const { return logged_; }

    // The LAN interface that scopes the other nodes' link-local addresses,
    // asked anew on every call; empty when it cannot be had.
    std::string GetIpv6LinkLocalInterface() const;

    // Up to kLoginAttempts logins, kLoginRetrySeconds apart (through the
    // kit's time seam). Throws Exception::WebapiException "Failed to login"
    // when every attempt fails, and at once for the local node, which has
    // no login.
    void Login();

    // One WebAPI call. Local node: through the local runner; a reply that
    // reports failure comes back as such. Remote node: logs in when needed;
    // a refusal with "no permission" logs in again and resends, up to
    // kPermissionBudget sends. Throws Exception::WebapiException when no
    // usable reply comes back.
    Response SendWebapi(const std::string& api, const std::string& method, int version, const Json::Value& params);
    // The same with a local file: for the local node its path goes in the
    // parameters "file" and "file_tmp"; a remote node gets it as the form
    // field "file".
    Response Upload(const std::string& api, const std::string& method, int version, const Json::Value& params,
                    const std::string& filePath);

    // SendWebapi, except that a remote node's well-formed refusal (an error
    // code other than 105) comes back as the refused response, as the local
    // node's does, so the caller can keep the node's own code.
    Response SendWebapiForReply(const std::string& api, const std::string& method, int version,
                                const Json::Value& params);

    // Upload, except that a remote node's well-formed refusal (an error
    // code other than 105) comes back as the refused response, as the local
    // node's does, so the caller can tell what the node said.
    Response UploadForReply(const std::string& api, const std::string& method, int version, const Json::Value& params,
                            const std::string& filePath);

private:
    Response Send(const std::string& api, const std::string& method, int version, const Json::Value& params,
                  const std::string* filePath, bool keepRefusal = false);

    int nodeId_;
    std::string protocol_;
    std::string host_;
    int port_;
    std::string account_;
    std::string password_;
    bool logged_ = false;
    std::string sessionId_;
};

}  // namespace KEST::MESH::SDK::Upgrade
