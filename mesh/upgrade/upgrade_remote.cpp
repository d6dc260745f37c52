// Starting the installation on the nodes, following each node's own upgrade
// service until it reboots or finishes, and waiting for the rebooted nodes.
#include <syslog.h>

#include <algorithm>
#include <regex>
#include <set>

#include "kest/src_path.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/upgrade/upgrade.hpp"
#include "kestmesh/utils/time.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

// Used both for the "start" request and for the "progress" polls.
constexpr const char* kUpgradeApi = "KEST.Core.Upgrade";
// What a node answers about its own firmware.
constexpr const char* kSystemApi = "KEST.Core.System";
constexpr const char* kFirmwareField = "firmware_ver";
// Checked before the pattern match, so an overlong answer is never run through the regex.
constexpr std::size_t kMaxVersionText = 64;

using NodeList = std::vector<std::shared_ptr<UpdateNode>>;

// Both flags are needed: a well-formed refusal has valid set but success unset, and counts as not
// good.
bool Good(const Response& response)
{
    return response.valid && response.success;
}

bool Contains(const std::vector<NodeProgress>& answers, int node)
{
    return std::any_of(answers.begin(), answers.end(), [node](const NodeProgress& a) { return a.id == node; });
}

// Removes every entry with that id. Null entries are left where they are.
void Remove(NodeList& nodes, int node)
{
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [node](const std::shared_ptr<UpdateNode>& n) { return n && n->GetNodeID() == node; }),
                nodes.end());
}

std::shared_ptr<UpdateNode> Find(const NodeList& nodes, int node)
{
    for (const auto& n : nodes) {
        if (n && n->GetNodeID() == node) return n;
    }
    return nullptr;
}

// SendWebAPIs, keeping each node's well-formed refusal as its answer, so
// that a node that says no is told apart from one that never answered.
std::map<int, Response> SendKeepingRefusals(const NodeList& nodes, const char* api, const char* method,
                                            const Json::Value& params)
{
    std::map<int, Response> responses;
    for (const auto& node : nodes) {
        if (!node) continue;
        try {
            responses[node->GetNodeID()] = node->SendWebapiForReply(api, method, 1, params);
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to send webapi for [%s-%s/%d] to node [%d], %s", KEST_SRC, __LINE__, api,
                   method, 1, node->GetNodeID(), e.what());
        }
    }
    return responses;
}

// A version text of the form "WORD PRODUCT-BUILD[ Update N]", short and
// printable; anything else a node says is no version.
bool ReadsAsVersion(const std::string& text)
{
    // Built once and matched against the whole text. For example, "A B-12" and "A B-12 Update 3"
    // match. "A B-C-12" does not, because the product part may hold no '-'. "A B-12 Update" does
    // not either, because "Update" must be followed by a number.
    static const std::regex form(R"(\S+ [^\s-]+-[0-9]{1,9}( Update [0-9]{1,9})?)");
    return text.size() <= kMaxVersionText && std::regex_match(text, form);
}

// Asks a node which firmware it runs. nullptr with running set when it named
// a version; otherwise why not, as a fixed text (never the node's own words).
const char* AskVersion(UpdateNode& node, std::string& running)
{
    // Every return value is a string literal, so the returned pointer stays valid after the call.
    // running is written only by GetStringField and may hold a rejected text when the result is
    // not nullptr.
    Response reply;
    try {
        reply = node.SendWebapiForReply(kSystemApi, "info", 1, Json::Value());
    } catch (const std::exception&) {
        return "no answer";
    }
    if (!Good(reply)) return "the question was refused";
    if (!reply.GetStringField(kFirmwareField, running)) return "no version in the answer";
    if (!ReadsAsVersion(running)) return "an answer that is no version";
    return nullptr;
}

long NowSeconds()
{
    timespec now{};
    Time::MakeTimestamp(now);
    return static_cast<long>(now.tv_sec);
}

}  // namespace

