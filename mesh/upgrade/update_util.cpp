/*
 * Helpers of the upgrade flow: JSON files written by replacement and read with a parse check, the
 * user agent text, version comparison, the auto-update check and Web API calls. ExecWebAPI runs
 * the local Web API runner as a child process without a shell, reads all of its standard output
 * and parses it as a JSON reply. Its return value tells whether a well-formed reply came back, and
 * success tells whether the call itself succeeded. SendWebAPIs sends one call to many nodes and
 * keeps, keyed by node id, only the answers of nodes that did not throw.
 */
#include "kestmesh/upgrade/update_util.hpp"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kest/src_path.hpp"
#include "kestcore/error.h"
#include "kestcore/error_place.h"
#include "kestcore/file_line.h"
#include "kestcore/pipe_exec.h"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "kestmesh/utils/utils.hpp"
#include "kestsdk/pvinfo.h"

namespace KEST::MESH::SDK::Upgrade {

namespace {

constexpr std::size_t kUserAgentSize = 512;
constexpr std::size_t kReadPiece = 1024;

// Reads the error code of a reply shaped like {"error":{"code":N}}; returns 0 when the reply has
// no such object or the code is not an integer.
int ReplyErrorCode(const Json::Value& reply)
{
    if (!reply.isObject() || !reply["error"].isObject()) return 0;
    const Json::Value& code = reply["error"]["code"];
    return code.isInt() ? code.asInt() : 0;
}

// Lets unique_ptr close a stream from KLIBCPopenv with its matching close function.
struct PipeCloser {
    void operator()(FILE* stream) const { KLIBCPclose(stream); }
};

}  // namespace

bool UpdateUtil::DumpJsonRootToFile(const char* path, const Json::Value& value)
{
    if (path == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter!", KEST_SRC, __LINE__);
        return false;
    }
    const std::string target(path);
    const std::string temp = target + ".tmp";
    // Any temp file left over from an earlier run is removed first.
    unlink(temp.c_str());

    const std::string text = JsonText::ToString(value);
    FILE* file = std::fopen(temp.c_str(), "w");
    if (file == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to open %s", KEST_SRC, __LINE__, temp.c_str());
        return false;
    }
    // A short write or a failed close (a full disk shows up there) must not
    // replace a good file with a cut one.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        syslog(LOG_ERR, "%s:%d Failed to write to %s", KEST_SRC, __LINE__, temp.c_str());
        return false;
    }
    // rename replaces the target in one step, so a reader sees either the old file or the new one.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to move %s to %s", KEST_SRC, __LINE__, temp.c_str(), target.c_str());
        return false;
    }
    return true;
}

bool UpdateUtil::ParseJsonRootFromFile(const char* path, Json::Value& value)
{
    if (path == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters!", KEST_SRC, __LINE__);
        return false;
    }
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        // Not deleted: a file we may not read (or a folder, or a path that
        // failed for want of memory) is not known to be broken.
        syslog(LOG_ERR, "%s:%d inFile failed\n", KEST_SRC, __LINE__);
        return false;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
    // ferror is what tells a read error apart from end of file.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        // A read that broke off says nothing about the file's content.
        syslog(LOG_ERR, "%s:%d inFile failed\n", KEST_SRC, __LINE__);
        return false;
    }
    Json::Value parsed;
    if (!JsonText::FromString(text, parsed)) {
        syslog(LOG_ERR, "%s:%d Parse failed\n", KEST_SRC, __LINE__);
        // Only a file that was read in full and still fails to parse is deleted.
        unlink(path);
        return false;
    }
    // value changes only on success; on every failure it keeps what the caller passed in.
    value = std::move(parsed);
    return true;
}

bool UpdateUtil::GetUserAgent(std::string& text, const char* kind)
{
    // The buffer starts zeroed and its last byte is forced to NUL, so the text is terminated even
    // when the call fills the whole buffer.
    char buffer[kUserAgentSize] = {};
    if (KLIBPvinfoUserAgentGet(kind, buffer, static_cast<int>(sizeof(buffer))) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get UserAgent [0x%04X %s:%d]", KEST_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrorGetFile(), KLIBCErrorGetLine());
        return false;
    }
    buffer[sizeof(buffer) - 1] = '\0';
    text = buffer;
    return true;
}

int UpdateUtil::CompareVersion(std::string a, std::string b)
{
    int buildA = 0;
    int nanoA = 0;
    int buildB = 0;
    int nanoB = 0;
    if (Utils::GetBuildNum(a, buildA, nanoA) != 0) throw RunTimeException("Input version 1 incorrect");
    if (Utils::GetBuildNum(b, buildB, nanoB) != 0) throw RunTimeException("Input version 2 incorrect");
    // Build numbers decide first. With equal builds the result is the nano difference, so only its
    // sign is meaningful: equal builds with nanos 5 and 2 give 3. An unparsable version throws
    // instead of returning.
    if (buildA > buildB) return 1;
    if (buildA < buildB) return -1;
    return nanoA - nanoB;
}

bool UpdateUtil::IsAutoUpdating()
{
    for (const char* path : kAutoUpdatePidFiles) {
        // Any one existing pid file is enough, and KLIBCFileExist must return exactly 1 for it to
        // count.
        if (KLIBCFileExist(path) == 1) return true;
    }
    return false;
}

std::string UpdateUtil::GetKeyValuePairString(const std::string& key, const std::string& value)
{
    return key + "=" + value;
}

