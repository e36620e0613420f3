// Counting a hop per input row against expanding it: the counts must be the
// numbers of rows ExpandOperator makes for each row.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "execution/support/operator_test_support.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/expand/expand_count_operator.h"
#include "velmora/execution/operator/expand/expand_operator.h"

namespace velmora::execution {
namespace {

using common::EdgeDirection;
using common::EpochId;
using common::LogicalType;
using common::NodeId;
using common::TxId;
using common::Value;
using testing::drain;
using testing::make_chunk;
using testing::ReplayOperator;

class ExpandCount : public ::testing::Test {
 protected:
  NodeId node(std::initializer_list<std::string_view> labels = {}, EpochId at = EpochId(0),
              TxId tx = common::kSystemTx) {
    return store->create_node_versioned(labels, at, tx);
  }
  void edge(NodeId a, NodeId b, std::string_view type, EpochId at = EpochId(0), TxId tx = common::kSystemTx) {
    store->create_edge_versioned(a, b, type, at, tx);
  }
  // A child of one chunk: column 0 a marker, column 1 the cells given.
  OperatorPtr source(const std::vector<Value>& cells, std::optional<std::vector<uint16_t>> sel = {},
                     LogicalType::Kind kind = LogicalType::Kind::Node) {
    std::vector<std::vector<Value>> rows;
    for (size_t i = 0; i < cells.size(); ++i) rows.push_back({Value::string("r" + std::to_string(i)), cells[i]});
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk({LogicalType::Kind::String, kind}, rows, std::move(sel)));
    return std::make_unique<ReplayOperator>(std::move(chunks));
  }
  static Value id(NodeId n) { return Value::int64(static_cast<int64_t>(n.value)); }
  // The marker of a dumped row: r0 of String("r0")|...
  static std::string marker(const std::string& row) { return row.substr(8, row.find('"', 8) - 8); }

  // Per marker, the number of rows a row-by-row expansion makes, and the
  // count the counting operator reports (markers it leaves out are absent).
  std::map<std::string, int64_t> expanded(const std::vector<Value>& cells, EdgeDirection dir,
                                          std::optional<std::string> type, EpochId epoch, TxId tx,
                                          std::optional<std::vector<uint16_t>> sel = {}) {
    ExpandOperator op(source(cells, sel), store, 1, dir, std::move(type), tx, epoch);
    std::map<std::string, int64_t> out;
    for (const auto& row : drain(op).rows) ++out[marker(row)];
    return out;
  }
  std::map<std::string, int64_t> counted(const std::vector<Value>& cells, EdgeDirection dir,
                                         std::optional<std::string> type, std::vector<std::string> labels,
                                         EpochId epoch, TxId tx, bool keep_empty = false,
                                         std::optional<std::vector<uint16_t>> sel = {}) {
    ExpandCountOperator op(source(cells, sel), store, {{1, dir, std::move(type), std::move(labels), {}, {}}}, tx, epoch,
                           keep_empty);
    auto d = drain(op);
    EXPECT_FALSE(d.error) << *d.error;
    std::map<std::string, int64_t> out;
    for (const auto& row : d.rows) {
      out[marker(row)] = std::stoll(row.substr(row.rfind("Int64(") + 6));
    }
    return out;
  }

  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
};

TEST_F(ExpandCount, AgreesWithTheExpansionUnderEveryView) {
  const TxId tx(7);
  auto a = node(), b = node(), c = node(), late = node({}, EpochId(3)), mine = node({}, EpochId(1), tx);
  edge(a, b, "R");
  edge(a, b, "R");  // parallel
  edge(a, a, "R");  // self-loop: twice when both directions are walked
  edge(b, a, "R");
  edge(a, c, "S");
  edge(a, late, "R");            // its other end appears at epoch 3
  edge(c, a, "R", EpochId(2));   // appears at epoch 2
  edge(a, mine, "R", EpochId(1), tx);  // only tx sees it
  edge(b, c, "R");
  store->delete_node_at_epoch(c, EpochId(4));  // edges to c vanish at 4

  const std::vector<Value> cells = {id(a), id(b), id(c), id(a), Value::null()};
  for (EpochId epoch : {EpochId(0), EpochId(2), EpochId(3), EpochId(4)}) {
    for (TxId reader : {common::kSystemTx, tx}) {
      for (EdgeDirection dir : {EdgeDirection::Outgoing, EdgeDirection::Incoming, EdgeDirection::Both}) {
        for (std::optional<std::string> type : {std::optional<std::string>(), std::optional<std::string>("R"),
                                                std::optional<std::string>("never")}) {
          SCOPED_TRACE("epoch " + std::to_string(epoch.value) + " tx " + std::to_string(reader.value) + " dir " +
                       std::to_string(static_cast<int>(dir)) + " type " + type.value_or("-"));
          // The null cell makes no row in either.
          auto want = expanded({cells.begin(), cells.end() - 1}, dir, type, epoch, reader);
          EXPECT_EQ(counted(cells, dir, type, {}, epoch, reader), want);
          // Through a selection: rows 3 and 1, in that order.
          auto sel_want = expanded(cells, dir, type, epoch, reader, std::vector<uint16_t>{3, 1});
          EXPECT_EQ(counted(cells, dir, type, {}, epoch, reader, false, std::vector<uint16_t>{3, 1}), sel_want);
        }
      }
    }
  }
}

TEST_F(ExpandCount, LabelsOfTheReachedNode) {
  auto a = node(), p = node({"P"}), pq = node({"P", "Q"}), q = node({"Q"});
  for (NodeId to : {p, pq, q, pq}) edge(a, to, "R");
  store->create_node_versioned({"Unused"}, EpochId(0), common::kSystemTx);
  struct Case {
    std::vector<std::string> labels;
    std::map<std::string, int64_t> want;
  };
  const std::vector<Case> cases = {
      {{}, {{"r0", 4}}},
      {{"P"}, {{"r0", 3}}},
      {{"Q", "P"}, {{"r0", 2}}},
      {{"Unused"}, {}},    // a label nobody carries
      {{"Missing"}, {}},   // a label never made
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counted({id(a)}, EdgeDirection::Outgoing, "R", c.labels, EpochId(0), common::kSystemTx), c.want)
        << c.labels.size();
  }
  // A label removed from a node no longer counts it.
  store->remove_label(pq, "P");
  EXPECT_EQ(counted({id(a)}, EdgeDirection::Outgoing, "R", {"P"}, EpochId(0), common::kSystemTx),
            (std::map<std::string, int64_t>{{"r0", 1}}));
}

