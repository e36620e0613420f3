/*
 * Tests HashJoinOperator on small chunks from a test source, comparing each output with a compact
 * string of row tags. run_join connects two sources that declare kSide types, checks the declared
 * output types and drains the rows through tags. The tests cover the seven join types with null
 * keys and empty sides, how key values and composite keys compare, the mode in which nulls match,
 * cross joins, output that spans several calls, selection vectors, column errors, input failures
 * and reset.
 */
#include "velmora/execution/operator/join/hash_join.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "execution/support/chunk_source.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::MapEntry;
using common::Value;
using namespace velmora::execution::testing;


// Each input has a key column of any type and a string tag column. kJoined puts the probe columns
// first and the build columns after them, so column 1 holds the probe tag and column 3 holds the
// build tag.
const std::vector<LogicalType> kSide = {LogicalType::any(), LogicalType::Kind::String};
const std::vector<LogicalType> kJoined = {LogicalType::any(), LogicalType::Kind::String, LogicalType::any(),
                                          LogicalType::Kind::String};

// Each row as "probe tag/build tag", "-" for a null tag; rows separated by spaces.
std::string tags(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += ' ';
    // A null tag is the padding an outer join adds for the side that found no match.
    out += row.at(1).is_null() ? "-" : std::string(row[1].as_string());
    // Only joined rows are wider than two columns; Semi and Anti rows print the probe tag alone,
    // as in "p1".
    if (row.size() > 2) out += "/" + (row.at(3).is_null() ? std::string("-") : std::string(row[3].as_string()));
  }
  return out;
}

// Join types by their position: Inner, Left, Right, Full, Cross, Semi, Anti.
JoinType join_type(int position) { return static_cast<JoinType>(position); }

// The chunks are taken by value, so every call builds fresh sources. The default keys compare
// column 0 of each side.
std::string run_join(std::vector<DataChunk> probe, std::vector<DataChunk> build, int type,
                     std::vector<size_t> left_keys = {0}, std::vector<size_t> right_keys = {0}) {
  HashJoinOperator op(source(std::move(probe), kSide).first, source(std::move(build), kSide).first,
                      std::move(left_keys), std::move(right_keys), join_type(type));
  // Semi and Anti (5 and 6) declare only the probe columns; every other type declares probe plus
  // build.
  EXPECT_EQ(op.output_types(), type >= 5 ? kSide : kJoined);
  return tags(drain_rows(op));
}

// Null keys never match by default, so pN and bN appear only as padded rows of outer joins.
TEST(HashJoinTest, SevenTypesWithNullKeys) {
  auto probe = [] { return make_chunk(kSide, {{I(1), S("p1")}, {I(3), S("p3")}, {N, S("pN")}}); };
  auto build = [] {
    return make_chunk(kSide, {{I(1), S("b1a")}, {I(1), S("b1b")}, {I(2), S("b2")}, {N, S("bN")}});
  };
  struct Case {
    int type;
    std::string both, empty_build, empty_probe;
  };
  // Each case gives the result with both inputs, with no build chunks and with no probe chunks.
  // For Left with both inputs, p1 pairs with b1a and b1b, while p3 (no 3 in the build) and pN
  // (null key) are padded. Cross with keys gives the same rows as Inner here, and Anti with an
  // empty build keeps every probe row.
  std::vector<Case> cases = {
      {0, "p1/b1a p1/b1b", "", ""},
      {1, "p1/b1a p1/b1b p3/- pN/-", "p1/- p3/- pN/-", ""},
      {2, "p1/b1a p1/b1b -/b2 -/bN", "", "-/b1a -/b1b -/b2 -/bN"},
      {3, "p1/b1a p1/b1b p3/- pN/- -/b2 -/bN", "p1/- p3/- pN/-", "-/b1a -/b1b -/b2 -/bN"},
      {4, "p1/b1a p1/b1b", "", ""},
      {5, "p1", "", ""},
      {6, "p3 pN", "p1 p3 pN", ""},
  };
  // SCOPED_TRACE labels each failure with the join type number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(run_join({probe()}, {build()}, c.type), c.both);
    EXPECT_EQ(run_join({probe()}, {}, c.type), c.empty_build);
    EXPECT_EQ(run_join({}, {build()}, c.type), c.empty_probe);
  }
}

