/*
 * Tests ExpandOperator, which turns each input row holding a node id into one output row per
 * matching edge of that node: the input columns, then the edge id, then the id of the node at the
 * edge's other end. Each test feeds it a ReplayOperator of prepared chunks or a ScanOperator,
 * drains it, and compares the dumped rows, the output chunk sizes or the error text. The cases
 * cover type filters, directions, self-loops, selections, null and missing source cells, required
 * target labels, output chunking with reset, child errors, and the read view stamped on id
 * columns.
 */
#include <gtest/gtest.h>

#include <memory>

#include "execution/support/operator_test_support.h"
#include "velmora/execution/operator/expand/expand_operator.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {
namespace {

using common::NodeId;
using common::EdgeId;
using common::EpochId;
using common::LogicalType;
using common::TxId;
using common::Value;
using testing::drain;
using testing::make_chunk;
using testing::ReplayOperator;
constexpr auto Out = common::EdgeDirection::Outgoing;
constexpr auto Both = common::EdgeDirection::Both;

class Expand : public ::testing::Test {
 protected:
  // Nodes and edges are made at epoch 0 by the system transaction, so an expansion viewing epoch 0
  // sees them unless a later delete hides them.
  NodeId node() { return store->create_node_versioned({}, EpochId(0), common::kSystemTx); }
  EdgeId edge(NodeId a, NodeId b, std::string_view type) {
    return store->create_edge_versioned(a, b, type, EpochId(0), common::kSystemTx);
  }
  // A child chunk: column 0 a marker text, column 1 the node ids.
  OperatorPtr source(std::vector<NodeId> ids, std::optional<std::vector<uint16_t>> sel = {}) {
    std::vector<std::vector<Value>> rows;
    for (size_t i = 0; i < ids.size(); ++i)
      rows.push_back({Value::string("r" + std::to_string(i)), Value::int64(static_cast<int64_t>(ids[i].value))});
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk({LogicalType::Kind::String, LogicalType::Kind::Node}, rows, std::move(sel)));
    return std::make_unique<ReplayOperator>(std::move(chunks));
  }
  // No transaction is passed. Passing std::nullopt as the epoch turns the visibility test off, as
  // the no_epoch case shows.
  ExpandOperator expand(OperatorPtr child, common::EdgeDirection dir, std::optional<std::string> type = {},
                        std::optional<EpochId> epoch = EpochId(0), size_t column = 1) {
    return ExpandOperator(std::move(child), store, column, dir, std::move(type), std::nullopt, epoch);
  }
  // Matches how the dump prints an Int64 cell, so whole expected rows can be built as strings.
  static std::string id(uint64_t v) { return "Int64(" + std::to_string(v) + ")"; }

  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
};

TEST_F(Expand, TypeFilterDirectionsAndRowLayout) {
  auto a = node(), b = node(), c = node();
  std::vector<EdgeId> knows;
  for (int i = 0; i < 3; ++i) knows.push_back(edge(a, b, "KNOWS"));
  edge(a, c, "LIKES");
  edge(a, c, "LIKES");
  auto in = edge(c, a, "KNOWS");

  auto typed = expand(source({a}), Out, "KNOWS");
  auto d = drain(typed);
  ASSERT_EQ(d.rows.size(), 3u);
  // The layout is marker, source id, edge id, reached id, and the first KNOWS edge made comes
  // first.
  EXPECT_EQ(d.rows[0], "String(\"r0\")|" + id(a.value) + "|" + id(knows[0].value) + "|" + id(b.value));
  auto all = expand(source({a}), Out);
  // 3 KNOWS plus 2 LIKES; the incoming c->a edge is not walked Outgoing.
  EXPECT_EQ(drain(all).rows.size(), 5u);
  auto both = expand(source({a}), Both, "KNOWS");
  d = drain(both);
  // 3 outgoing KNOWS plus the incoming c->a; the incoming one comes last, and its reached node is
  // c, the end other than a.
  ASSERT_EQ(d.rows.size(), 4u);
  EXPECT_EQ(d.rows[3], "String(\"r0\")|" + id(a.value) + "|" + id(in.value) + "|" + id(c.value));
  auto unknown = expand(source({a}), Both, "NEVER");
  EXPECT_TRUE(drain(unknown).rows.empty());
  EXPECT_EQ(typed.name(), "Expand");
}