TEST_F(ExpandCount, KeepingEmptyRowsCountsOnlyFromVisibleNodes) {
  auto a = node(), b = node(), gone = node();
  edge(a, b, "R");
  edge(gone, b, "R");
  store->delete_node_at_epoch(gone, EpochId(1));  // its edge stays
  const std::vector<Value> cells = {id(a), id(b), id(gone), Value::null()};
  EXPECT_EQ(counted(cells, EdgeDirection::Outgoing, "R", {}, EpochId(1), common::kSystemTx, true),
            (std::map<std::string, int64_t>{{"r0", 1}, {"r1", 0}, {"r2", 0}, {"r3", 0}}));
  // Without keeping them, the deleted node's edge counts as an expansion finds it.
  EXPECT_EQ(counted(cells, EdgeDirection::Outgoing, "R", {}, EpochId(1), common::kSystemTx),
            (std::map<std::string, int64_t>{{"r0", 1}, {"r2", 1}}));
}

TEST_F(ExpandCount, HopsFromSeveralColumnsMultiply) {
  auto a = node({"P"}), b = node(), c = node({"P"});
  edge(a, b, "R");
  edge(a, c, "R");
  edge(c, a, "R");
  edge(b, b, "S");
  edge(b, a, "S");
  // Column 1 the first hop's source, column 2 the second's.
  std::vector<std::vector<Value>> rows = {{Value::string("r0"), id(a), id(b)},  // 2 x 3
                                          {Value::string("r1"), id(a), id(c)},  // c has no S edge: left out
                                          {Value::string("r2"), id(c), Value::null()},  // no node: left out
                                          {Value::string("r3"), id(b), id(b)}};  // b has no R edge out: left out
  std::vector<std::optional<DataChunk>> chunks;
  chunks.push_back(make_chunk({LogicalType::Kind::String, LogicalType::Kind::Node, LogicalType::Kind::Node}, rows));
  ExpandCountOperator op(std::make_unique<ReplayOperator>(std::move(chunks)), store,
                         {{1, EdgeDirection::Outgoing, "R", {}, {}, {}}, {2, EdgeDirection::Both, "S", {}, {}, {}}}, std::nullopt,
                         EpochId(0), false);
  auto d = drain(op);
  ASSERT_FALSE(d.error) << *d.error;
  // b's self-loop counts twice when both directions are walked, and b->a once.
  EXPECT_EQ(d.rows, (std::vector<std::string>{"String(\"r0\")|" + id(a).debug_string() + "|" + id(b).debug_string() +
                                             "|Int64(6)"}));
}

TEST_F(ExpandCount, SourceCellsThatHoldNoNode) {
  auto a = node();
  edge(a, a, "R");
  for (bool keep_empty : {false, true}) {
    ExpandCountOperator ints(source({Value::int64(0)}, {}, LogicalType::Kind::Int64), store,
                             {{1, EdgeDirection::Outgoing, std::nullopt, {}, {}, {}}}, std::nullopt, EpochId(0), keep_empty);
    EXPECT_EQ(drain(ints).error.value_or(""), "Internal error: Expected node ID in source column") << keep_empty;
  }
  ExpandCountOperator beyond(source({id(a)}), store, {{5, EdgeDirection::Outgoing, std::nullopt, {}, {}, {}}},
                             std::nullopt, EpochId(0), false);
  EXPECT_NE(drain(beyond).error.value_or("").find("Column 5 not found"), std::string::npos);
}

TEST_F(ExpandCount, ChunksTooLargeToSelectFromAndAFreshStartAfterReset) {
  auto a = node(), b = node();
  edge(a, b, "R");
  edge(a, a, "R");
  // More rows than a selection can name: the kept rows are copied out.
  constexpr size_t kRows = 70'000;
  std::vector<std::vector<Value>> rows;
  for (size_t i = 0; i < kRows; ++i) rows.push_back({Value::int64(static_cast<int64_t>(i)), id(i % 3 ? b : a)});
  std::vector<std::optional<DataChunk>> chunks;
  chunks.push_back(make_chunk({LogicalType::Kind::Int64, LogicalType::Kind::Node}, rows));
  ExpandCountOperator op(std::make_unique<ReplayOperator>(std::move(chunks)), store,
                         {{1, EdgeDirection::Outgoing, "R", {}, {}, {}}}, std::nullopt, EpochId(0), false);
  for (int pass = 0; pass < 2; ++pass) {
    auto d = drain(op);
    ASSERT_FALSE(d.error) << *d.error;
    ASSERT_EQ(d.rows.size(), (kRows + 2) / 3);
    EXPECT_EQ(d.rows[1], "Int64(3)|" + id(a).debug_string() + "|Int64(2)");
    op.reset();
  }
}

}  // namespace
}  // namespace velmora::execution