// The nodes are marked "upgrading" and sent "start" with type "patch". They are polled until each
// reboots, shuts down or finishes. The controller is then taken aside and the rest are waited for
// through their reboot and checked for version. Only the controller (when it reported "finish")
// and the confirmed nodes move on to their next version, the controller first.
void Upgrade::StartUpgrade(const std::vector<std::shared_ptr<UpdateNode>>& nodes)
{
    SetUpgradeProgress(nodes, "upgrading");
    const NodeList started = RetryRelayNodesUpgrade(nodes, "patch");
    NodeList done = CheckTillDone(started);

    // The controller does not come back from a reboot to be asked: it is
    // never waited for, and moves on only when it reported "finish".
    std::shared_ptr<UpdateNode> controller;
    // Only the first controller entry is taken out of done.
    const auto local = std::find_if(done.begin(), done.end(), [](const std::shared_ptr<UpdateNode>& n) {
        return n && n->GetNodeID() == Node::kLocalNodeId;
    });
    if (local != done.end()) {
        const std::shared_ptr<UpdateNode> node = *local;
        done.erase(local);
        // The lock covers only the progressMap lookup and is released at the end of this block,
        // before the reboot wait.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = progressMap.find(Node::kLocalNodeId);
        // A controller whose last step was "reboot" or "shutdown" is neither waited for nor moved
        // to its next version here.
        if (found != progressMap.end() && found->second.remoteStep == "finish") controller = node;
    }

    const NodeList rebooted = WaitTillREBootDone(done);
    for (const auto& node : UpdateUtil::VectorComplement(done, rebooted)) {
        SetUpgradeFail(node->GetNodeID(), kErrNoRebootTimeout, "reboot",
                       "The node did not answer again within the reboot wait");
    }
    const NodeList confirmed = ConfirmVersions(rebooted);

    if (controller) ChangeToNextVersion(controller->GetNodeID());
    for (const auto& node : confirmed) ChangeToNextVersion(node->GetNodeID());
}

// For each node, the expected version is read from progressMap under the lock, and the node is
// asked for the version it runs. A named version that compares unequal to a non-empty expected one
// fails the node and leaves it out. For example, expected "A B-12" against running "A B-13". Every
// other node is confirmed. That includes a node with no expected version, which is kept without
// comparison and without the notice below.
std::vector<std::shared_ptr<UpdateNode>> Upgrade::ConfirmVersions(const std::vector<std::shared_ptr<UpdateNode>>& nodes)
{
    NodeList confirmed;
    for (const auto& node : nodes) {
        if (!node) continue;
        const int id = node->GetNodeID();
        std::string expected;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = progressMap.find(id);
            if (found != progressMap.end()) expected = found->second.version;
        }
        std::string running;
        const char* unknown = AskVersion(*node, running);
        if (unknown == nullptr && !expected.empty()) {
            try {
                if (UpdateUtil::CompareVersion(running, expected) != 0) {
                    syslog(LOG_ERR, "%s:%d Node %d runs [%s] after its reboot, not [%s]", KEST_SRC, __LINE__, id,
                           running.c_str(), expected.c_str());
                    SetUpgradeFail(id, kErrNoWrongVersion, "version",
                                   "The node runs " + running + " after its reboot, not " + expected);
                    continue;
                }
            } catch (const std::exception&) {
                // Our own record does not read: the node's word cannot be
                // weighed against it, so the reboot alone decides.
                unknown = "no version to compare with";
            }
        }
        if (unknown != nullptr) {
            // The question is no part of the nodes' upgrade interface: a node
            // that does not answer it is judged by being up again.
            syslog(LOG_NOTICE, "%s:%d Node %d is up again after its reboot; its version is unknown (%s)", KEST_SRC,
                   __LINE__, id, unknown);
        }
        confirmed.push_back(node);
    }
    return confirmed;
}

// Sends "start" up to kStartAttempts times, each time only to the nodes not yet accepted, and
// returns the accepted ones in order of acceptance. Every node still pending afterwards is failed
// exactly once. A node with a non-good reply in the last round is failed by the first loop below.
// A node with no reply in the last round is failed by the second loop.
std::vector<std::shared_ptr<UpdateNode>> Upgrade::RetryRelayNodesUpgrade(
    const std::vector<std::shared_ptr<UpdateNode>>& nodes, const std::string& type)
{
    Json::Value params(Json::objectValue);
    params["type"] = type;
    syslog(LOG_DEBUG, "%s:%d Start retry to start upgrade", KEST_SRC, __LINE__);
    NodeList pending;
    for (const auto& node : nodes) {
        if (node) pending.push_back(node);
    }
    NodeList accepted;
    std::map<int, Response> answers;
    // The loop stops early once every node has accepted. answers then holds only the last round's
    // replies, and that round's accepted nodes are passed over below as good.
    for (int attempt = 1; attempt <= kStartAttempts && !pending.empty(); ++attempt) {
        syslog(LOG_DEBUG, "%s:%d Try send start upgrade to nodes %dth time", KEST_SRC, __LINE__, attempt);
        answers = SendKeepingRefusals(pending, kUpgradeApi, "start", params);
        for (const auto& [node, response] : answers) {
            if (!Good(response)) {
                syslog(LOG_ERR, "%s:%d Node %d send start upgrade failed", KEST_SRC, __LINE__, node);
                continue;
            }
            if (auto n = Find(pending, node)) accepted.push_back(n);
            Remove(pending, node);
            syslog(LOG_DEBUG, "%s:%d Node %d start upgrade", KEST_SRC, __LINE__, node);
        }
    }
    for (const auto& [node, response] : answers) {
        if (Good(response)) continue;
        // A refusal is reported with the node's own code. A valid reply with code 0, or no usable
        // reply, is reported as kErrNoInternal.
        const int errNo = response.valid && response.errorCode != 0 ? response.errorCode : kErrNoInternal;
        syslog(LOG_ERR, "%s:%d Node %d start upgrade get %d", KEST_SRC, __LINE__, node, errNo);
        SetUpgradeFail(node, errNo, "", "");
    }
    // A node that never answered at all would otherwise stay "upgrading"
    // for ever, and block every later cancel.
    for (const auto& node : pending) {
        if (answers.count(node->GetNodeID()) != 0) continue;
        syslog(LOG_ERR, "%s:%d Node %d start upgrade get %d", KEST_SRC, __LINE__, node->GetNodeID(),
               kErrNoInternal);
        SetUpgradeFail(node->GetNodeID(), kErrNoInternal, "", "");
    }
    return accepted;
}