TEST_F(Expand, SelfLoopTwiceWithBothAndHiddenEnds) {
  auto a = node(), b = node();
  edge(a, a, "SELF");
  edge(a, b, "TO");
  auto loops = expand(source({a}), Both, "SELF");
  // Walking Both finds the loop once as outgoing and once as incoming.
  EXPECT_EQ(drain(loops).rows.size(), 2u);
  store->delete_node_at_epoch(b, EpochId(0));
  auto hidden = expand(source({a}), Out, "TO");
  // The edge still exists, but its deleted end hides it at epoch 0.
  EXPECT_TRUE(drain(hidden).rows.empty());
  auto no_epoch = expand(source({a}), Out, "TO", std::nullopt);  // no visibility test
  EXPECT_EQ(drain(no_epoch).rows.size(), 1u);
}

TEST_F(Expand, SelectionAndEmptyRows) {
  auto a = node(), b = node(), lonely = node();
  edge(a, b, "T");
  // The selection skips r0 (b, which only has an incoming edge); lonely, r1, has no edges, so only
  // r2 yields a row.
  auto e = expand(source({b, lonely, a}, std::vector<uint16_t>{1, 2}), Out);
  auto d = drain(e);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_TRUE(d.rows[0].starts_with("String(\"r2\")"));
}

TEST_F(Expand, ChunksOfManyEdgesFromOneNode) {
  auto a = node(), b = node();
  for (int i = 0; i < 3000; ++i) edge(a, b, "T");
  auto e = expand(source({a}), Out, "T");
  auto d = drain(e);
  EXPECT_FALSE(d.error);
  // 3000 rows split into a full 2048-row chunk and the 952 left over.
  EXPECT_EQ(d.sizes, (std::vector<size_t>{2048, 952}));
  // Once drained, next() keeps succeeding with no chunk rather than failing.
  auto again = e.next();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
  e.reset();
  EXPECT_EQ(drain(e).sizes, (std::vector<size_t>{2048, 952}));
}

TEST_F(Expand, SourceCellErrors) {
  auto a = node();
  std::vector<std::optional<DataChunk>> chunks;
  chunks.push_back(make_chunk({LogicalType::Kind::Int64}, {{Value::int64(static_cast<int64_t>(a.value))}}));
  // Column 0 is typed Int64, not Node, so the expansion refuses it although it holds a real id.
  ExpandOperator ints(std::make_unique<ReplayOperator>(std::move(chunks)), store, 0, Out, {}, {}, EpochId(0));
  EXPECT_EQ(drain(ints).error, "Internal error: Expected node ID in source column");
  auto far = expand(source({a}), Out, {}, EpochId(0), 5);
  EXPECT_EQ(drain(far).error, "Invalid value: Column not found: Column 5 not found");
}

// A null node (what an optional match leaves when it finds nothing) has no
// edges: its row gives no output, wherever it falls among the walked runs and
// the output chunks, and the rows around it keep their own edges.
TEST_F(Expand, NullSourceRowsMatchNothing) {
  std::vector<std::vector<Value>> rows;
  std::vector<std::string> want;
  // Every row with i % 3 == 1 is null, and so are rows 60 to 69, a run of ten. Every other row
  // gets a fresh node with i % 4 edges, so some non-null rows also make nothing: i = 4 gets 0
  // edges, while i = 5 gets 1.
  for (int i = 0; i < 200; ++i) {
    const std::string marker = "String(\"r" + std::to_string(i) + "\")";
    if (i % 3 == 1 || (i >= 60 && i < 70)) {
      rows.push_back({Value::string("r" + std::to_string(i)), Value()});
      continue;
    }
    auto n = node();
    rows.push_back({Value::string("r" + std::to_string(i)), Value::int64(static_cast<int64_t>(n.value))});
    for (int k = 0; k < i % 4; ++k) {
      auto other = node();
      auto e = edge(n, other, "T");
      want.push_back(marker + "|" + id(n.value) + "|" + id(e.value) + "|" + id(other.value));
    }
  }
  // Chunks of 3 rows force output boundaries to fall among the null rows; 2048 holds every output
  // row in one chunk.
  for (size_t chunk_size : {size_t{3}, size_t{2048}}) {
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk({LogicalType::Kind::String, LogicalType::Kind::Node}, rows));
    ExpandOperator e(std::make_unique<ReplayOperator>(std::move(chunks)), store, 1, Out, {}, {}, EpochId(0),
                     chunk_size);
    auto d = drain(e);
    EXPECT_FALSE(d.error) << *d.error;
    EXPECT_EQ(d.rows, want) << "chunk size " << chunk_size;
  }
  // Only nulls: no rows, no error.
  std::vector<std::optional<DataChunk>> chunks;
  chunks.push_back(make_chunk({LogicalType::Kind::Node}, {{Value()}, {Value()}}));
  ExpandOperator nulls(std::make_unique<ReplayOperator>(std::move(chunks)), store, 0, Out, {}, {}, EpochId(0));
  auto d = drain(nulls);
  EXPECT_FALSE(d.error);
  EXPECT_TRUE(d.rows.empty());
}

