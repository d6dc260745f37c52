/*
 * Tests the minimum arborescence search that GraphMST::EdmondMST runs, using hand-worked graphs
 * and an exhaustive and random cross-check. Each graph is built in a fixed order: first the node
 * and edge counts are announced to the constructor, then nodes are added with their excluded
 * flags, then weighted edges are added in order. EdmondMST takes a root and a vector of (parent,
 * child) pairs, appends to that vector and returns whether it succeeded. Results are compared as
 * text so that a mismatch shows both lists. Failures are checked through the return value, the
 * untouched vector and the ERR-level syslog records. The final test writes every graph and its
 * answer as one JSON line and runs a Python checker over the file.
 */
#include "kestmesh/scan/graph_mst.hpp"

#include <syslog.h>

#include <climits>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

namespace {

using KEST::MESH::SDK::Scan::Edge;
using KEST::MESH::SDK::Scan::GraphMST;
using kest::test::SyslogCapture;
using Pairs = std::vector<std::pair<unsigned int, unsigned int>>;

// The parent reported for the root: the largest 32-bit unsigned value, which is -1 stored
// unsigned. Text prints it as none.
constexpr unsigned int kNone = 4294967295u;

// The input for Build. The order of the edges matters, because among equal weights the test
// expects the edge added first to win.
struct Graph {
    int nodes = 0;
    std::vector<bool> excluded;  // empty: none excluded
    std::vector<Edge> edges;
};

// Announces exactly the counts the Graph holds, so no count error is logged. Node v is added as
// excluded only when the vector is non-empty and excluded[v] is true, so a non-empty vector needs
// at least `nodes` entries.
GraphMST Build(const Graph& g)
{
    GraphMST graph(g.nodes, static_cast<int>(g.edges.size()));
    for (int v = 0; v < g.nodes; ++v) graph.AddNode(!g.excluded.empty() && g.excluded[v]);
    for (const Edge& e : g.edges) graph.AddEdge(e.from, e.to, e.weight);
    return graph;
}

std::string Text(const Pairs& pairs)
{
    std::ostringstream out;
    // Each pair becomes "(parent,child)", with kNone printed as none. For example,
    // {{kNone,0},{0,1}} gives "(none,0)(0,1)".
    for (const auto& [p, c] : pairs) out << "(" << (p == kNone ? std::string("none") : std::to_string(p)) << "," << c << ")";
    return out.str();
}

// The error records logged, each reduced to the text after "file:line ".
std::vector<std::string> Errors(SyslogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.Drain()) {
        // Only LOG_ERR records are collected. Records at other levels are dropped without any
        // check.
        if (r.level() != LOG_ERR) continue;
        // Every error must begin with the scan/graph_mst: tag.
        EXPECT_EQ(r.message.rfind("scan/graph_mst:", 0), 0u) << r.message;
        const auto space = r.message.find(' ');
        // Keeps the text after the first space, which drops the file:line tag. A message without a
        // space is kept whole.
        out.push_back(space == std::string::npos ? r.message : r.message.substr(space + 1));
    }
    return out;
}