// answers is refilled from scratch on each call. A node whose reply is not good, or lacks a
// required field, gets no entry at both callers. Non-failed steps need "percent"; a "failed" step
// needs "errno" and "err_desc", while a missing "err_msg" is accepted as empty.
void Upgrade::QueryREUpgradeProgress(const std::vector<std::shared_ptr<UpdateNode>>& nodes,
                                     std::vector<NodeProgress>& answers)
{
    const std::map<int, Response> responses = UpdateUtil::SendWebAPIs(nodes, kUpgradeApi, "progress", 1);
    answers.clear();
    for (const auto& [node, response] : responses) {
        if (!Good(response)) {
            syslog(LOG_ERR, "%s:%d Node %d query with bad response", KEST_SRC, __LINE__, node);
            continue;
        }
        NodeProgress answer;
        answer.id = node;
        if (!response.GetStringField("step", answer.remoteStep)) {
            syslog(LOG_ERR, "%s:%d Node %d does not contain [step]", KEST_SRC, __LINE__, node);
            continue;
        }
        const char* step = answer.remoteStep.c_str();
        if (answer.remoteStep != "failed") {
            if (!response.GetIntField("percent", answer.percent)) {
                syslog(LOG_ERR, "%s:%d Node %d step: %s but does not contain [percent]", KEST_SRC, __LINE__, node,
                       step);
                continue;
            }
        } else {
            if (!response.GetIntField("errno", answer.errNo)) {
                syslog(LOG_ERR, "%s:%d Node %d step: %s but does not contain [errno]", KEST_SRC, __LINE__, node,
                       step);
                continue;
            }
            if (!response.GetStringField("err_desc", answer.errDesc)) {
                syslog(LOG_ERR, "%s:%d Node %d step: %s but does not contain [err_desc]", KEST_SRC, __LINE__, node,
                       step);
                continue;
            }
            if (!response.GetStringField("err_msg", answer.errMsg)) {
                syslog(LOG_ERR, "%s:%d Node %d step: %s  but does not contain [err_msg]", KEST_SRC, __LINE__, node,
                       step);
                answer.errMsg.clear();
            }
        }
        answers.push_back(std::move(answer));
    }
}

