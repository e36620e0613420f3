/*
 * Checks how the Executor turns a stream of chunks into rows, column types and column names. A
 * scripted operator hands out prepared chunks or errors, and the executor pulls them until the
 * stream ends. The helpers then render the result as text for comparison. The cases cover
 * selection order, how open (Any) types get fixed by data, null cells of each storage kind, and an
 * operator error ending the run.
 */
#include "velmora/query/executor.h"

#include <gtest/gtest.h>

#include <deque>

namespace velmora::query {
namespace {

using common::LogicalType;
using common::Value;
using execution::ChunkResult;
using execution::DataChunk;
using execution::OperatorError;
using execution::ValueVector;
using Kind = LogicalType::Kind;

// Hands out a fixed list of chunks (or errors), then the end of the stream.
class ScriptedOperator final : public execution::Operator {
 public:
  explicit ScriptedOperator(std::deque<ChunkResult> script) : script_(std::move(script)) {}
  // Every call is counted, including the one that returns end of stream, so a test can tell
  // exactly how far the executor pulled.
  ChunkResult next_chunk() override {
    ++pulls;
    if (script_.empty()) return execution::end_of_stream();
    ChunkResult r = std::move(script_.front());
    script_.pop_front();
    return r;
  }
  void reset() override {}
  std::string_view name() const noexcept override { return "Scripted"; }
  const std::vector<LogicalType>& output_types() const noexcept override { return types_; }
  // Read by the error test to show that pulling stopped at the error.
  int pulls = 0;