// Keys match only on the same type and the exact same value, and a null anywhere inside a key
// prevents a match.
TEST(HashJoinTest, KeysAreTypedAndComposite) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  auto map = [](int64_t v) { return Value::map({MapEntry{"k", I(v)}}); };
  struct Case {
    const char* name;
    Value probe, build;
    bool match;
  };
  std::vector<Case> cases = {
      {"int vs timestamp", I(1), Value::timestamp(common::Timestamp(1)), false},
      {"int vs float", I(1), Value::float64(1.0), false},
      {"float bits vs int", I(4607182418800017408), Value::float64(1.0), false},
      {"zero vs negative zero", Value::float64(0.0), Value::float64(-0.0), false},
      {"nan vs nan", Value::float64(nan), Value::float64(nan), true},
      {"bytes vs text", Value::bytes(std::vector<uint8_t>{1, 2, 3}), S("[1, 2, 3]"), false},
      {"equal maps", map(1), map(1), true},
      {"different maps", map(1), map(2), false},
      {"list holding null", Value::list({N}), Value::list({N}), false},
  };
  // Each case joins one probe row with one build row (Inner) and expects "p/b" exactly when the
  // keys match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_join({make_chunk(kSide, {{c.probe, S("p")}})}, {make_chunk(kSide, {{c.build, S("b")}})}, 0),
              c.match ? "p/b" : "");
  }
  // Composite keys: equal pairs match; a Null inside never does, in any type.
  auto probe = make_chunk(kSide, {{N, S("pN")}, {I(1), S("p1")}});
  auto build = make_chunk(kSide, {{N, S("bN")}, {I(1), S("b1")}});
  // With the composite key (0,1), the pN row has a null key and the p1 row differs from b1 in its
  // tag column, so nothing matches.
  EXPECT_EQ(run_join({probe}, {build}, 0, {0, 1}, {0, 1}), "");
  // Column 0 is listed twice, which gives a two-element key that matches on 1 and fails on any
  // null.
  EXPECT_EQ(run_join({probe}, {build}, 0, {0, 0}, {0, 0}), "p1/b1");
  EXPECT_EQ(run_join({probe}, {build}, 1, {0, 0}, {0, 0}), "pN/- p1/b1");
  // In a Full join, unmatched build rows come after all probe rows, so bN comes last.
  EXPECT_EQ(run_join({probe}, {build}, 3, {0, 0}, {0, 0}), "pN/- p1/b1 -/bN");
  // A Node column matches an Int64 column with the same ids.
  auto nodes = make_chunk({LogicalType::Kind::Node, LogicalType::Kind::String}, {{I(7), S("n7")}});
  // The probe chunk declares a Node key column and the build side uses kSide.
  EXPECT_EQ(run_join({nodes}, {make_chunk(kSide, {{I(7), S("i7")}})}, 0), "n7/i7");
}

// Keys that carry values of the probe rows: Null meets Null, in a scalar key,
// inside a list and in a composite key; Null still differs from any value.
TEST(HashJoinTest, NullKeysMatchWhenAsked) {
  // The trailing true passed to the constructor turns on null matching; p3 is the only row that
  // has no partner.
  auto probe = make_chunk(kSide, {{N, S("pN")}, {I(1), S("p1")}, {Value::list({N}), S("pL")}, {I(3), S("p3")}});
  auto build = make_chunk(kSide, {{I(1), S("b1")}, {N, S("bN")}, {Value::list({N}), S("bL")}});
  auto join = [&](int type, std::vector<size_t> keys) {
    HashJoinOperator op(source({probe}, kSide).first, source({build}, kSide).first, keys, keys, join_type(type),
                        true);
    return tags(drain_rows(op));
  };
  // In Left: pN pairs with bN, the list holding a null pairs with the other one, and p3 is padded.
  EXPECT_EQ(join(1, {0}), "pN/bN p1/b1 pL/bL p3/-");
  EXPECT_EQ(join(6, {0}), "p3");
  // Null matching also applies inside the doubled composite key.
  EXPECT_EQ(join(0, {0, 0}), "pN/bN p1/b1 pL/bL");
}

TEST(HashJoinTest, CrossJoinWithoutKeysPairsEveryRow) {
  auto probe = make_chunk(kSide, {{I(1), S("a")}, {I(2), S("b")}, {I(3), S("c")}});
  auto build = make_chunk(kSide, {{I(1), S("w")}, {I(2), S("x")}, {I(3), S("y")}, {I(4), S("z")}});
  // With no keys, every probe row pairs with every build row, in probe-major order and build
  // order: 3 × 4 = 12 rows.
  EXPECT_EQ(run_join({probe}, {build}, 4, {}, {}), "a/w a/x a/y a/z b/w b/x b/y b/z c/w c/x c/y c/z");
}

// Key 1 matches 3000 build rows spread over two chunks, and key 2 matches one row, which gives
// 3001 output rows.
TEST(HashJoinTest, ManyMatchesResumeInTheNextCall) {
  Rows build_rows;
  for (int i = 0; i < 3000; ++i) build_rows.push_back({I(1), S("m")});
  build_rows.push_back({I(2), S("two")});
  std::vector<DataChunk> build;
  build.push_back(make_chunk(kSide, Rows(build_rows.begin(), build_rows.begin() + 2000)));
  build.push_back(make_chunk(kSide, Rows(build_rows.begin() + 2000, build_rows.end())));
  HashJoinOperator op(source({make_chunk(kSide, {{I(1), S("p1")}, {I(2), S("p2")}})}).first,
                      source(std::move(build)).first, {0}, {0}, JoinType::Inner);
  std::vector<size_t> sizes;
  Rows rows = drain_rows(op, &sizes);
  // 2048 + 953 = 3001, so the first call stops at 2048 rows and the next call resumes the same
  // probe row's matches.
  EXPECT_EQ(sizes, (std::vector<size_t>{2048, 953}));
  // Matches keep probe order, so p2's single match is last.
  EXPECT_EQ(tags({rows.back()}), "p2/two");
}

