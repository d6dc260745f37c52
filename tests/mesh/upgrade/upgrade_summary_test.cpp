// The two one-line summaries of a system update, row by row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upgrade_fixture.hpp"

using namespace upgrade_test;

namespace {

// Expected result of GetSystemUpdateProgress for one row: the version shown, the state, the
// overall percent and the error code; the error texts are not stored here because the test derives
// them from errNo.
struct Summary {
    std::string version;
    std::string state;
    int percent;
    int errNo;
};

// Expected result of GetSystemUpdateProgressV2, which adds stepPercent. In most rows, percent and
// stepPercent swap the values that the first summary and the records carry, as in "controller
// rebooting": 60 in the first summary, but 100 and 60 in the second.
struct SummaryV2 {
    std::string version;
    std::string state;
    int percent;
    int stepPercent;
    int errNo;
};

// Builds a failed record whose error texts are "desc N" and "msg N" for code N. The test can then
// check that the reported texts belong to the same record as the reported code.
NodeProgress Failed(int id, int errNo)
{
    NodeProgress p = Record(id, "failed", "failed");
    p.errNo = errNo;
    p.errDesc = "desc " + std::to_string(errNo);
    p.errMsg = "msg " + std::to_string(errNo);
    return p;
}

// One row of the table: the records put into a fresh TestUpgrade and what each of the two
// summaries must report for them.
struct Case {
    const char* name;
    std::vector<NodeProgress> records;
    Summary first;
    SummaryV2 second;
};

// Versions of the records: node N runs Version(100 + N); the controller is
// node 0 with Version(100).
const std::string V0 = Version(100);
const std::string V1 = Version(101);
const std::string V2 = Version(102);

// Rows run from idle through installing and rebooting to finished, then the failure rows. When
// several nodes failed, as in "a satellite failed, no controller" with nodes 1 and 2, the expected
// summary carries node 2's version and code 12. Rows with no active step, including a lone waiting
// controller, expect an empty version, "none" and zeros.
std::vector<Case> Cases()
{
    return {
        {"empty map", {}, {"", "none", 0, 0}, {"", "none", 0, 0, 0}},
        {"satellites between installations, no controller",
         {Record(1, "waiting"), Record(2, "downloading"), Record(3, "canceling"), Record(4, "canceled"),
          Record(5, "none")},
         {"", "none", 0, 0},
         {"", "none", 0, 0, 0}},
        {"node update done", {Record(1, "finished", "finish", 100, 100), Record(2, "finished", "finish", 100, 100)},
         {V1, "finish", 100, 0},
         {V1, "finish", 100, 100, 0}},
        {"the satellite furthest behind leads",
         {Record(1, "upgrading", "updating_programs", 80, 40), Record(2, "upgrading", "preparing", 10, 2)},
         {V2, "preparing", 10, 0},
         {V2, "preparing", 2, 10, 0}},
        {"equal steps: the lower percent leads",
         {Record(1, "upgrading", "preparing", 60, 6), Record(2, "upgrading", "preparing", 10, 1),
          Record(3, "upgrading", "preparing", 10, 9)},
         {V2, "preparing", 10, 0},
         {V2, "preparing", 1, 10, 0}},
        {"a satellite that has not reported counts as step 0",
         {Record(1, "upgrading", "updating_programs", 80, 40), Record(2, "upgrading", "", 0, 0)},
         {V2, "", 0, 0},
         {V2, "", 0, 0, 0}},
        {"satellites rebooting, no controller",
         {Record(1, "upgrading", "reboot", 30, 70), Record(2, "finished", "finish", 100, 100)},
         {V1, "waiting_re_rebooting", 30, 0},
         {V1, "waiting_re_rebooting", 70, 30, 0}},
        {"satellites finished, controller waiting",
         {Record(0, "waiting"), Record(1, "finished", "finish", 100, 100)},
         {V1, "waiting_re_rebooting", 50, 0},
         {V1, "waiting_re_rebooting", 50, 100, 0}},
        {"satellites rebooting, controller waiting",
         {Record(0, "waiting"), Record(1, "upgrading", "reboot", 40, 80)},
         {V1, "waiting_re_rebooting", 20, 0},
         {V1, "waiting_re_rebooting", 40, 40, 0}},
        {"satellites installing, controller waiting",
         {Record(0, "waiting"), Record(1, "upgrading", "updating_programs", 40, 36)},
         {V1, "updating_programs", 40, 0},
         {V1, "updating_programs", 18, 40, 0}},
        {"satellites done, controller installing",
         {Record(0, "upgrading", "updating_programs", 22, 40), Record(1, "finished", "finish", 100, 100)},
         // (4 * 100 / 11 + 22 / 11) / 2 + 50 = (36 + 2) / 2 + 50
         {V0, "waiting_re_rebooting", 69, 0},
         {V0, "cap_upgrading", 70, 40, 0}},
        {"controller rebooting", {Record(0, "upgrading", "reboot", 60, 80), Record(1, "finished", "finish", 100, 100)},
         {V0, "reboot", 60, 0},
         {V0, "reboot", 100, 60, 0}},
        {"controller finished", {Record(0, "finished", "finish", 100, 100), Record(1, "finished", "finish", 100, 100)},
         {V0, "finish", 100, 0},
         {V0, "finish", 100, 100, 0}},
        {"controller failed, whatever the satellites do",
         {Failed(0, 117), Record(1, "upgrading", "preparing", 10, 1), Failed(2, 5)},
         {V0, "failed", 0, 117},
         {V0, "failed", 0, 0, 117}},
        {"controller alone, installing", {Record(0, "upgrading", "start_service", 50, 61)},
         {V0, "start_service", 50, 0},
         {V0, "start_service", 61, 50, 0}},
        {"controller alone, waiting", {Record(0, "waiting")}, {"", "none", 0, 0}, {"", "none", 0, 0, 0}},
        // From the moment a node has failed the summary says so, with that
        // node's version, percent and error, whatever the others do.
        {"a satellite failed, no controller", {Failed(1, 9), Failed(2, 12), Record(3, "canceled")},
         {V2, "failed", 0, 12},
         {V2, "failed", 0, 0, 12}},
        {"node update: the others finished, one failed",
         {Record(1, "finished", "finish", 100, 100), Failed(2, 42), Record(3, "finished", "finish", 100, 100)},
         {V2, "failed", 0, 42},
         {V2, "failed", 0, 0, 42}},
        {"a satellite failed while another installs",
         {Failed(1, 9), Record(2, "upgrading", "updating_configurations", 20, 50)},
         {V1, "failed", 0, 9},
         {V1, "failed", 0, 0, 9}},
        {"a satellite failed while another waits for its next version",
         {Failed(1, 9), Record(2, "waiting", "reboot", 40, 50), Record(3, "finished", "finish", 100, 100)},
         {V1, "failed", 0, 9},
         {V1, "failed", 0, 0, 9}},
        {"a satellite failed, controller waiting", {Record(0, "waiting"), Failed(1, 9)},
         {V1, "failed", 0, 9},
         {V1, "failed", 0, 0, 9}},
        {"a satellite failed, controller installing",
         {Record(0, "upgrading", "preparing", 55, 6), Failed(1, 9)},
         {V1, "failed", 0, 9},
         {V1, "failed", 0, 0, 9}},
        {"a satellite failed, controller rebooting", {Record(0, "upgrading", "reboot", 10, 80), Failed(1, 9)},
         {V1, "failed", 0, 9},
         {V1, "failed", 0, 0, 9}},
        {"system update: controller finished, a satellite failed",
         {Record(0, "finished", "finish", 100, 100), Record(1, "finished", "finish", 100, 100), Failed(2, 42)},
         {V2, "failed", 0, 42},
         {V2, "failed", 0, 0, 42}},
        {"a node without a patch is no failure",
         {Record(1, "no_patch_download", "no_patch_download"), Record(2, "finished", "finish", 100, 100)},
         {V2, "finish", 100, 0},
         {V2, "finish", 100, 100, 0}},
    };
}

}  // namespace

