"""Checks minimum spanning arborescences computed by GraphMST against networkx
and against brute force.

Reads one JSON case per line:
  {"nodes": V, "root": r, "excluded": [bool...], "edges": [[from, to, w]...],
   "ok": bool, "pairs": [[parent, child]...]}
where "ok" and "pairs" are what EdmondMST returned. The nodes that take part
are the root and the nodes not excluded; edges without a source (-1), self
loops, edges into the root and edges touching a left-out node cannot be tree
edges.

For each case: EdmondMST fails exactly when networkx finds no arborescence;
otherwise its pairs form an arborescence of the same total weight as
networkx's, and where brute force finds a single optimal set of parents, the
pairs are that set. Prints one line per mismatch and a summary; exits 1 on
any mismatch.
"""

import itertools
import json
import sys

import networkx as nx

NO_PARENT = 0xFFFFFFFF


def usable_edges(case):
    nodes = case["nodes"]
    root = case["root"]
    excluded = case["excluded"]

    def takes_part(v):
        return v == root or not excluded[v]

    return [
        (f, t, w)
        for f, t, w in case["edges"]
        if f >= 0 and f != t and t != root and takes_part(f) and takes_part(t) and f < nodes and t < nodes
    ]


def networkx_weight(case, edges):
    graph = nx.MultiDiGraph()
    graph.add_nodes_from(v for v in range(case["nodes"]) if v == case["root"] or not case["excluded"][v])
    for f, t, w in edges:
        graph.add_edge(f, t, weight=w)
    try:
        tree = nx.algorithms.tree.branchings.minimum_spanning_arborescence(graph, attr="weight")
    except nx.NetworkXException:
        return None
    return sum(data["weight"] for _, _, data in tree.edges(data=True))


def lightest(edges):
    """(from, to) -> least weight among parallel edges."""
    best = {}
    for f, t, w in edges:
        if (f, t) not in best or w < best[(f, t)]:
            best[(f, t)] = w
    return best


def is_arborescence(parent_of, root):
    for start in parent_of:
        seen = set()
        v = start
        while v != root:
            if v in seen or v not in parent_of:
                return False
            seen.add(v)
            v = parent_of[v]
    return True


def optimal_parent_sets(case, best):
    """All parent maps of least weight, by brute force; None when too many."""
    root = case["root"]
    members = [v for v in range(case["nodes"]) if v != root and not case["excluded"][v]]
    choices = [[f for (f, t) in best if t == v] for v in members]
    size = 1
    for c in choices:
        size *= max(len(c), 1)
    if size > 50000 or any(not c for c in choices):
        return None, None
    least = None
    optima = []
    for parents in itertools.product(*choices):
        parent_of = dict(zip(members, parents))
        if not is_arborescence(parent_of, root):
            continue
        weight = sum(best[(p, v)] for v, p in parent_of.items())
        if least is None or weight < least:
            least, optima = weight, [parent_of]
        elif weight == least:
            optima.append(parent_of)
    return least, optima


def check(case):
    """A mismatch's description, "unique" when the one optimum was found, or None."""
    edges = usable_edges(case)
    expected = networkx_weight(case, edges)
    if expected is None:
        return None if not case["ok"] else "succeeded where networkx finds no arborescence"
    if not case["ok"]:
        return "failed where networkx finds weight %d" % expected
    root = case["root"]
    reported = [v for v in range(case["nodes"]) if not case["excluded"][v]]
    if [c for _, c in case["pairs"]] != reported:
        return "pairs %s do not list the nodes %s in order" % (case["pairs"], reported)
    best = lightest(edges)
    parent_of = {}
    for p, c in case["pairs"]:
        if c == root:
            if p != NO_PARENT:
                return "root has parent %d" % p
            continue
        if (p, c) not in best:
            return "pair (%d, %d) is no usable edge" % (p, c)
        parent_of[c] = p
    if not is_arborescence(parent_of, root):
        return "pairs %s are not an arborescence" % case["pairs"]
    weight = sum(best[(p, c)] for c, p in parent_of.items())
    if weight != expected:
        return "weight %d, networkx %d" % (weight, expected)
    least, optima = optimal_parent_sets(case, best)
    if optima is not None and not optima:
        return "brute force finds no arborescence, networkx %d" % expected
    if least is not None and least != expected:
        return "brute force finds %d, networkx %d" % (least, expected)
    if optima is not None and len(optima) == 1:
        if optima[0] != parent_of:
            return "unique optimum %s, got %s" % (sorted(optima[0].items()), sorted(parent_of.items()))
        return "unique"
    return None


def main():
    cases = failures = unique = mismatches = 0
    for line in open(sys.argv[1]):
        case = json.loads(line)
        cases += 1
        failures += not case["ok"]
        problem = check(case)
        if problem == "unique":
            unique += 1
        elif problem:
            mismatches += 1
            print("MISMATCH %s: %s" % (problem, line.strip()))
    print(
        "checked %d cases (%d without arborescence, %d with a unique optimum), %d mismatches"
        % (cases, failures, unique, mismatches)
    )
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
