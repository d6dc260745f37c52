#pragma once
// Shared helpers of the group firmware upgrade: JSON files, the HTTP user
// agent of an update kind, firmware version order, whether the system's own
// automatic update runs, and WebAPI calls on this node through the
// command-line WebAPI runner. No state; callable from any thread.

#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestmesh/upgrade/update_node.hpp"
#include "kestmesh/utils/webapi_response.hpp"

namespace KEST::MESH::SDK::Upgrade {

class UpdateUtil {
public:
    UpdateUtil() = delete;

    // The local WebAPI runner; it prints the call's reply document.
    static constexpr const char* kWebapiRunner = "/usr/kest/bin/kestwebapi";
    // Pid files whose presence means the system's automatic update is running.
    static constexpr const char* kAutoUpdatePidFiles[] = {"/var/run/meshautoupdate.pid",
                                                         "/var/run/pvxautoupdate_prepare.pid",
                                                         "/var/run/pvxautoupdate.pid"};

    // Writes value as compact JSON to path + ".tmp", then renames it over
    // path, so path holds either the old or the new document. true when path
    // now holds value; on failure the old file is untouched (the temporary
    // file may stay behind).
    static bool DumpJsonRootToFile(const char* path, const Json::Value& value);
    // Reads path into value. A file that was read and does not parse is
    // removed (it would fail every later reader too); a file that cannot be
    // opened is left where it is.
    static bool ParseJsonRootFromFile(const char* path, Json::Value& value);

    // The HTTP user agent of kind ("pvxupdate", "smallupdate",
    // "groupupdate") from the system library; false, text untouched, when
    // the library has none.
    static bool GetUserAgent(std::string& text, const char* kind);

    // Orders two firmware version texts ("ZTA 1.3-9346 Update 4") by build,
    // then by small-update number: 1 / -1 for a newer / older build, else
    // the small-update difference (0 when equal). The product word and
    // dotted version take no part. Throws RunTimeException "Input version 1
    // incorrect" / "Input version 2 incorrect" for an unreadable text.
    static int CompareVersion(std::string a, std::string b);

    // true while any of kAutoUpdatePidFiles exists.
    static bool IsAutoUpdating();

    // key + "=" + value
    static std::string GetKeyValuePairString(const std::string& key, const std::string& value);

    // Runs the WebAPI call on this node through kWebapiRunner with the
    // arguments "--exec", "api=A", "version=V", "method=M" and one "KEY=JSON"
    // per member of params (an object, or null for none), and parses what the
    // runner prints. 0 with a well-formed reply (success tells whether the
    // call succeeded; reply holds the document), -1 when nothing usable came
    // back or params is not an object. The runner's exit status is not read.
    static int ExecWebAPI(Json::Value& reply, bool& success, const std::string& api, int version,
                          const std::string& method, const Json::Value& params);

    // Sends one call to each node in turn, on the caller's thread. The
    // result maps node id to the reply of every node whose call succeeded
    // (a later node of the same id replaces an earlier one); a node that
    // fails is logged and left out. Logins made on the way stay with the
    // node objects.
    static std::map<int, Response> SendWebAPIs(const std::vector<std::shared_ptr<UpdateNode>>& nodes,
                                               const std::string& api, const std::string& method, int version,
                                               Json::Value params);
    static std::map<int, Response> SendWebAPIs(const std::vector<std::shared_ptr<UpdateNode>>& nodes,
                                               const std::string& api, const std::string& method, int version);
    // On shared copies of the values: their logins end with the call.
    static std::map<int, Response> SendWebAPIs(const std::vector<UpdateNode>& nodes, const std::string& api,
                                               const std::string& method, int version);

    // The entries of all, in order and sharing their objects, whose node id
    // is that of no entry of removed.
    static std::vector<std::shared_ptr<UpdateNode>> VectorComplement(
        const std::vector<std::shared_ptr<UpdateNode>>& all, const std::vector<std::shared_ptr<UpdateNode>>& removed);
};

}  // namespace KEST::MESH::SDK::Upgrade
