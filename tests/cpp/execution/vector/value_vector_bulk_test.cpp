#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {
namespace {

using common::EdgeId;
using common::LogicalType;
using common::NodeId;
using common::Value;
using K = LogicalType::Kind;

struct Pair {
  NodeId node;
  EdgeId edge;
};

// Every observable part of a vector: kind, length, validity and each cell.
void expect_same(const ValueVector& got, const ValueVector& want, const std::string& what) {
  ASSERT_EQ(got.kind(), want.kind()) << what;
  ASSERT_EQ(got.len(), want.len()) << what;
  EXPECT_EQ(got.validity(), want.validity()) << what;
  for (size_t r = 0; r <= want.len(); ++r) {
    auto g = got.get_value(r), w = want.get_value(r);
    ASSERT_EQ(g.has_value(), w.has_value()) << what << " row " << r;
    if (w) {
      EXPECT_EQ(g->debug_string(), w->debug_string()) << what << " row " << r;
    }
    EXPECT_EQ(got.get_node_id(r), want.get_node_id(r)) << what << " row " << r;
    EXPECT_EQ(got.get_edge_id(r), want.get_edge_id(r)) << what << " row " << r;
  }
}

// Bulk appends of node and edge ids (plain and projected) leave a vector
// exactly as the one-by-one typed appends do: into matching storage, into
// other storage kinds (which box the ids), after earlier nulls, and empty.
TEST(ValueVectorBulk, AppendIdsMatchesPushOneByOne) {
  std::mt19937_64 rng(5);
  for (K type : {K::Node, K::Edge, K::Int64, K::Any, K::String}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Pair> items(rng() % 40);
      for (auto& p : items) p = {NodeId(rng() % 1000), EdgeId(rng() % 1000)};
      std::vector<NodeId> nodes;
      std::vector<EdgeId> edges;
      for (const auto& p : items) nodes.push_back(p.node), edges.push_back(p.edge);

      auto start = [&] {
        auto v = ValueVector::with_capacity(LogicalType(type), 4);
        std::mt19937_64 prefix_rng(round);
        for (size_t i = prefix_rng() % 4; i > 0; --i) {
          if (prefix_rng() % 2) v.push_null();
          else v.push_value(Value::int64(7));
        }
        return v;
      };
      const std::string what = LogicalType(type).debug_string() + " round " + std::to_string(round);

      ValueVector node_ref = start(), edge_ref = start();
      for (const auto& p : items) node_ref.push_node_id(p.node), edge_ref.push_edge_id(p.edge);

      ValueVector bulk_nodes = start(), bulk_edges = start();
      bulk_nodes.append_node_ids(nodes);
      bulk_edges.append_edge_ids(edges);
      expect_same(bulk_nodes, node_ref, what + " node ids");
      expect_same(bulk_edges, edge_ref, what + " edge ids");

      ValueVector proj_nodes = start(), proj_edges = start();
      proj_nodes.append_node_ids(std::span<const Pair>(items), &Pair::node);
      proj_edges.append_edge_ids(std::span<const Pair>(items), &Pair::edge);
      expect_same(proj_nodes, node_ref, what + " projected node ids");
      expect_same(proj_edges, edge_ref, what + " projected edge ids");
    }
  }
}

// Gathering rows of a source without nulls (the plain-copy case) gives what
// get_value then push_value gives, also with a row beyond the source's data
// and into a destination that already holds nulls.
TEST(ValueVectorBulk, AppendRowsWithoutNullsMatchesGetPush) {
  std::mt19937_64 rng(9);
  for (K type : {K::Bool, K::Int64, K::Float64, K::String, K::Node, K::Edge}) {
    auto src = ValueVector::with_capacity(LogicalType(type), 16);
    for (int i = 0; i < 16; ++i) src.push_value(Value::int64(static_cast<int64_t>(rng() % 100)));
    for (bool absent_row : {false, true}) {
      std::vector<uint32_t> rows;
      for (int i = 0; i < 30; ++i) rows.push_back(static_cast<uint32_t>(rng() % 16));
      if (absent_row) rows.push_back(40);
      const std::string what = LogicalType(type).debug_string() + (absent_row ? " with absent row" : "");
      auto fast = ValueVector::with_capacity(LogicalType(type), 4);
      fast.push_null();
      ValueVector slow = fast;
      fast.append_rows(src, rows);
      for (uint32_t r : rows) slow.push_value(src.get_value(r).value_or(Value()));
      expect_same(fast, slow, what);
    }
  }
}

// A null row of identifier storage holds zero, however it came in: pushed,
// or gathered from a null or absent source row. (Identifier storage grows
// without zero-filling, so the zero must be written.)
TEST(ValueVectorBulk, NullIdRowsHoldZero) {
  for (K type : {K::Node, K::Edge}) {
    auto src = ValueVector::with_capacity(LogicalType(type), 4);
    src.push_value(Value::int64(5));
    src.push_null();
    auto v = ValueVector::with_capacity(LogicalType(type), 64);
    v.push_null();
    const std::vector<uint32_t> rows = {0, 1, 9};  // valid, null, absent
    v.append_rows(src, rows);
    const std::vector<uint64_t> want = {0, 5, 0, 0};
    std::vector<uint64_t> got;
    if (type == K::Node) {
      for (NodeId id : v.values<NodeId>()) got.push_back(id.value);
    } else {
      for (EdgeId id : v.values<EdgeId>()) got.push_back(id.value);
    }
    EXPECT_EQ(got, want) << LogicalType(type).debug_string();
    EXPECT_TRUE(v.is_null(0) && !v.is_null(1) && v.is_null(2) && v.is_null(3));
  }
}

}  // namespace
}  // namespace velmora::execution
