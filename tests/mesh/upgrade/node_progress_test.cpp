/*
 * Checks that a default NodeProgress has zero numbers and empty strings and lists. It also checks
 * that copies share no state with their source, whether made by copy construction or by assignment
 * into a std::map entry. ExpectSame compares every field, and Failed fills each of them.
 */
#include "kestmesh/upgrade/node_progress.hpp"

#include <gtest/gtest.h>

#include <map>

using KEST::MESH::SDK::Upgrade::NodeProgress;

namespace {

void ExpectSame(const NodeProgress& a, const NodeProgress& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.versionPath, b.versionPath);
    EXPECT_EQ(a.step, b.step);
    EXPECT_EQ(a.remoteStep, b.remoteStep);
    EXPECT_EQ(a.totalPercent, b.totalPercent);
    EXPECT_EQ(a.percent, b.percent);
    EXPECT_EQ(a.errNo, b.errNo);
    EXPECT_EQ(a.errDesc, b.errDesc);
    EXPECT_EQ(a.errMsg, b.errMsg);
}

NodeProgress Failed()
{
    NodeProgress p;
    p.id = 3;
    p.version = "1.2-200";
    // Three entries, so the size check after pushing into the copy would catch any sharing of the
    // list.
    p.versionPath = {"1.1-100", "1.2-200", "1.3-300"};
    p.step = "failed";
    p.remoteStep = "failed";
    p.errNo = 17;
    p.errDesc = "download";
    p.errMsg = "checksum mismatch";
    return p;
}

}  // namespace

TEST(NodeProgressTest, StartsEmpty)
{
    const NodeProgress p;
    EXPECT_EQ(p.id, 0);
    EXPECT_TRUE(p.version.empty());
    EXPECT_TRUE(p.versionPath.empty());
    EXPECT_TRUE(p.step.empty());
    EXPECT_TRUE(p.remoteStep.empty());
    EXPECT_EQ(p.totalPercent, 0);
    EXPECT_EQ(p.percent, 0);
    EXPECT_EQ(p.errNo, 0);
    EXPECT_TRUE(p.errDesc.empty());
    EXPECT_TRUE(p.errMsg.empty());
}

TEST(NodeProgressTest, CopiesAreIndependent)
{
    const NodeProgress source = Failed();
    NodeProgress copy(source);
    ExpectSame(copy, source);
    copy.versionPath.push_back("1.4-400");
    copy.errMsg = "other";
    EXPECT_EQ(source.versionPath.size(), 3u);
    EXPECT_EQ(source.errMsg, "checksum mismatch");

    // Assignment into a map entry, as the upgrade keeps them.
    std::map<int, NodeProgress> byNode;
    // operator[] first default-constructs the entry for id 3 and then assigns into it, so this
    // covers assignment rather than copy construction.
    byNode[source.id] = source;
    ExpectSame(byNode.at(3), source);
    byNode[3].step = "waiting";
    EXPECT_EQ(source.step, "failed");
}
