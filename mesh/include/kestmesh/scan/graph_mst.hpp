#pragma once
// Minimum spanning arborescence (directed spanning tree of least total weight)
// over numbered nodes and integer-weighted directed edges, by Chu-Liu/Edmonds
// with cycle contraction. The topology tree feeds it the scan links, signal
// values as weights (lower is better), rooted at node 0.
//
// What takes part:
//   - the root and every node whose excluded flag is clear; an excluded node
//     (other than the root) is left out together with all its edges, so it
//     is never reported and never a parent;
//   - the first `edge_count` edges added, except self loops, edges into the
//     root and edges without a source (-1): none of them can be a tree edge.
// Ties: every node takes the lightest edge into it, the one added first
// among equal weights; a contracted cycle likewise takes the entering edge of
// least added cost (weight minus the weight of the cycle edge it replaces),
// the one added first among equals. So where several trees share the least
// weight, the earlier edges win; where the least tree is unique it is found.

#include <cstdint>
#include <utility>
#include <vector>

namespace KEST::MESH::SDK::Scan {

struct Edge {
    std::int32_t from = -1;  // -1: no source
    std::int32_t to = 0;
    std::int32_t weight = 0;
};

struct Node {
    bool isolated = false;  // excluded from the arborescence
};

class GraphMST {
public:
    // The numbers of nodes and edges that the solver uses; AddNode and
    // AddEdge must have been called at least that often before EdmondMST.
    GraphMST(int node_count, int edge_count);

    void AddEdge(int from, int to, int weight);
    // The n-th call describes node n-1.
    void AddNode(bool excluded);

    // Appends one (parent, child) pair per non-excluded node, in increasing
    // node order, to `result` (not cleared first) and returns true; the
    // root's parent reads 0xffffffff. Returns false, leaving `result` as it
    // was, when no arborescence rooted at `root` spans the nodes that take
    // part (logged "Isolated Node appears in the graph"), or when the graph
    // is not what the constructor announced (fewer nodes or edges added, an
    // edge or the root outside the nodes). A graph of no nodes gives true
    // and no pair. The graph is not changed: calling again gives the same.
    bool EdmondMST(int root, std::vector<std::pair<unsigned int, unsigned int>>& result);

private:
    bool Validate(int root) const;

    std::int32_t node_count;
    std::int32_t edge_count;
    std::vector<Edge> edges;
    std::vector<Node> nodes;
};

}  // namespace KEST::MESH::SDK::Scan
