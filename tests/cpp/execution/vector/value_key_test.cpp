/*
 * Checks which cells ValueKey treats as one key and how KeyIndex numbers keys. A table fixes which
 * pairs of cell lists land on the same index entry, the equality used for DISTINCT and grouping,
 * and derives whether a hash join may match them, which also requires that neither side holds a
 * null, even a nested one. Further tests show that a cell of a typed column keys like its value,
 * that KeyReader's single-column fast path makes the same keys as the cell path and reports int
 * and text keys consistently, and that KeyIndex hands out dense numbers in first-insertion order.
 */
#include "velmora/execution/vector/value_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmora/execution/vector/key_index.h"
#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::MapEntry;
using common::Timestamp;
using common::Value;

Value list(std::vector<Value> items) { return Value::list(std::move(items)); }
Value bytes(std::vector<uint8_t> b) { return Value::bytes(b); }
Value map1(const char* k, Value v) { return Value::map({MapEntry{k, std::move(v)}}); }

// Whether two keys of the given cells land on the same entry of a KeyIndex.
bool same_key(const std::vector<Value>& a, const std::vector<Value>& b) {
  KeyIndex index;
  ValueKey key;
  for (const auto& v : a) key.add_value(v);
  index.insert(key);
  key.clear();
  for (const auto& v : b) key.add_value(v);
  return index.find(key).has_value();
}

// Adds each cell to a key and reports has_null; the "list with null" case expects a join miss, so
// a null nested inside a list counts too.
bool has_null(const std::vector<Value>& cells) {
  ValueKey key;
  for (const auto& v : cells) key.add_value(v);
  return key.has_null();
}

// a and b are the cells of the two keys being compared.
struct KeyCase {
  const char* name;
  std::vector<Value> a;
  std::vector<Value> b;
  bool distinct_equal;  // DISTINCT, grouping and aggregate DISTINCT
  bool join_match;      // hash join: equal and free of nulls
};

// Key equality is strict about kind: int 1 and float 1.0, bool true and int 1, or a timestamp and
// an int never meet. 0.0 and -0.0 differ while the same NaN equals itself, so float keys do not
// follow numeric ==. Cell boundaries count too: ("ab", "") and ("a", "b") differ, and two cells
// differ from a list of the same two. Null equals null for DISTINCT.
TEST(ValueKeyTest, KeyFormTable) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<KeyCase> cases = {
      {"int vs float same number", {Value::int64(1)}, {Value::float64(1.0)}, false, false},
      {"int vs float same bits", {Value::int64(4607182418800017408)}, {Value::float64(1.0)}, false, false},
      {"zero vs negative zero", {Value::float64(0.0)}, {Value::float64(-0.0)}, false, false},
      {"nan vs same nan", {Value::float64(nan)}, {Value::float64(nan)}, true, true},
      {"equal floats", {Value::float64(1.5)}, {Value::float64(1.5)}, true, true},
      {"timestamp vs int", {Value::timestamp(Timestamp(1))}, {Value::int64(1)}, false, false},
      {"equal timestamps", {Value::timestamp(Timestamp(7))}, {Value::timestamp(Timestamp(7))}, true, true},
      {"bytes vs their text", {bytes({1, 2, 3})}, {Value::string("[1, 2, 3]")}, false, false},
      {"bytes sharing a debug text", {bytes({7, 8, 9})}, {bytes({7, 0, 0})}, false, false},
      {"equal bytes", {bytes({7, 8, 9})}, {bytes({7, 8, 9})}, true, true},
      {"text vs empty list", {Value::string("List([])")}, {list({})}, false, false},
      {"bool vs int", {Value::boolean(true)}, {Value::int64(1)}, false, false},
      {"equal texts", {Value::string("a")}, {Value::string("a")}, true, true},
      {"null vs null", {Value::null()}, {Value::null()}, true, false},
      {"equal lists", {list({Value::int64(1), Value::string("x")})},
       {list({Value::int64(1), Value::string("x")})}, true, true},
      {"list int vs list float", {list({Value::int64(1)})}, {list({Value::float64(1.0)})}, false, false},
      {"list with null", {list({Value::int64(1), Value::null()})},
       {list({Value::int64(1), Value::null()})}, true, false},
      {"text split differently", {list({Value::string("ab")})},
       {list({Value::string("a"), Value::string("b")})}, false, false},
      {"nested list vs flat", {list({list({Value::int64(1)}), Value::int64(2)})},
       {list({Value::int64(1), Value::int64(2)})}, false, false},
      {"equal maps", {map1("a", Value::int64(1))}, {map1("a", Value::int64(1))}, true, true},
      {"maps differ in value", {map1("a", Value::int64(1))}, {map1("a", Value::int64(2))}, false, false},
      {"maps differ in key", {map1("a", Value::int64(1))}, {map1("b", Value::int64(1))}, false, false},
      {"composite equal", {Value::int64(1), Value::string("a")}, {Value::int64(1), Value::string("a")},
       true, true},
      {"composite with null", {Value::null(), Value::int64(1)}, {Value::null(), Value::int64(1)}, true,
       false},
      {"composite vs list", {Value::int64(1), Value::int64(2)}, {list({Value::int64(1), Value::int64(2)})},
       false, false},
      {"cells regrouped", {Value::string("ab"), Value::string("")}, {Value::string("a"), Value::string("b")},
       false, false},
      {"one cell vs two", {Value::int64(1)}, {Value::int64(1), Value::null()}, false, false},
      {"no cells", {}, {}, true, true},
  };
  // Each pair is checked in both orders, so the key equality must be symmetric.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_key(c.a, c.b), c.distinct_equal);
    EXPECT_EQ(same_key(c.b, c.a), c.distinct_equal);
    // join_match is derived, not looked up: keys must be equal and free of nulls; for example
    // "null vs null" is equal but has a null, giving false.
    EXPECT_EQ(c.distinct_equal && !has_null(c.a) && !has_null(c.b), c.join_match);
  }
}

