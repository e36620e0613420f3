/*
 * Checks maximum flow and minimum-cost maximum flow from node 0 to node 1 on small graphs, with a
 * second per-edge value giving the cost. Each case fixes the flow value, the total cost where
 * relevant, and the list of edges that carry flow. That list has one entry per ordered node pair,
 * sorted by source and then target. Further tests cover absent ends, a source equal to the sink,
 * infinite capacities, and negative costs with and without a negative cycle.
 */
#include "velmora/algorithms/flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_graph.h"
#include "velmora/algorithms/shortest_path.h"

namespace velmora::algorithms {
namespace {

using flow::CostFlowEdge;
using flow::FlowEdge;
using testing::TestGraph;

constexpr double kInf = std::numeric_limits<double>::infinity();

// s=0, t=1, a=2, b=3; the weight field is the capacity.
TEST(MaxFlow, Table) {
  struct Case {
    const char* name;
    TestGraph graph;
    double max_flow;
    std::vector<FlowEdge> flows;
  };
  // Builds an expected entry: source, target and the flow on that pair.
  auto f = [](uint64_t a, uint64_t b, double x) { return FlowEdge{NodeId(a), NodeId(b), x}; };
  // Parallel edges pool into one entry: 1 + 2 = 3, and 3 + (-1) = 2, so a negative parallel
  // capacity lowers the sum. On its own, a negative or NaN capacity carries nothing. In the
  // two-route case the cross edge 2->3 ends up unused and is not listed.
  const Case cases[] = {
      {"chain", TestGraph::with_nodes(3).edge(0, 2, 3).edge(2, 1, 2), 2, {f(0, 2, 2), f(2, 1, 2)}},
      {"parallel capacities add", TestGraph::with_nodes(2).edge(0, 1, 1).edge(0, 1, 2), 3, {f(0, 1, 3)}},
      {"opposite edge", TestGraph::with_nodes(2).edge(0, 1, 3).edge(1, 0, 2), 3, {f(0, 1, 3)}},
      {"no path", TestGraph::with_nodes(3).edge(1, 0, 5), 0, {}},
      {"negative capacity", TestGraph::with_nodes(2).edge(0, 1, -1), 0, {}},
      {"NaN capacity", TestGraph::with_nodes(2).edge(0, 1, std::nan("")), 0, {}},
      {"parallel negative capacity is summed", TestGraph::with_nodes(2).edge(0, 1, 3).edge(0, 1, -1), 2,
       {f(0, 1, 2)}},
      {"two routes", TestGraph::with_nodes(4).edge(0, 2, 1).edge(2, 1, 1).edge(0, 3, 1).edge(3, 1, 1).edge(2, 3, 1), 2,
       {f(0, 2, 1), f(0, 3, 1), f(2, 1, 1), f(3, 1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = c.graph.snapshot();
    auto r = flow::max_flow(g, NodeId(0), NodeId(1), c.graph.weights(g));
    ASSERT_TRUE(r.has_value());
    // Exact equality is used because the expected values are small integers.
    EXPECT_EQ(r->max_flow, c.max_flow);
    // Edges with zero flow, such as the opposite edge 1->0, are absent from the list.
    EXPECT_EQ(r->flow_edges, c.flows);
  }
}

TEST(MaxFlow, MissingEndsAndSameNode) {
  GraphSnapshot g = TestGraph::with_nodes(2).edge(0, 1).snapshot();
  // A source or sink missing from the graph gives no result at all; a source equal to the sink
  // gives flow 0.
  EXPECT_FALSE(flow::max_flow(g, NodeId(0), NodeId(5), EdgeValues(1.0)).has_value());
  EXPECT_FALSE(flow::max_flow(g, NodeId(5), NodeId(1), EdgeValues(1.0)).has_value());
  auto same = flow::max_flow(g, NodeId(0), NodeId(0), EdgeValues(1.0));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->max_flow, 0.0);
  EXPECT_TRUE(same->flow_edges.empty());
  // The cost variant wraps its optional in a result; a missing source is a successful call holding
  // an empty optional.
  EXPECT_FALSE(*flow::min_cost_max_flow(g, NodeId(3), NodeId(1), EdgeValues(1.0), EdgeValues(0.0)));
}

TEST(MaxFlow, InfiniteCapacityEnds) {
  TestGraph t = TestGraph::with_nodes(3).edge(0, 2, kInf).edge(2, 1, kInf);
  GraphSnapshot g = t.snapshot();
  auto r = flow::max_flow(g, NodeId(0), NodeId(1), t.weights(g));
  ASSERT_TRUE(r.has_value());
  // Infinite capacities along the whole route give an infinite flow, not a failure.
  EXPECT_EQ(r->max_flow, kInf);
}

TEST(MinCostFlow, Table) {
  struct Case {
    const char* name;
    TestGraph graph;  // weight = capacity
    double max_flow;
    double total_cost;
    std::vector<CostFlowEdge> flows;
  };
  auto f = [](uint64_t a, uint64_t b, double x, double c) { return CostFlowEdge{NodeId(a), NodeId(b), x, c}; };
  // In the cheap-route case the unit routes cost 1 + 1 = 2 and 5 + 5 = 10, for a total of 12. For
  // the parallel pair the two units cost 2 + 7 = 9, though the merged entry shows cost 2. In the
  // cancelling case the first unit costs 3 and the second 10 - 1 + 10 = 19, for 22 in all; a->b
  // nets to zero flow and is not listed.
  const Case cases[] = {
      {"cheap route first", TestGraph::with_nodes(4).edge(0, 2, 1, 1).edge(2, 1, 1, 1).edge(0, 3, 1, 5).edge(3, 1, 1, 5),
       2, 12, {f(0, 2, 1, 1), f(0, 3, 1, 5), f(2, 1, 1, 1), f(3, 1, 1, 5)}},
      {"parallel edges keep their own costs", TestGraph::with_nodes(2).edge(0, 1, 1, 2).edge(0, 1, 1, 7), 2, 9,
       {f(0, 1, 2, 2)}},
      {"parallel edges, only the cheap one needed", TestGraph::with_nodes(3).edge(0, 2, 1, 0).edge(2, 1, 1, 7).edge(2, 1, 1, 2),
       1, 2, {f(0, 2, 1, 0), f(2, 1, 1, 2)}},
      // s->a->b->t is cheapest first; the second unit cancels a->b at cost -1,
      // not through the opposite edge b->a of cost 100.
      {"cancelling next to an opposite edge",
       TestGraph::with_nodes(4).edge(0, 2, 1, 1).edge(2, 3, 1, 1).edge(3, 1, 1, 1).edge(0, 3, 1, 10).edge(2, 1, 1, 10)
           .edge(3, 2, 1, 100),
       2, 22, {f(0, 2, 1, 1), f(0, 3, 1, 10), f(2, 1, 1, 10), f(3, 1, 1, 1)}},
      {"no costs", TestGraph::with_nodes(2).edge(0, 1, 2, 0), 2, 0, {f(0, 1, 2, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = c.graph.snapshot();
    // Capacities come from weights and costs from costs, both looked up by edge in the same
    // snapshot.
    auto r = flow::min_cost_max_flow(g, NodeId(0), NodeId(1), c.graph.weights(g), c.graph.costs(g));
    // ok() reports failures such as a negative cycle; has_value() reports whether both ends exist.
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->max_flow, c.max_flow);
    EXPECT_EQ((*r)->total_cost, c.total_cost);
    EXPECT_EQ((*r)->flow_edges, c.flows);
  }
}

TEST(MinCostFlow, NegativeCycleFails) {
  // a <-> b with total cost -2 and free capacity, reachable from s.
  TestGraph t = TestGraph::with_nodes(4).edge(0, 2, 1, 1).edge(2, 3, 1, -3).edge(3, 2, 1, 1).edge(3, 1, 1, 1);
  GraphSnapshot g = t.snapshot();
  auto r = flow::min_cost_max_flow(g, NodeId(0), NodeId(1), t.weights(g), t.costs(g));
  // The a->b->a loop costs -3 + 1 = -2 and has spare capacity, so no minimum cost exists and the
  // call fails.
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(shortest_path::is_negative_cycle(r.error()));
  // Negative costs without a cycle are fine.
  TestGraph ok = TestGraph::with_nodes(3).edge(0, 2, 1, -4).edge(2, 1, 1, 1).edge(0, 1, 1, 0);
  GraphSnapshot og = ok.snapshot();
  auto fine = flow::min_cost_max_flow(og, NodeId(0), NodeId(1), ok.weights(og), ok.costs(og));
  ASSERT_TRUE(fine.ok());
  // The routes s->a->t at -4 + 1 = -3 and s->t at 0 give flow 2 and cost -3.
  EXPECT_EQ((*fine)->max_flow, 2);
  EXPECT_EQ((*fine)->total_cost, -3);
}

}  // namespace
}  // namespace velmora::algorithms