int UpdateUtil::ExecWebAPI(Json::Value& reply, bool& success, const std::string& api, int version,
                           const std::string& method, const Json::Value& params)
{
    // params may be null, meaning no extra arguments, or an object; arrays and scalars are
    // refused.
    if (!params.isNull() && !params.isObject()) {
        syslog(LOG_ERR, "%s:%d Parameter Json [%s] is not object type", KEST_SRC, __LINE__,
               JsonText::ToString(params).c_str());
        return -1;
    }

    // The words are passed to the runner as one argument each, never through
    // a shell, so a value holding blanks or quotes stays one argument.
    std::vector<std::string> words = {kWebapiRunner, "--exec", GetKeyValuePairString("api", api),
                                      GetKeyValuePairString("version", std::to_string(version)),
                                      GetKeyValuePairString("method", method)};
    if (params.isObject()) {
        for (const std::string& key : params.getMemberNames()) {
            // Adds one key=value word per member of params, with the value written by
            // JsonText::ToString.
            words.push_back(GetKeyValuePairString(key, JsonText::ToString(params[key])));
        }
    }
    // argv borrows the buffers of words, so words must outlive the child's start; the last slot
    // holds the null terminator.
    std::unique_ptr<char*[]> argv(new (std::nothrow) char*[words.size() + 1]);
    if (!argv) {
        syslog(LOG_ERR, "%s:%d Fail to allocate memory for parameter", KEST_SRC, __LINE__);
        return -1;
    }
    for (std::size_t i = 0; i < words.size(); ++i) argv[i] = words[i].data();
    argv[words.size()] = nullptr;

    std::unique_ptr<FILE, PipeCloser> stream(KLIBCPopenv(kWebapiRunner, "r", argv.get()));
    if (!stream) {
        syslog(LOG_ERR, "%s:%d Fail to exec [%s][%d][%s]", KEST_SRC, __LINE__, api.c_str(), version, method.c_str());
        return -1;
    }
    std::string output;
    char piece[kReadPiece];
    std::size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof(piece), stream.get())) > 0) output.append(piece, got);
    // The pipe is closed before parsing; only the output decides the result, never the runner's
    // exit status.
    stream.reset();

    Json::Value parsed;
    if (!JsonText::FromString(output, parsed)) {
        // Newlines are removed so that the failing output is logged as a single line.
        std::string oneLine = output;
        oneLine.erase(std::remove(oneLine.begin(), oneLine.end(), '\n'), oneLine.end());
        syslog(LOG_ERR, "%s:%d Fail to parse [%s][%d][%s] return value [%s] as Json", KEST_SRC, __LINE__, api.c_str(),
               version, method.c_str(), oneLine.c_str());
        return -1;
    }
    reply = parsed;
    // A reply not of the expected Web API form returns -1, and success is read only after this
    // check passes.
    if (Utils::CheckWebAPIForm(reply) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get Webapi response api=[%s] method=[%s] version= [%d] param=[%s], result:[%s]",
               KEST_SRC, __LINE__, api.c_str(), method.c_str(), version, JsonText::ToString(params).c_str(),
               JsonText::ToString(reply).c_str());
        return -1;
    }
    // A well-formed reply that reports failure still returns 0, with success set to false and its
    // error code logged.
    if (!reply["success"].asBool()) {
        syslog(LOG_ERR, "%s:%d Fail to execute [%s][%s][%s]: [%d]", KEST_SRC, __LINE__, api.c_str(), method.c_str(),
               JsonText::ToString(params).c_str(), ReplyErrorCode(reply));
        success = false;
        return 0;
    }
    success = true;
    return 0;
}

std::map<int, Response> UpdateUtil::SendWebAPIs(const std::vector<std::shared_ptr<UpdateNode>>& nodes,
                                                const std::string& api, const std::string& method, int version,
                                                Json::Value params)
{
    std::map<int, Response> responses;
    for (const std::shared_ptr<UpdateNode>& node : nodes) {
        // Null entries are skipped, and a node that throws is logged and gets no entry, so the
        // result may hold fewer answers than there are nodes.
        if (!node) continue;
        try {
            // Entries are keyed by node id, so when two nodes share an id, the later answer
            // replaces the earlier one.
            responses[node->GetNodeID()] = node->SendWebapi(api, method, version, params);
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to send webapi for [%s-%s/%d] to node [%d], %s", KEST_SRC, __LINE__,
                   api.c_str(), method.c_str(), version, node->GetNodeID(), e.what());
        }
    }
    return responses;
}

std::map<int, Response> UpdateUtil::SendWebAPIs(const std::vector<std::shared_ptr<UpdateNode>>& nodes,
                                                const std::string& api, const std::string& method, int version)
{
    return SendWebAPIs(nodes, api, method, version, Json::Value());
}

std::map<int, Response> UpdateUtil::SendWebAPIs(const std::vector<UpdateNode>& nodes, const std::string& api,
                                                const std::string& method, int version)
{
    std::vector<std::shared_ptr<UpdateNode>> shared;
    shared.reserve(nodes.size());
    // Each node is copied into its own shared object before the shared-pointer overload runs.
    for (const UpdateNode& node : nodes) shared.push_back(std::make_shared<UpdateNode>(node));
    return SendWebAPIs(shared, api, method, version, Json::Value());
}

std::vector<std::shared_ptr<UpdateNode>> UpdateUtil::VectorComplement(
    const std::vector<std::shared_ptr<UpdateNode>>& all, const std::vector<std::shared_ptr<UpdateNode>>& removed)
{
    std::vector<std::shared_ptr<UpdateNode>> kept;
    for (const std::shared_ptr<UpdateNode>& node : all) {
        // Nodes are matched by id, not by pointer; a null in either list never matches, so a null
        // entry in all is always kept.
        const bool gone = std::any_of(removed.begin(), removed.end(), [&](const std::shared_ptr<UpdateNode>& r) {
            return r && node && r->GetNodeID() == node->GetNodeID();
        });
        if (!gone) kept.push_back(node);
    }
    return kept;
}

}  // namespace KEST::MESH::SDK::Upgrade