// A generic Int64 5 is the stored key; the Int64 and Node cells holding 5 must find it, while
// Float64 5.0, String "5" and Bool true must not.
TEST(ValueKeyTest, CellsOfTypedColumnsKeyAsTheirValues) {
  auto ints = ValueVector::with_capacity(LogicalType::Kind::Int64, 4);
  auto nodes = ValueVector::with_capacity(LogicalType::Kind::Node, 4);
  auto floats = ValueVector::with_capacity(LogicalType::Kind::Float64, 4);
  auto texts = ValueVector::with_capacity(LogicalType::Kind::String, 4);
  auto bools = ValueVector::with_capacity(LogicalType::Kind::Bool, 4);
  auto generic = ValueVector::with_capacity(LogicalType::any(), 4);
  ints.push_value(Value::int64(5));
  ints.push_value(Value::null());
  nodes.push_value(Value::int64(5));
  floats.push_value(Value::float64(5.0));
  texts.push_value(Value::string("5"));
  bools.push_value(Value::boolean(true));
  generic.push_value(Value::int64(5));

  auto key_of = [](const ValueVector* column, size_t row) {
    ValueKey k;
    k.add_cell(column, row);
    return k;
  };
  KeyIndex index;
  index.insert(key_of(&generic, 0));
  EXPECT_TRUE(index.find(key_of(&ints, 0)));
  EXPECT_TRUE(index.find(key_of(&nodes, 0)));  // identifiers read back as Int64
  EXPECT_FALSE(index.find(key_of(&floats, 0)));
  EXPECT_FALSE(index.find(key_of(&texts, 0)));
  EXPECT_FALSE(index.find(key_of(&bools, 0)));

  // A null row, a row beyond the data and a missing column are all Null.
  ValueKey null_key;
  // The reference key is a single Null; a null row, row 9 past the data and a null column pointer
  // must each produce that same key and report has_null.
  null_key.add_null();
  KeyIndex nulls;
  nulls.insert(null_key);
  for (auto k : {key_of(&ints, 1), key_of(&ints, 9), key_of(nullptr, 0)}) {
    EXPECT_TRUE(k.has_null());
    EXPECT_TRUE(nulls.find(k));
  }
}

// A single key column of integers, identifiers or texts is read on a fast
// path: the keys it makes are those of the general cell path, row by row.
TEST(ValueKeyTest, ReaderKeysAsCellsDo) {
  const std::vector<Value> cells = {Value::int64(5),    Value::null(),  Value::string("5"), Value::float64(5.0),
                                    Value::int64(-1),   Value::string(""), list({Value::int64(5)})};
  std::vector<ValueVector> columns;
  for (auto type : {LogicalType::any(), LogicalType(LogicalType::Kind::Int64), LogicalType(LogicalType::Kind::Node),
                    LogicalType(LogicalType::Kind::String)}) {
    columns.push_back(ValueVector::with_capacity(type, cells.size()));
    for (const auto& v : cells) columns.back().push_value(v);  // another kind becomes the zero value there
  }
  for (const ValueVector& column : columns) {
    SCOPED_TRACE(column.logical_type().debug_string());
    const std::vector<ValueVector> one = {column};
    // A reader over the single column with a null second argument, compared row by row against
    // add_cell on the same column.
    KeyReader reader(one, nullptr);
    // The loop runs to cells.size() inclusive, so the row past the data is checked on both paths.
    for (size_t row = 0; row <= cells.size(); ++row) {  // one row beyond the data
      ValueKey read, cell;
      reader.read(row, read);
      cell.add_cell(&column, row);
      KeyIndex index;
      index.insert(cell);
      // The fast-path key must land on entry 0, the one the cell key made.
      EXPECT_EQ(index.find(read), std::optional<uint32_t>(0)) << row;
      // int_key must be true exactly when the cell key is a single Int64 scalar, and then int_at
      // must equal that scalar's bits read as int64; text_key must agree with single_text.
      EXPECT_EQ(reader.int_key(row), cell.is_scalar() && cell.scalar().kind == Value::Kind::Int64) << row;
      if (reader.int_key(row)) {
        EXPECT_EQ(reader.int_at(row), static_cast<int64_t>(cell.scalar().bits)) << row;
      }
      EXPECT_EQ(reader.text_key(row), cell.single_text()) << row;
    }
  }
}

// Keys 3, "x", 3, null, "x", [] get numbers 0, 1, 0, 2, 1, 3: a repeat gets its first number with
// inserted false, while null and the empty list each take a new number. Four distinct keys give
// size 4, and after clear even the last key is not found.
TEST(ValueKeyTest, IndexNumbersKeysInFirstInsertionOrder) {
  KeyIndex index;
  ValueKey key;
  std::vector<Value> values = {Value::int64(3), Value::string("x"), Value::int64(3), Value::null(),
                               Value::string("x"), list({})};
  std::vector<uint32_t> got;
  std::vector<bool> fresh;
  for (const auto& v : values) {
    key.clear();
    key.add_value(v);
    auto slot = index.insert(key);
    got.push_back(slot.index);
    fresh.push_back(slot.inserted);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 0, 2, 1, 3}));
  EXPECT_EQ(fresh, (std::vector<bool>{true, true, false, true, false, true}));
  EXPECT_EQ(index.size(), 4u);
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_FALSE(index.find(key));
}

}  // namespace
}  // namespace velmora::execution
