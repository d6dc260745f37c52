#include "kestmesh/scan/graph_mst.hpp"

#include <syslog.h>

#include <cstddef>
#include <limits>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Scan {

namespace {

constexpr unsigned int kNoParent = std::numeric_limits<unsigned int>::max();

// One edge of a contraction level. Weights are 64-bit: the added costs of
// contracted cycles are differences of 32-bit weights and sums of those.
struct LevelEdge {
    int from;
    int to;
    std::int64_t weight;
    int ref;  // index of the edge in the level below (level 0: in the graph)
};

struct Level {
    int node_count = 0;
    int root = 0;
    std::vector<LevelEdge> edges;
    std::vector<int> chosen;  // per node: index of its lightest incoming edge
};

// Each non-root node of the level takes its lightest incoming edge, the
// first among equals. false when some non-root node has none.
bool ChooseIncoming(Level& level, std::vector<std::int64_t>& in_weight)
{
    in_weight.assign(level.node_count, std::numeric_limits<std::int64_t>::max());
    level.chosen.assign(level.node_count, -1);
    for (std::size_t k = 0; k < level.edges.size(); ++k) {
        const LevelEdge& e = level.edges[k];
        if (e.weight < in_weight[e.to]) {
            in_weight[e.to] = e.weight;
            level.chosen[e.to] = static_cast<int>(k);
        }
    }
    for (int v = 0; v < level.node_count; ++v) {
        if (v != level.root && level.chosen[v] < 0) return false;
    }
    return true;
}

// Finds the cycles among the chosen edges. Returns the number of nodes of the
// contracted level, and in `component` the node each node becomes there
// (nodes of one cycle share one); 0 when there is no cycle.
int FindCycles(const Level& level, std::vector<int>& component, std::vector<bool>& on_cycle)
{
    const int n = level.node_count;
    component.assign(n, -1);
    on_cycle.assign(n, false);
    std::vector<int> walk_of(n, -1);
    int next = 0;
    for (int v = 0; v < n; ++v) {
        int u = v;
        while (u != level.root && walk_of[u] < 0) {
            walk_of[u] = v;
            u = level.edges[level.chosen[u]].from;
        }
        // Back at a node of this very walk: the walk closed a cycle.
        if (u != level.root && walk_of[u] == v && component[u] < 0) {
            int x = u;
            do {
                component[x] = next;
                on_cycle[x] = true;
                x = level.edges[level.chosen[x]].from;
            } while (x != u);
            ++next;
        }
    }
    if (next == 0) return 0;
    for (int v = 0; v < n; ++v) {
        if (component[v] < 0) component[v] = next++;
    }
    return next;
}

}  // namespace

GraphMST::GraphMST(int node_count, int edge_count) : node_count(node_count), edge_count(edge_count) {}

void GraphMST::AddEdge(int from, int to, int weight)
{
    edges.push_back(Edge{from, to, weight});
}

void GraphMST::AddNode(bool excluded)
{
    nodes.push_back(Node{excluded});
}

bool GraphMST::Validate(int root) const
{
    if (node_count < 0 || edge_count < 0 || nodes.size() < static_cast<std::size_t>(node_count) ||
        edges.size() < static_cast<std::size_t>(edge_count)) {
        syslog(LOG_ERR, "%s:%d Graph announced %d nodes and %d edges, has %zu and %zu", KEST_SRC, __LINE__,
               node_count, edge_count, nodes.size(), edges.size());
        return false;
    }
    if (root < 0 || root >= node_count) {
        syslog(LOG_ERR, "%s:%d Root %d is not a node of the graph (%d nodes)", KEST_SRC, __LINE__, root, node_count);
        return false;
    }
    for (int k = 0; k < edge_count; ++k) {
        const Edge& e = edges[k];
        if (e.to < 0 || e.to >= node_count || e.from < -1 || e.from >= node_count) {
            syslog(LOG_ERR, "%s:%d Edge %d (%d -> %d) leaves the graph's %d nodes", KEST_SRC, __LINE__, k, e.from,
                   e.to, node_count);
            return false;
        }
    }
    return true;
}

bool GraphMST::EdmondMST(int root, std::vector<std::pair<unsigned int, unsigned int>>& result)
{
    if (node_count == 0 && edge_count == 0) return true;
    if (!Validate(root)) return false;

    // Level 0: the root and the nodes not excluded, numbered densely, with the
    // edges that can be tree edges between them.
    std::vector<int> dense(node_count, -1);
    Level base;
    for (int v = 0; v < node_count; ++v) {
        if (v == root || !nodes[v].isolated) dense[v] = base.node_count++;
    }
    base.root = dense[root];
    for (int k = 0; k < edge_count; ++k) {
        const Edge& e = edges[k];
        if (e.from < 0 || e.from == e.to || e.to == root || dense[e.from] < 0 || dense[e.to] < 0) continue;
        base.edges.push_back(LevelEdge{dense[e.from], dense[e.to], e.weight, k});
    }

    // Contract the cycles of the chosen edges until none is left. Each level
    // has fewer nodes than the one below, so this ends.
    std::vector<Level> levels;
    levels.push_back(std::move(base));
    std::vector<std::int64_t> in_weight;
    std::vector<int> component;
    std::vector<bool> on_cycle;
    for (;;) {
        Level& level = levels.back();
        if (!ChooseIncoming(level, in_weight)) {
            syslog(LOG_ERR, "%s:%d Isolated Node appears in the graph", KEST_SRC, __LINE__);
            return false;
        }
        const int contracted_count = FindCycles(level, component, on_cycle);
        if (contracted_count == 0) break;
        Level up;
        up.node_count = contracted_count;
        up.root = component[level.root];
        for (std::size_t k = 0; k < level.edges.size(); ++k) {
            const LevelEdge& e = level.edges[k];
            if (component[e.from] == component[e.to]) continue;
            // Entering a cycle replaces the cycle edge into e.to: its cost is
            // what it adds over that edge.
            const std::int64_t cost = on_cycle[e.to] ? e.weight - in_weight[e.to] : e.weight;
            up.edges.push_back(LevelEdge{component[e.from], component[e.to], cost, static_cast<int>(k)});
        }
        levels.push_back(std::move(up));
    }

    // Expand: each node of a level keeps the edge the level above chose for
    // its component when that edge enters it, else its own cycle edge.
    std::vector<int> final_in = levels.back().chosen;
    for (std::size_t i = levels.size() - 1; i-- > 0;) {
        const Level& level = levels[i];
        const Level& up = levels[i + 1];
        std::vector<int> below(level.node_count, -1);
        for (int c = 0; c < up.node_count; ++c) {
            if (c == up.root) continue;
            const int k = up.edges[final_in[c]].ref;
            below[level.edges[k].to] = k;
        }
        for (int v = 0; v < level.node_count; ++v) {
            if (v != level.root && below[v] < 0) below[v] = level.chosen[v];
        }
        final_in = std::move(below);
    }

    const Level& base_level = levels.front();
    for (int v = 0; v < node_count; ++v) {
        if (nodes[v].isolated) continue;
        const int d = dense[v];
        const unsigned int parent = d == base_level.root
                                        ? kNoParent
                                        : static_cast<unsigned int>(edges[base_level.edges[final_in[d]].ref].from);
        result.emplace_back(parent, static_cast<unsigned int>(v));
    }
    return true;
}

}  // namespace KEST::MESH::SDK::Scan