// Required labels of the node reached: every one of them, as the store has
// them; a label the store never saw matches no node.
TEST_F(Expand, RequiredTargetLabels) {
  auto a = node();
  // Makes a node with the given labels, links a to it with a T edge, and returns its raw id;
  // edges, and so reached rows, follow this order.
  auto labelled = [&](std::initializer_list<std::string_view> labels) {
    auto n = store->create_node_versioned(labels, EpochId(0), common::kSystemTx);
    edge(a, n, "T");
    return n.value;
  };
  const uint64_t only_a = labelled({"A"}), a_and_b = labelled({"A", "B"});
  labelled({});
  labelled({"B"});
  const struct {
    std::vector<std::string> labels;
    std::vector<uint64_t> reached;
  } rows[] = {
      {{"A"}, {only_a, a_and_b}}, {{"B", "A"}, {a_and_b}}, {{"A", "A"}, {only_a, a_and_b}},
      {{"Never"}, {}},           {{"A", "Never"}, {}},
  };
  for (const auto& row : rows) {
    auto e = expand(source({a}), Out);
    e.require_target_labels(row.labels);
    std::vector<std::string> want;
    for (uint64_t n : row.reached) want.push_back(id(n));
    std::vector<std::string> got;
    // The last field of each row is the reached node's id.
    for (const auto& r : drain(e).rows) got.push_back(r.substr(r.rfind('|') + 1));
    EXPECT_EQ(got, want) << row.labels.size() << " labels, first " << row.labels.front();
  }
}

TEST_F(Expand, ChildErrorDropsThePartialChunk) {
  auto a = node(), b = node();
  edge(a, b, "T");
  std::vector<std::optional<DataChunk>> chunks;
  chunks.push_back(make_chunk({LogicalType::Kind::Node}, {{Value::int64(static_cast<int64_t>(a.value))}}));
  // The second pull from the child fails. The row a's edge would add is not returned; the first
  // next() gives the error instead.
  chunks.push_back(std::nullopt);
  ExpandOperator e(std::make_unique<ReplayOperator>(std::move(chunks)), store, 0, Out, {}, {}, EpochId(0));
  auto r = e.next();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Internal error: replay error");
}

TEST_F(Expand, ScanThenExpandAcrossChunks) {
  std::vector<NodeId> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(node());
  for (int i = 0; i + 1 < 3000; ++i) edge(ids[i], ids[i + 1], "NEXT");
  // The scan at epoch 0 fills column 0 with all 3000 nodes; the chain of NEXT edges gives 2999
  // rows, spread over chunks of at most 2048.
  ExpandOperator e(std::make_unique<ScanOperator>(store, std::nullopt, EpochId(0), std::nullopt), store, 0, Out,
                   std::string("NEXT"), std::nullopt, EpochId(0));
  auto d = drain(e);
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.rows.size(), 2999u);
  for (size_t s : d.sizes) EXPECT_LE(s, 2048u);
}

// At a view, every id column of the output is marked visible to it: the
// edge and the node found, and the input's ids when the input was marked.
// Without a view nothing is marked.
TEST_F(Expand, MarksItsIdColumnsVisibleToItsView) {
  auto a = node(), b = node();
  edge(a, b, "T");
  const ReadView view{EpochId(2), TxId(6)};
  auto marks = [&](std::optional<EpochId> epoch) {
    // The scan and the expansion read at the same epoch and transaction, so the scanned column
    // carries the same view.
    ExpandOperator e(std::make_unique<ScanOperator>(store, std::nullopt, epoch, TxId(6)), store, 0, Out, {},
                     TxId(6), epoch);
    auto r = e.next();
    std::vector<std::optional<ReadView>> out;
    if (r.ok() && r->has_value())
      for (const auto& c : (*r)->columns) out.push_back(c.visible_to());
    return out;
  };
  // Three columns: the scanned node, the edge and the reached node, each marked with epoch 2 and
  // tx 6.
  EXPECT_EQ(marks(EpochId(2)), (std::vector<std::optional<ReadView>>{view, view, view}));
  EXPECT_EQ(marks(std::nullopt), (std::vector<std::optional<ReadView>>{std::nullopt, std::nullopt, std::nullopt}));
  auto unmarked = expand(source({a}), Out);
  auto r = unmarked.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_FALSE((*r)->columns[1].visible_to().has_value());  // the input's ids were never tested
}

}  // namespace
}  // namespace velmora::execution