 private:
  std::deque<ChunkResult> script_;
  // Never filled, so output_types() always returns an empty list; the result types can only come
  // from the declared types or the chunks.
  std::vector<LogicalType> types_;
};

// The values are always Int64, but the vector's type can be something else (Node, Edge), which
// lets the type cases show that the column type is taken from the vector rather than from its
// values.
ValueVector ints(std::vector<int64_t> values, LogicalType type = Kind::Int64) {
  auto v = ValueVector::with_capacity(std::move(type), values.size());
  for (int64_t x : values) v.push_value(Value::int64(x));
  return v;
}

// Capacity equals count. When a selection is given, it lists which rows are read and in what
// order, and it may repeat or skip rows.
DataChunk chunk(std::vector<ValueVector> columns, size_t count,
                std::optional<std::vector<uint16_t>> selection = std::nullopt) {
  DataChunk c;
  c.columns = std::move(columns);
  c.count = count;
  c.capacity = count;
  c.selection = std::move(selection);
  return c;
}

// Each row renders as its cells in parentheses, separated by spaces, with rows joined directly; a
// row with no cells renders as "()".
std::string text(const QueryResult& r) {
  std::string out;
  for (const auto& row : r.rows) {
    out += "(";
    for (size_t i = 0; i < row.size(); ++i) out += (i ? " " : "") + row[i].debug_string();
    out += ")";
  }
  return out;
}

std::string types(const QueryResult& r) {
  std::string out;
  for (const auto& t : r.column_types) out += (out.empty() ? "" : ",") + t.debug_string();
  return out;
}

TEST(ExecutorTest, RowsSelectionsAndTypes) {
  // Rows 3 and 7 of a ten-row chunk, in selection order; ids read back as Int64
  // while the column keeps its Node type.
  std::deque<ChunkResult> script;
  auto ids = ValueVector::with_capacity(Kind::Node, 10);
  for (uint64_t i = 0; i < 10; ++i) ids.push_node_id(common::NodeId(i));
  std::vector<ValueVector> cols;
  cols.push_back(std::move(ids));
  cols.push_back(ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The selection {7, 3} yields row 7 before row 3.
  script.push_back(chunk(std::move(cols), 10, std::vector<uint16_t>{7, 3}));
  ScriptedOperator op(std::move(script));
  // Both declared types are Any, so the result takes Node and Int64 from the chunk's vectors.
  auto r = Executor({"n", "x"}, {LogicalType::any(), LogicalType::any()}).execute(op);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(text(*r), "(Int64(7) Int64(7))(Int64(3) Int64(3))");
  EXPECT_EQ(types(*r), "Node,Int64");
  EXPECT_EQ(r->columns, (std::vector<std::string>{"n", "x"}));
}

TEST(ExecutorTest, OpenTypesAreFixedByTheFirstChunkWithColumns) {
  struct Case {
    const char* name;
    std::vector<LogicalType> declared;
    std::function<std::deque<ChunkResult>()> script;
    std::string rows;
    std::string types;
  };
  std::vector<Case> cases = {
      {"exhausted at once", {Kind::Any, Kind::Any}, [] { return std::deque<ChunkResult>{}; }, "", "Any,Any"},
      {"no names, no types", {}, [] { return std::deque<ChunkResult>{}; }, "", ""},
      {"empty selection fixes the types",
       {Kind::Any},
       [] {
         std::deque<ChunkResult> s;
         std::vector<ValueVector> c;
         c.push_back(ints({1, 2}));
         // An empty selection adds no rows but still fixes the type as Int64; the later Node
         // vector does not change it.
         s.push_back(chunk(std::move(c), 2, std::vector<uint16_t>{}));
         std::vector<ValueVector> d;
         d.push_back(ints({5}, Kind::Node));
         s.push_back(chunk(std::move(d), 1));
         return s;
       },
       "(Int64(5))", "Int64"},
      {"a chunk without columns adds empty rows and leaves the types open",
       {Kind::Any},
       [] {
         std::deque<ChunkResult> s;
         // No columns but a count of 3: three empty rows, and the type stays Any until the Edge
         // vector arrives.
         s.push_back(chunk({}, 3));
         std::vector<ValueVector> c;
         c.push_back(ints({4}, Kind::Edge));
         s.push_back(chunk(std::move(c), 1));
         return s;
       },
       "()()()(Int64(4))", "Edge"},
      {"declared types stay",
       {Kind::Node, Kind::Any},
       [] {
         std::deque<ChunkResult> s;
         std::vector<ValueVector> c;
         c.push_back(ints({1}));
         c.push_back(ints({2}));
         s.push_back(chunk(std::move(c), 1));
         return s;
       },
       "(Int64(1) Int64(2))", "Node,Any"},
      {"more vectors than names; a short vector gives Null",
       {Kind::Any},
       [] {
         std::deque<ChunkResult> s;
         std::vector<ValueVector> c;
         c.push_back(ints({1, 2}));
         // One more vector than there are names, and only one value for two rows, so the second
         // row gets Null in that column while the names stay at one.
         c.push_back(ints({3}));
         s.push_back(chunk(std::move(c), 2));
         return s;
       },
       "(Int64(1) Int64(3))(Int64(2) Null)", "Int64,Int64"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOperator op(c.script());
    auto r = Executor({"a"}, c.declared).execute(op);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(text(*r), c.rows);
    EXPECT_EQ(types(*r), c.types);
    EXPECT_EQ(r->columns.size(), 1u);
  }
}

TEST(ExecutorTest, NullCellsAndEveryStorageKind) {
  std::deque<ChunkResult> script;
  std::vector<ValueVector> cols;
  for (Kind k : {Kind::Bool, Kind::Int64, Kind::Float64, Kind::String, Kind::Any}) {
    cols.push_back(ValueVector::with_capacity(k, 2));
  }
  cols[0].push_value(Value::boolean(true));
  cols[1].push_value(Value::int64(-3));
  cols[2].push_value(Value::float64(1.5));
  cols[3].push_value(Value::string("a"));
  cols[4].push_value(Value::list({Value::int64(1)}));
  // Each vector already holds one value, so this null fills the second row in every column.
  for (auto& c : cols) c.push_null();
  script.push_back(chunk(std::move(cols), 2));
  ScriptedOperator op(std::move(script));
  // No names and no declared types: every column type comes from the chunk.
  auto r = Executor({}, {}).execute(op);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(text(*r),
            "(Bool(true) Int64(-3) Float64(1.5) String(\"a\") List([Int64(1)]))(Null Null Null Null Null)");
}

TEST(ExecutorTest, OperatorErrorsEndTheRunWithoutRows) {
  struct Case {
    OperatorError error;
    std::string text;
  };
  std::vector<Case> cases = {
      {OperatorError::column_not_found("node column 2"), "Invalid value: Column not found: node column 2"},
      {OperatorError::type_mismatch("Int64 (node ID)", "String(\"x\")"),
       "Type mismatch: expected Int64 (node ID), found String(\"x\")"},
      {OperatorError::execution("boom"), "Internal error: boom"},
  };
  for (auto& c : cases) {
    std::deque<ChunkResult> script;
    for (int i = 0; i < 2; ++i) {
      std::vector<ValueVector> cols;
      cols.push_back(ints({i}));
      script.push_back(chunk(std::move(cols), 1));
    }
    script.push_back(c.error);
    // Placed after the error; with three pulls expected, this chunk is never read.
    script.push_back(chunk({}, 1));
    ScriptedOperator op(std::move(script));
    auto r = Executor({"a"}, {Kind::Any}).execute(op);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.text);
    // Two chunks plus the error make three pulls.
    EXPECT_EQ(op.pulls, 3);
  }
}

}  // namespace
}  // namespace velmora::query