// Queries first and sleeps after, so kProgressPolls counts queries. For example, with a count of 1
// the nodes are queried once and then timed out. Nodes that answer "failed" are failed and
// dropped. Nodes at reboot, shutdown or finish (silence counts as reboot) are returned. Nodes left
// over at the end are failed with kErrNoInstallTimeout and are not returned.
std::vector<std::shared_ptr<UpdateNode>> Upgrade::CheckTillDone(const std::vector<std::shared_ptr<UpdateNode>>& nodes)
{
    syslog(LOG_DEBUG, "%s:%d Start check nodes till done", KEST_SRC, __LINE__);
    NodeList result;
    if (nodes.empty()) {
        syslog(LOG_DEBUG, "%s:%d No nodes to check", KEST_SRC, __LINE__);
        return result;
    }
    NodeList pending;
    for (const auto& node : nodes) {
        if (node) pending.push_back(node);
    }
    int tries = kProgressPolls;
    std::vector<NodeProgress> answers;
    while (true) {
        QueryREUpgradeProgress(pending, answers);
        // Silence therefore moves a node into the result like a reported reboot does. A node that
        // stops answering in mid-install is treated as done here.
        for (const auto& node : pending) {
            if (Contains(answers, node->GetNodeID())) continue;
            // A node that does not answer is taken to be rebooting.
            NodeProgress answer;
            answer.id = node->GetNodeID();
            answer.remoteStep = "reboot";
            answers.push_back(answer);
        }
        for (const NodeProgress& answer : answers) {
            if (answer.remoteStep == "failed") {
                SetUpgradeFail(answer.id, answer.errNo, answer.errDesc, answer.errMsg);
                Remove(pending, answer.id);
                continue;
            }
            SetUpgradeStep(answer.id, answer.remoteStep, answer.percent);
            if (answer.remoteStep == "reboot" || answer.remoteStep == "shutdown" || answer.remoteStep == "finish") {
                if (auto n = Find(pending, answer.id)) result.push_back(n);
                Remove(pending, answer.id);
            }
        }
        if (pending.empty()) {
            syslog(LOG_DEBUG, "%s:%d All upgrading nodes are done", KEST_SRC, __LINE__);
            return result;
        }
        Time::SleepSeconds(kPollSeconds);
        if (--tries <= 0) {
            syslog(LOG_ERR, "%s:%d Check till Reboot Timeout", KEST_SRC, __LINE__);
            // A node still installing after every poll would stay
            // "upgrading" for ever and block every later cancel.
            for (const auto& node : pending) {
                SetUpgradeFail(node->GetNodeID(), kErrNoInstallTimeout, "install",
                               "The node was still installing after the last poll");
            }
            return result;
        }
    }
}

// Sleeps before each query. A missing reply counts as still rebooting, with a percent that grows
// with the time spent waiting. "none" or "finish" means the node is up again, and "failed" fails
// it. Nodes still pending at the deadline are returned without a verdict; StartUpgrade fails them
// as reboot timeouts.
std::vector<std::shared_ptr<UpdateNode>> Upgrade::WaitTillREBootDone(
    const std::vector<std::shared_ptr<UpdateNode>>& nodes)
{
    const long start = NowSeconds();
    syslog(LOG_DEBUG, "%s:%d Start Wait Till RE reboot done", KEST_SRC, __LINE__);
    NodeList result;
    if (nodes.empty()) {
        syslog(LOG_DEBUG, "%s:%d No rebooting node", KEST_SRC, __LINE__);
        return result;
    }
    NodeList pending;
    for (const auto& node : nodes) {
        if (node) pending.push_back(node);
    }
    std::vector<NodeProgress> answers;
    while (true) {
        const long elapsed = NowSeconds() - start;
        // One percent per six seconds, clamped at zero if the clock steps back. For example, 300 s
        // gives 50 and 600 s gives 100, and anything past 605 s is held at 100.
        const int waitPercent = elapsed > 605 ? 100 : static_cast<int>(std::max(0L, elapsed) / 6);
        Time::SleepSeconds(kPollSeconds);
        QueryREUpgradeProgress(pending, answers);
        for (const auto& node : pending) {
            if (Contains(answers, node->GetNodeID())) continue;
            NodeProgress answer;
            answer.id = node->GetNodeID();
            answer.remoteStep = "reboot";
            answer.percent = waitPercent;
            answers.push_back(answer);
        }
        for (const NodeProgress& answer : answers) {
            if (answer.remoteStep == "none" || answer.remoteStep == "finish") {
                syslog(LOG_DEBUG, "%s:%d Node %d boot done!", KEST_SRC, __LINE__, answer.id);
                if (auto n = Find(pending, answer.id)) result.push_back(n);
                Remove(pending, answer.id);
            } else if (answer.remoteStep == "failed") {
                syslog(LOG_DEBUG, "%s:%d Node %d failed!", KEST_SRC, __LINE__, answer.id);
                SetUpgradeFail(answer.id, answer.errNo, answer.errDesc, answer.errMsg);
                Remove(pending, answer.id);
            } else {
                // Any other step, including the node's own install steps, is recorded as "reboot"
                // with the time-based percent instead of the node's own percent.
                SetUpgradeStep(answer.id, "reboot", waitPercent);
            }
        }
        if (pending.empty()) {
            syslog(LOG_DEBUG, "%s:%d All upgrade RE nodes are reboot done", KEST_SRC, __LINE__);
            return result;
        }
        // elapsed was taken before this round's sleep and query, so the round that passes the
        // deadline is still processed. A node that comes up in it is still returned.
        if (elapsed > static_cast<long>(kRebootWaitSeconds)) {
            syslog(LOG_ERR, "%s:%d Some nodes are reboot time out", KEST_SRC, __LINE__);
            return result;
        }
    }
}

}  // namespace KEST::MESH::SDK::Upgrade
