/*
 * Tests the column storage (ValueVector), chunks of columns with an optional selection
 * (DataChunk), and the error and result types that operators return. The ValueVector tests push
 * values through typed appends and push_value and read them back with get_value, which returns
 * nothing at or past len. They fix how a value the storage cannot hold turns the column generic,
 * how the validity list is built lazily, and when a visibility mark survives appends and row
 * copies. The DataChunk tests check construction, how rows follow the selection, and
 * check_columns; the last two tests fix each OperatorError text and the three states of a
 * ChunkResult.
 */
#include <gtest/gtest.h>

#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "velmora/execution/vector/data_chunk.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::Value;
using K = LogicalType::Kind;

// Prints "none" when get_value returned nothing, so a missing read and a stored Null ("Null") can
// be told apart in the expectations.
std::string show(const std::optional<Value>& v) { return v ? v->debug_string() : "none"; }

// One table row: each value in `pushed` goes into a column of logical type `type` through
// push_value, and row i must then read back as read_back[i].
struct PushCase {
  K type;
  std::vector<Value> pushed;
  std::vector<std::string> read_back;  // debug texts, "none" for absent
};

// A value the column's storage cannot hold is kept as it is: the column turns
// generic (type Any) and every earlier row reads back unchanged.
TEST(ValueVector, ReadBackTable) {
  // Each case mixes values the storage fits with ones it does not; for example the Int32 case
  // pushes a Float64 and a Timestamp, and both must read back exactly as pushed, not narrowed to
  // Int32.
  const std::vector<PushCase> cases = {
      {K::Int64, {Value(), Value::int64(5), Value()}, {"Null", "Int64(5)", "Null"}},
      {K::Int64, {Value(), Value()}, {"Null", "Null"}},
      {K::Int32, {Value::float64(2.5), Value::timestamp(common::Timestamp(3))},
       {"Float64(2.5)", "Timestamp(Timestamp(3μs))"}},
      {K::Float64, {Value::float64(1.5), Value::int64(7)}, {"Float64(1.5)", "Int64(7)"}},
      {K::String, {Value::string("a"), Value(), Value::int64(30), Value::bytes(std::vector<uint8_t>{1})},
       {"String(\"a\")", "Null", "Int64(30)", "Bytes([1; 1 bytes])"}},
      {K::Bool, {Value::boolean(true), Value::int64(1), Value()}, {"Bool(true)", "Int64(1)", "Null"}},
      {K::Node, {Value::int64(42), Value(), Value::string("x")}, {"Int64(42)", "Null", "String(\"x\")"}},
      {K::Edge, {Value::int64(-1)}, {"Int64(-1)"}},
      {K::Any, {Value::timestamp(common::Timestamp(9)), Value::list({Value::int64(1)}), Value()},
       {"Timestamp(Timestamp(9μs))", "List([Int64(1)])", "Null"}},
      {K::Timestamp, {Value::timestamp(common::Timestamp(1)), Value::int64(2)},
       {"Timestamp(Timestamp(1μs))", "Int64(2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LogicalType(c.type).debug_string());
    auto v = ValueVector::with_capacity(LogicalType(c.type), 4);
    for (const auto& p : c.pushed) v.push_value(p);
    // len counts every push, null or not, so it must equal the number of values pushed.
    ASSERT_EQ(v.len(), c.pushed.size());
    for (size_t i = 0; i < c.read_back.size(); ++i) EXPECT_EQ(show(v.get_value(i)), c.read_back[i]) << i;
    // Reading at len, the first row past the data, or far beyond it yields no value at all, unlike
    // a null row, which yields Null.
    EXPECT_EQ(show(v.get_value(c.pushed.size())), "none");
    EXPECT_EQ(show(v.get_value(1000)), "none");
  }
}

// The column starts in NodeId storage, and a null push keeps it there; the first Float64 switches
// it to Generic storage with logical type Any.
TEST(ValueVector, AValueOfAnotherKindMakesTheColumnGeneric) {
  auto nodes = ValueVector::with_capacity(K::Node, 4);
  nodes.push_node_id(common::NodeId(7));
  nodes.push_null();
  EXPECT_EQ(nodes.kind(), VectorKind::NodeId);
  nodes.push_value(Value::float64(0.5));
  EXPECT_EQ(nodes.kind(), VectorKind::Generic);
  EXPECT_EQ(nodes.logical_type(), LogicalType::any());
  // The id stored before the switch reads back in its value form, Int64(7), and the null row stays
  // null.
  EXPECT_EQ(show(nodes.get_value(0)), "Int64(7)");
  EXPECT_TRUE(nodes.is_null(1));
  EXPECT_EQ(show(nodes.get_value(2)), "Float64(0.5)");
  nodes.push_int64(3);  // typed appends after the change keep working
  EXPECT_EQ(show(nodes.get_value(3)), "Int64(3)");
  EXPECT_EQ(nodes.len(), 4u);
}

// No validity list exists while only non-null values are pushed; the first null creates it with 1
// for each earlier row and 0 for itself, giving {1, 1, 0}.
TEST(ValueVector, ValidityIsLazyAndExtendedWithValidRows) {
  auto v = ValueVector::with_capacity(K::Int64, 8);
  v.push_int64(1);
  v.push_int64(2);
  EXPECT_FALSE(v.validity().has_value());
  v.push_value(Value());
  ASSERT_TRUE(v.validity().has_value());
  EXPECT_EQ(*v.validity(), (std::vector<uint8_t>{1, 1, 0}));
  v.push_int64(4);  // non-null pushes leave the list short
  EXPECT_EQ(v.validity()->size(), 3u);
  // Row 3 lies past the end of the three-entry validity list yet reads back as its value, so a
  // missing entry counts as valid.
  EXPECT_EQ(show(v.get_value(3)), "Int64(4)");
  // push_null first pads the list with 1 for row 3 and then appends 0 for itself, so the list
  // again has one entry per row.
  v.push_null();
  EXPECT_EQ(*v.validity(), (std::vector<uint8_t>{1, 1, 0, 1, 0}));
}

// get_node_id returns an id only for a non-null row, within len, of a Node column; a null row, a
// row past the end, an Int64 column, or an edge id asked of a Node column all give nullopt.
TEST(ValueVector, IdentifierReads) {
  auto nodes = ValueVector::with_capacity(K::Node, 4);
  nodes.push_value(Value::int64(42));
  nodes.push_null();
  EXPECT_EQ(nodes.get_node_id(0), common::NodeId(42));
  EXPECT_EQ(nodes.get_node_id(1), std::nullopt);
  EXPECT_EQ(nodes.get_node_id(2), std::nullopt);
  EXPECT_EQ(nodes.get_edge_id(0), std::nullopt);
  auto ints = ValueVector::with_capacity(K::Int64, 4);
  ints.push_int64(42);
  EXPECT_EQ(ints.get_node_id(0), std::nullopt);
  auto edges = ValueVector::with_capacity(K::Edge, 4);
  edges.push_edge_id(common::EdgeId(9));
  EXPECT_EQ(edges.get_edge_id(0), common::EdgeId(9));
}

// A visibility mark lasts until an append of ids not known visible to the
// same view; copies of rows marked with the same view keep it.
TEST(ValueVector, AVisibilityMarkLastsWhileEveryIdIsKnownVisible) {
  // The two views differ only in epoch, so a column marked with `other` must not count as marked
  // with `view`.
  const ReadView view{common::EpochId(3), common::TxId(7)};
  const ReadView other{common::EpochId(4), common::TxId(7)};
  // Builds a one-row Node column that holds id 8 and is marked visible to the given view.
  auto marked = [](ReadView v) {
    auto ids = ValueVector::with_capacity(K::Node, 4);
    ids.push_node_id(common::NodeId(8));
    ids.mark_visible_to(v);
    return ids;
  };
  const ValueVector same = marked(view), different = marked(other);
  // An unmarked one-row column, used as a source whose rows carry no mark.
  const ValueVector unmarked = [] {
    auto ids = ValueVector::with_capacity(K::Node, 4);
    ids.push_node_id(common::NodeId(9));
    return ids;
  }();
  // keeps says whether the column's mark with `view` must survive this append.
  struct Case {
    std::function<void(ValueVector&)> append;
    bool keeps;
  };
  const std::vector<uint32_t> row0{0};
  // Pushing ids, nulls or values, or appending raw ids, drops the mark; copying the column's own
  // rows, or rows from a column marked with the same view, keeps it; rows from a column marked
  // with another view or not marked at all drop it.
  std::vector<Case> cases = {
      {[](ValueVector& v) { v.push_node_id(common::NodeId(2)); }, false},
      {[](ValueVector& v) { v.push_null(); }, false},
      {[](ValueVector& v) { v.push_value(Value::int64(4)); }, false},
      {[](ValueVector& v) { v.append_node_ids(std::vector<common::NodeId>{common::NodeId(5)}); }, false},
      {[&](ValueVector& v) { v.append_rows(v, row0); }, true},
      {[](ValueVector& v) { ValueVector(v).copy_row_to(0, v); }, true},
      {[&](ValueVector& v) { v.append_rows(same, row0); }, true},
      {[&](ValueVector& v) { same.copy_row_to(0, v); }, true},
      {[&](ValueVector& v) { v.append_rows(different, row0); }, false},
      {[&](ValueVector& v) { different.copy_row_to(0, v); }, false},
      {[&](ValueVector& v) { v.append_rows(unmarked, row0); }, false},
      {[&](ValueVector& v) { unmarked.copy_row_to(0, v); }, false},
  };
  // Each case starts from a freshly marked column, so no case sees changes made by an earlier one.
  for (size_t i = 0; i < cases.size(); ++i) {
    ValueVector ids = marked(view);
    ValueVector copy = ids;  // a copy of the column keeps it
    EXPECT_EQ(copy.visible_to(), view);
    cases[i].append(ids);
    EXPECT_EQ(ids.visible_to(), cases[i].keeps ? std::optional<ReadView>(view) : std::nullopt) << i;
  }
  // Rows copied into an empty column bring their mark, or none.
  for (const ValueVector* src : {&same, &different, &unmarked}) {
    // Gathering or copying row 0 into an empty Node column gives it exactly the source's mark:
    // view, other, or none.
    auto gathered = ValueVector::with_capacity(K::Node, 4);
    gathered.append_rows(*src, row0);
    EXPECT_EQ(gathered.visible_to(), src->visible_to());
    auto copied = ValueVector::with_capacity(K::Node, 4);
    src->copy_row_to(0, copied);
    EXPECT_EQ(copied.visible_to(), src->visible_to());
  }
  // A copy into a column of another storage kind carries no mark.
  auto generic = ValueVector::with_capacity(K::Any, 4);
  // An Any column uses another storage kind, so the gathered ids arrive without the mark even from
  // a marked source.
  generic.append_rows(same, row0);
  EXPECT_FALSE(generic.visible_to().has_value());
}

// copy_row_to appends one source row to the target: the row is copied directly when both use the
// same storage, and otherwise goes through the value read back; null rows and rows past the end
// append a null.
TEST(ValueVector, CopyRowTo) {
  auto src = ValueVector::with_capacity(K::Node, 4);
  src.push_node_id(common::NodeId(7));
  src.push_null();
  auto same = ValueVector::with_capacity(K::Node, 4);
  src.copy_row_to(0, same);
  src.copy_row_to(1, same);
  EXPECT_EQ(same.len(), 2u);
  EXPECT_EQ(same.get_node_id(0), common::NodeId(7));
  EXPECT_EQ(show(same.get_value(1)), "Null");
  auto generic = ValueVector::with_capacity(K::Any, 4);
  src.copy_row_to(0, generic);  // other storage kind: the value read back
  src.copy_row_to(1, generic);  // a null row appends a null
  EXPECT_EQ(generic.len(), 2u);
  EXPECT_EQ(show(generic.get_value(0)), "Int64(7)");
  EXPECT_EQ(show(generic.get_value(1)), "Null");
  src.copy_row_to(5, same);  // beyond the data: a null, so columns stay in step
  EXPECT_EQ(same.len(), 3u);
  EXPECT_TRUE(same.is_null(2));
  auto any = ValueVector::with_capacity(K::Any, 4);
  any.push_value(Value::int64(3));
  any.push_value(Value::string("t"));
  auto ints = ValueVector::with_capacity(K::Int64, 4);
  any.copy_row_to(0, ints);  // generic rows go through push_value
  EXPECT_EQ(show(ints.get_value(0)), "Int64(3)");
  any.copy_row_to(1, ints);
  // The String value is kept as pushed even though the target is an Int64 column, as push_value
  // does with any value the storage cannot hold.
  EXPECT_EQ(show(ints.get_value(1)), "String(\"t\")");
  auto texts = ValueVector::with_capacity(K::String, 4);
  // A node id copied into a String column arrives in its value form, Int64(7).
  src.copy_row_to(0, texts);
  EXPECT_EQ(show(texts.get_value(0)), "Int64(7)");
}

// For every pair of kinds, append_rows must yield the same readbacks as get_value followed by
// push_value. Row 9 lies past the five cells, so both paths append Null there (value_or(Value())).
// The index order is shuffled, so the gather must follow the list rather than the source order.
TEST(ValueVector, AppendRowsMatchesGetPushRoundTrip) {
  const std::vector<K> kinds = {K::Bool, K::Int64, K::Float64, K::String, K::Node, K::Edge, K::Any};
  std::vector<Value> cells = {Value::int64(3), Value(), Value::string("s"), Value::boolean(true),
                              Value::float64(2.5)};
  std::vector<uint32_t> rows = {4, 1, 0, 9, 2, 3};
  for (K from : kinds) {
    auto src = ValueVector::with_capacity(from, 8);
    // The mixed cells give the source values its own kind cannot hold, so each source reaches
    // append_rows in its widened form.
    for (const auto& c : cells) src.push_value(c);
    for (K to : kinds) {
      SCOPED_TRACE(LogicalType(from).debug_string() + " -> " + LogicalType(to).debug_string());
      auto fast = ValueVector::with_capacity(to, 8);
      auto slow = ValueVector::with_capacity(to, 8);
      fast.append_rows(src, rows);
      for (uint32_t r : rows) slow.push_value(src.get_value(r).value_or(Value()));
      ASSERT_EQ(fast.len(), slow.len());
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(show(fast.get_value(i)), show(slow.get_value(i)));
    }
  }
}

// with_capacity makes one empty column per type with the matching storage kind, no selection and
// count 0, and it records the capacity; an empty type list gives no columns.
TEST(DataChunk, WithCapacity) {
  std::vector<LogicalType> types = {K::Node, K::String};
  auto chunk = DataChunk::with_capacity(types, 2048);
  ASSERT_EQ(chunk.columns.size(), 2u);
  EXPECT_EQ(chunk.columns[0].kind(), VectorKind::NodeId);
  EXPECT_EQ(chunk.columns[1].kind(), VectorKind::String);
  EXPECT_EQ(chunk.columns[0].len(), 0u);
  EXPECT_FALSE(chunk.selection.has_value());
  EXPECT_EQ(chunk.count, 0u);
  EXPECT_EQ(chunk.capacity, 2048u);
  EXPECT_TRUE(DataChunk::with_capacity({}, 4).columns.empty());
}

// Without a selection, rows are 0..count-1. Selection {3, 1} makes row_count 2 and sets the row
// order to 3 then 1, so physical_row(0) is 3. check_columns passes while count equals the five
// stored values and fails once count is 6.
TEST(DataChunk, RowsFollowTheSelection) {
  std::vector<LogicalType> types = {K::Int64};
  auto chunk = DataChunk::with_capacity(types, 5);
  for (int i = 0; i < 5; ++i) chunk.columns[0].push_int64(i);
  chunk.count = 5;
  EXPECT_EQ(chunk.row_count(), 5u);
  EXPECT_EQ(chunk.rows(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  chunk.selection = std::vector<uint16_t>{3, 1};
  EXPECT_EQ(chunk.row_count(), 2u);
  EXPECT_EQ(chunk.rows(), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(chunk.physical_row(0), 3u);
  EXPECT_TRUE(chunk.check_columns().ok());
  chunk.count = 6;
  EXPECT_FALSE(chunk.check_columns().ok());
}

// Each OperatorError kind puts a category text before its message, and an engine error is shown
// with the common error's own text.
TEST(OperatorError, ReportedAsEngineErrors) {
  struct Case {
    OperatorError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {OperatorError::type_mismatch("Int64 (node ID)", "Null"), "Type mismatch: expected Int64 (node ID), found Null"},
      {OperatorError::column_not_found("Column 5 not found"), "Invalid value: Column not found: Column 5 not found"},
      {OperatorError::execution("Expected node ID in source column"), "Internal error: Expected node ID in source column"},
      {OperatorError::engine(common::Error::node_not_found(common::NodeId(4))), "Node not found: 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// A ChunkResult holds a chunk, an empty optional for end of stream, or an error; ok() is false for
// the error case.
TEST(ChunkResult, CarriesChunkEndOrError) {
  ChunkResult end = end_of_stream();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
  // A default DataChunk with no columns still counts as a chunk, not as end of stream.
  ChunkResult chunk = DataChunk{};
  ASSERT_TRUE(chunk.ok());
  EXPECT_TRUE(chunk->has_value());
  ChunkResult err = OperatorError::execution("x");
  EXPECT_FALSE(err.ok());
}

}  // namespace
}  // namespace velmora::execution