TEST(HashJoinTest, SelectionsOnBothSides) {
  // Probe selection {2,0} yields p3 then p1, and p2 is never seen. Build selection {0,3,1} yields
  // b1, b5 and b3.
  auto probe = make_chunk(kSide, {{I(1), S("p1")}, {I(2), S("p2")}, {I(3), S("p3")}}, std::vector<uint16_t>{2, 0});
  auto build = make_chunk(kSide, {{I(1), S("b1")}, {I(3), S("b3")}, {I(4), S("b4")}, {I(5), S("b5")}},
                          std::vector<uint16_t>{0, 3, 1});
  // Probe rows come out in selection order with their matches. b5 is the only selected build row
  // without a match, so it is padded at the end.
  EXPECT_EQ(run_join({probe}, {build}, 2), "p3/b3 p1/b1 -/b5");
  // Both selected probe rows match, so Anti returns nothing. The unselected p2 plays no part.
  EXPECT_EQ(run_join({probe}, {build}, 6), "");
}

TEST(HashJoinTest, ErrorsAndReset) {
  auto side = [] { return make_chunk(kSide, {{I(1), S("a")}}); };
  auto first_error = [](HashJoinOperator& op) {
    Pulled p = pull(op);
    return p.error ? p.error->to_string() : std::string("no error");
  };
  // A single key column beyond the chunk is an error, on either side; inside a
  // composite key it is a Null element.
  HashJoinOperator bad_build(source({side()}).first, source({side()}).first, {0}, {5}, JoinType::Inner);
  EXPECT_EQ(first_error(bad_build), "Invalid value: Column not found: column 5");
  HashJoinOperator bad_probe(source({side()}).first, source({side()}).first, {5}, {0}, JoinType::Inner);
  EXPECT_EQ(first_error(bad_probe), "Invalid value: Column not found: column 5");
  // Inside a composite key, the missing column gives a null element, so the row finds no match and
  // Left pads it.
  EXPECT_EQ(run_join({side()}, {side()}, 1, {0, 5}, {0, 5}), "a/-");

  // Inputs whose chunks are wider than their declared columns: the output
  // has only the declared ones.
  const std::vector<LogicalType> one = {LogicalType::any()};
  // The declared output has 3 columns (2 probe + 1 build), but the build chunk's second column
  // would go to output index 3.
  HashJoinOperator narrow(source({side()}).first, source({side()}, one).first, {0}, {0}, JoinType::Inner);
  EXPECT_EQ(first_error(narrow), "Invalid value: Column not found: output column 3");
  // The probe declares no columns and the build declares one, so the output has 1 column while the
  // build chunks carry 2.
  HashJoinOperator narrow_right(source({}, std::vector<LogicalType>{}).first, source({side()}, one).first, {0}, {0},
                                JoinType::Right);
  EXPECT_EQ(first_error(narrow_right), "Internal error: Join output has fewer columns than its build input");
  // Semi drops probe cells without an output column, and fills a wider one with Null.
  HashJoinOperator semi_narrow(source({side()}, one).first, source({side()}).first, {0}, {0}, JoinType::Semi);
  EXPECT_EQ(step(semi_narrow), "(Int64(1))");
  // The probe declares four columns while its chunks carry two, so the last two output cells are
  // Null.
  HashJoinOperator semi_wide(source({side()}, kJoined).first, source({side()}).first, {0}, {0}, JoinType::Semi);
  EXPECT_EQ(step(semi_wide), "(Int64(1), String(\"a\"), Null, Null)");

  // Input errors pass through; the join carries on afterwards, and reset reruns it.
  auto [probe_src, probe_raw] = source({side(), side()});
  auto [build_src, build_raw] = source({side()});
  // The build source fails before its first chunk and the probe source fails before its second.
  // Each failure comes out as its own step, and the join then goes on with the chunk that follows.
  probe_raw->fail_before = 1;
  build_raw->fail_before = 0;
  HashJoinOperator op(std::move(probe_src), std::move(build_src), {0}, {0}, JoinType::Full);
  EXPECT_EQ(step(op), "error");
  EXPECT_EQ(step(op), "(Int64(1), String(\"a\"), Int64(1), String(\"a\"))");
  EXPECT_EQ(step(op), "error");
  EXPECT_EQ(step(op), "(Int64(1), String(\"a\"), Int64(1), String(\"a\"))");
  EXPECT_EQ(step(op), "end");
  // Reset resets both children once; the rerun shown yields both matches with no error.
  op.reset();
  EXPECT_EQ(probe_raw->resets, 1u);
  EXPECT_EQ(build_raw->resets, 1u);
  EXPECT_EQ(tags(drain_rows(op)), "a/a a/a");
  EXPECT_EQ(op.name(), "HashJoin");
}

}  // namespace
}  // namespace velmora::execution