// Runs every row against both summaries, then checks that reading them left the record set
// unchanged.
TEST(UpgradeSummary, EveryRow)
{
    // Each row gets its own TestUpgrade, so no records carry over from earlier rows.
    for (const Case& c : Cases()) {
        TestUpgrade upgrade;
        // Taken by value so that node 0's copy can be edited without changing the shared case
        // table.
        for (NodeProgress r : c.records) {
            // Pins the controller's version and single-step path to V0, so the rows that expect V0
            // hold whatever Record gave node 0.
            if (r.id == 0) r.version = V0, r.versionPath = {V0};
            upgrade.Put(r);
        }
        // Snapshot of the records before any summary is read, compared at the end.
        const auto before = upgrade.GetUpgradeProgress();

        // The summary comes back as a six-member aggregate and is unpacked by structured binding
        // in its declared order.
        const auto [version, state, percent, errNo, errDesc, errMsg] = upgrade.GetSystemUpdateProgress();
        EXPECT_EQ(version, c.first.version) << c.name;
        EXPECT_EQ(state, c.first.state) << c.name;
        EXPECT_EQ(percent, c.first.percent) << c.name;
        EXPECT_EQ(errNo, c.first.errNo) << c.name;
        // With errNo 0 both texts must be empty. With a code N they must be the "desc N" and "msg
        // N" written by Failed, so code and texts come from the same failed node.
        EXPECT_EQ(errDesc, errNo ? "desc " + std::to_string(errNo) : "") << c.name;
        EXPECT_EQ(errMsg, errNo ? "msg " + std::to_string(errNo) : "") << c.name;

        // The V2 summary has seven members; stepPercent sits between percent and errNo.
        const auto [version2, state2, percent2, stepPercent2, errNo2, errDesc2, errMsg2] =
            upgrade.GetSystemUpdateProgressV2();
        EXPECT_EQ(version2, c.second.version) << c.name;
        EXPECT_EQ(state2, c.second.state) << c.name;
        EXPECT_EQ(percent2, c.second.percent) << c.name;
        EXPECT_EQ(stepPercent2, c.second.stepPercent) << c.name;
        EXPECT_EQ(errNo2, c.second.errNo) << c.name;
        EXPECT_EQ(errDesc2, errNo2 ? "desc " + std::to_string(errNo2) : "") << c.name;
        EXPECT_EQ(errMsg2, errNo2 ? "msg " + std::to_string(errNo2) : "") << c.name;

        // Reading changes nothing (no record made for an absent controller).
        const auto after = upgrade.GetUpgradeProgress();
        // Only the count and the presence of node 0 are compared. A summary that created a record
        // for an absent controller would show up here, as in rows with no node 0.
        EXPECT_EQ(after.size(), before.size()) << c.name;
        EXPECT_EQ(after.count(0), before.count(0)) << c.name;
    }
}