// Each case fixes one rule of the result: one pair per non-excluded node in node order, the root
// paired with kNone, the least total weight, and the edge added first among equal weights.
TEST(MeshGraphMst, FindsTheLeastArborescenceAndTheFirstAddedEdgeWinsTies)
{
    struct Case {
        const char* what;
        Graph graph;
        int root;
        Pairs expected;
    } cases[] = {
        {"one node, no edge", {1, {}, {}}, 0, {{kNone, 0}}},
        {"node 2 takes its lighter incoming edge", {3, {}, {{0, 1, 5}, {1, 2, 5}, {0, 2, 9}}}, 0,
         {{kNone, 0}, {0, 1}, {1, 2}}},
        {"equal weights into node 1: the first added wins", {3, {}, {{0, 2, 1}, {0, 1, 3}, {2, 1, 3}}}, 0,
         {{kNone, 0}, {0, 1}, {0, 2}}},
        {"equal weights, the other order", {3, {}, {{0, 2, 1}, {2, 1, 3}, {0, 1, 3}}}, 0,
         {{kNone, 0}, {2, 1}, {0, 2}}},
        {"a two-node cycle entered at equal cost: the first added entering edge wins",
         {3, {}, {{0, 1, 10}, {0, 2, 10}, {1, 2, 1}, {2, 1, 1}}}, 0, {{kNone, 0}, {0, 1}, {1, 2}}},
        // Breaking the cycle 1-2 by dropping 1->2 alone leads to 0->1, 3->2,
        // 1->3 (11); contracting it finds 0->1, 1->2, 1->3 (10).
        {"the cycle is entered where it adds least, through a second cycle",
         {4, {}, {{1, 3, 4}, {3, 2, 3}, {1, 2, 2}, {0, 1, 4}, {3, 2, 8}, {2, 1, 2}}}, 0,
         {{kNone, 0}, {0, 1}, {1, 2}, {1, 3}}},
        // Repeated links of one cycle: deleting one cycle edge per pass runs
        // out of passes with the cycle 1-2 still chosen.
        {"parallel cycle edges do not keep the cycle",
         {3, {}, {{1, 2, 1}, {1, 2, 2}, {2, 1, 1}, {0, 2, 6}, {1, 2, 1}, {1, 2, 4}}}, 0,
         {{kNone, 0}, {2, 1}, {0, 2}}},
        {"nested cycles", {5, {}, {{0, 1, 20}, {1, 2, 1}, {2, 1, 1}, {2, 3, 1}, {3, 2, 1}, {3, 4, 1}, {4, 3, 1}, {0, 4, 5}}},
         0, {{kNone, 0}, {2, 1}, {3, 2}, {4, 3}, {0, 4}}},
        {"an excluded node and its edges take no part", {4, {false, false, true, false}, {{0, 1, 1}, {1, 3, 5}, {0, 2, 1}, {2, 3, 1}}},
         0, {{kNone, 0}, {0, 1}, {1, 3}}},
        {"an excluded root is the root but gets no pair", {3, {true, false, false}, {{0, 1, 1}, {1, 2, 1}}}, 0,
         {{0, 1}, {1, 2}}},
        {"an edge into the root is never chosen", {2, {}, {{1, 0, -100}, {0, 1, 5}}}, 0, {{kNone, 0}, {0, 1}}},
        {"another root", {3, {}, {{2, 0, 1}, {0, 1, 1}, {1, 2, 0}}}, 2, {{2, 0}, {0, 1}, {kNone, 2}}},
        {"a self loop is never chosen", {2, {}, {{1, 1, -5}, {0, 1, 3}}}, 0, {{kNone, 0}, {0, 1}}},
        {"an edge without source never displaces a real one", {3, {}, {{0, 1, -40}, {-1, 1, -50}, {1, 2, -40}}}, 0,
         {{kNone, 0}, {0, 1}, {1, 2}}},
        // Entering costs are weight differences beyond 32 bits: 0->1 adds
        // 2^31 - 1, 0->2 adds 2^31.
        {"extreme weights", {3, {}, {{1, 2, INT_MIN}, {2, 1, INT_MIN}, {0, 1, -1}, {0, 2, 0}}}, 0,
         {{kNone, 0}, {0, 1}, {1, 2}}},
        {"negative weights", {3, {}, {{0, 1, -50}, {0, 2, -30}, {1, 2, -60}}}, 0, {{kNone, 0}, {0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphMST graph = Build(c.graph);
        Pairs result;
        ASSERT_TRUE(graph.EdmondMST(c.root, result));
        // The comparison is made on text so the scoped trace prints both lists readably.
        EXPECT_EQ(Text(result), Text(c.expected));
    }
}

TEST(MeshGraphMst, AppendsToTheResultAndLeavesTheGraphAsItWas)
{
    // Two equally cheap entries into the cycle 1-2. The second run must pick the same edges, so
    // the first run must not have changed the graph.
    GraphMST graph = Build({3, {}, {{0, 1, 10}, {0, 2, 10}, {1, 2, 1}, {2, 1, 1}}});
    Pairs result{{7, 7}};
    ASSERT_TRUE(graph.EdmondMST(0, result));
    ASSERT_TRUE(graph.EdmondMST(0, result));
    // Both answers are appended after the preset (7,7). EdmondMST does not clear the vector.
    EXPECT_EQ(Text(result), "(7,7)(none,0)(0,1)(1,2)(none,0)(0,1)(1,2)");
}

TEST(MeshGraphMst, EdgesBehindTheAnnouncedCountAreIgnored)
{
    // Only one edge is announced, so only the first AddEdge counts. The second edge, with
    // endpoints 5 and 9 past the two nodes, does not make the call fail.
    GraphMST graph(2, 1);
    graph.AddNode(false);
    graph.AddNode(false);
    graph.AddEdge(0, 1, 5);
    graph.AddEdge(5, 9, 1);  // outside the nodes, but not active
    Pairs result;
    ASSERT_TRUE(graph.EdmondMST(0, result));
    EXPECT_EQ(Text(result), "(none,0)(0,1)");
}

// In every case some node cannot be reached from root 0, whether through real sources or only
// through non-excluded nodes. The call returns false, appends nothing and logs exactly one error.
TEST(MeshGraphMst, FailsWhenNoArborescenceSpansTheNodes)
{
    struct Case {
        const char* what;
        Graph graph;
    } cases[] = {
        {"the last node has no incoming edge", {3, {}, {{0, 1, 1}}}},
        {"a middle node has no incoming edge", {3, {}, {{0, 2, 1}}}},
        {"a node heard only without source", {3, {}, {{0, 1, 1}, {-1, 2, 1}}}},
        {"a cycle out of the root's reach", {4, {}, {{0, 1, 1}, {2, 3, 1}, {3, 2, 1}, {1, 1, 0}}}},
        {"the only way in is through an excluded node", {3, {false, true, false}, {{0, 1, 1}, {1, 2, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyslogCapture capture;
        GraphMST graph = Build(c.graph);
        // Pre-filled so the test can see that a failed call appends nothing.
        Pairs result{{1, 2}};
        EXPECT_FALSE(graph.EdmondMST(0, result));
        EXPECT_EQ(Text(result), "(1,2)");
        EXPECT_EQ(Errors(capture), std::vector<std::string>{"Isolated Node appears in the graph"});
    }
}

// Each case fails validation before any search runs. The causes are counts that differ from the
// announced ones, an edge end outside 0..nodes-1 (a source may also be -1), or a root outside the
// nodes.
TEST(MeshGraphMst, RefusesAGraphOtherThanAnnounced)
{
    struct Case {
        const char* what;
        int nodes, edges, root;
        Graph added;
        std::string log;
    } cases[] = {
        {"a node missing", 3, 1, 0, {2, {}, {{0, 1, 1}}}, "Graph announced 3 nodes and 1 edges, has 2 and 1"},
        {"an edge missing", 2, 2, 0, {2, {}, {{0, 1, 1}}}, "Graph announced 2 nodes and 2 edges, has 2 and 1"},
        {"negative counts", -1, 0, 0, {0, {}, {}}, "Graph announced -1 nodes and 0 edges, has 0 and 0"},
        {"a target past the last node", 2, 1, 0, {2, {}, {{0, 2, 1}}}, "Edge 0 (0 -> 2) leaves the graph's 2 nodes"},
        {"a negative target", 2, 1, 0, {2, {}, {{0, -1, 1}}}, "Edge 0 (0 -> -1) leaves the graph's 2 nodes"},
        {"a source past the last node", 2, 2, 0, {2, {}, {{0, 1, 1}, {7, 1, 1}}}, "Edge 1 (7 -> 1) leaves the graph's 2 nodes"},
        {"a source below -1", 2, 1, 0, {2, {}, {{-2, 1, 1}}}, "Edge 0 (-2 -> 1) leaves the graph's 2 nodes"},
        {"a root past the last node", 2, 1, 2, {2, {}, {{0, 1, 1}}}, "Root 2 is not a node of the graph (2 nodes)"},
        {"a negative root", 2, 1, -1, {2, {}, {{0, 1, 1}}}, "Root -1 is not a node of the graph (2 nodes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyslogCapture capture;
        // Built directly rather than through Build, so the announced counts can differ from what
        // is actually added.
        GraphMST graph(c.nodes, c.edges);
        for (int v = 0; v < c.added.nodes; ++v) graph.AddNode(false);
        for (const Edge& e : c.added.edges) graph.AddEdge(e.from, e.to, e.weight);
        Pairs result;
        EXPECT_FALSE(graph.EdmondMST(c.root, result));
        EXPECT_TRUE(result.empty());
        EXPECT_EQ(Errors(capture), std::vector<std::string>{c.log});
    }
}

TEST(MeshGraphMst, AGraphWithoutNodesHasAnEmptyArborescence)
{
    GraphMST graph(0, 0);
    Pairs result;
    // With zero nodes, root 0 is not rejected and the call succeeds with nothing appended.
    EXPECT_TRUE(graph.EdmondMST(0, result));
    EXPECT_TRUE(result.empty());
}

// One line of the cross-check's input: the graph and what EdmondMST made of it.
std::string CaseLine(const Graph& g, int root)
{
    GraphMST graph = Build(g);
    Pairs result;
    // Failures are recorded too, so the checker compares ok as well as pairs.
    const bool ok = graph.EdmondMST(root, result);
    std::ostringstream out;
    out << "{\"nodes\":" << g.nodes << ",\"root\":" << root << ",\"excluded\":[";
    // An excluded flag is written for every node, false when the Graph has none.
    for (int v = 0; v < g.nodes; ++v) out << (v ? "," : "") << (!g.excluded.empty() && g.excluded[v] ? "true" : "false");
    out << "],\"edges\":[";
    for (std::size_t k = 0; k < g.edges.size(); ++k) {
        out << (k ? "," : "") << "[" << g.edges[k].from << "," << g.edges[k].to << "," << g.edges[k].weight << "]";
    }
    out << "],\"ok\":" << (ok ? "true" : "false") << ",\"pairs\":[";
    for (std::size_t k = 0; k < result.size(); ++k) {
        out << (k ? "," : "") << "[" << result[k].first << "," << result[k].second << "]";
    }
    out << "]}\n";
    return out.str();
}

// Every graph on three nodes whose six possible edges are each absent or of
// weight 1 or 2, then random graphs of up to seven nodes with repeated edges,
// self loops, edges without source, excluded nodes, other roots and many
// ties; networkx (and brute force, for uniqueness) must agree.
TEST(MeshGraphMst, AgreesWithNetworkx)
{
    std::string lines;
    const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    // Each code from 0 to 728 (3^6 - 1) is read as six base-3 digits, one per possible edge. Digit
    // 0 leaves the edge out; 1 or 2 is its weight. For example, code 5 gives digits 2, 1, 0, …, so
    // 0->1 weighs 2 and 0->2 weighs 1.
    for (int code = 0; code < 729; ++code) {
        Graph g{3, {}, {}};
        int rest = code;
        for (const auto& [from, to] : pairs) {
            if (rest % 3) g.edges.push_back(Edge{from, to, rest % 3});
            rest /= 3;
        }
        lines += CaseLine(g, 0);
    }
    // A fixed seed makes every run produce the same graphs, so any failure repeats.
    std::mt19937 random(20261214);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int n = 0; n < 3000; ++n) {
        Graph g;
        g.nodes = pick(1, 7);
        // The root is 0 three times in four; otherwise it is any node.
        const int root = pick(0, 3) == 0 ? pick(0, g.nodes - 1) : 0;
        // One graph in three gets excluded flags, and each node is then excluded with chance 1/5.
        if (pick(0, 2) == 0) {
            for (int v = 0; v < g.nodes; ++v) g.excluded.push_back(pick(0, 4) == 0);
        }
        // One graph in ten draws weights from the full int range, so that entering costs exceed 32
        // bits. The rest use -3..3, which makes ties frequent.
        const bool wide = pick(0, 9) == 0;
        const int edges = pick(0, 3 * g.nodes);
        for (int k = 0; k < edges; ++k) {
            // One source in twenty is -1, an edge without source.
            const int from = pick(0, 19) == 0 ? -1 : pick(0, g.nodes - 1);
            const int weight = wide ? pick(INT_MIN, INT_MAX) : pick(-3, 3);
            g.edges.push_back(Edge{from, pick(0, g.nodes - 1), weight});
        }
        lines += CaseLine(g, root);
    }
    const std::string input = "/tmp/arborescence_cases.jsonl";
    kest::test::WriteFile(input, lines);
    const auto run = kest::test::RunProgram(
        {"/usr/bin/python3", std::string(KEST_TEST_SOURCE_DIR) + "/arborescence_crosscheck.py", input},
        std::chrono::seconds(30));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The 729 exhaustive graphs plus the 3000 random ones give the 3729 the script must report.
    EXPECT_NE(run.output.find("checked 3729 cases"), std::string::npos) << run.output;
    std::fputs(run.output.c_str(), stdout);  // how many failed and how many had one optimum
}

}  // namespace
