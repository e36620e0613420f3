#include "velmora/common/value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmora/common/ids.h"

namespace velmora::common {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Value str(std::string_view s) { return Value::string(s); }
Value i64(int64_t i) { return Value::int64(i); }
Value f64(double d) { return Value::float64(d); }
Value bytes(std::vector<uint8_t> b) { return Value::bytes(b); }

TEST(ValueDebug, EveryVariantAndItsTraps) {
  struct Case {
    Value value;
    std::string text;
  };
  const Case cases[] = {
      {Value::null(), "Null"},
      {Value::boolean(true), "Bool(true)"},
      {Value::boolean(false), "Bool(false)"},
      {i64(-5), "Int64(-5)"},
      {i64(std::numeric_limits<int64_t>::min()), "Int64(-9223372036854775808)"},
      // Floats: shortest round-trip digits, positional, no forced fraction.
      {f64(1.0), "Float64(1)"},
      {f64(0.5), "Float64(0.5)"},
      {f64(-0.0), "Float64(-0)"},
      {f64(0.0), "Float64(0)"},
      {f64(-2.5), "Float64(-2.5)"},
      {f64(1e20), "Float64(1" + std::string(20, '0') + ")"},
      {f64(1e23), "Float64(1" + std::string(23, '0') + ")"},
      {f64(DBL_MAX), "Float64(17976931348623157" + std::string(292, '0') + ")"},
      {f64(5e-324), "Float64(0." + std::string(323, '0') + "5)"},
      {f64(1e-7), "Float64(0.0000001)"},
      {f64(123.456), "Float64(123.456)"},
      {f64(0.1 + 0.2), "Float64(0.30000000000000004)"},
      {f64(kNaN), "Float64(NaN)"},
      {f64(kInf), "Float64(inf)"},
      {f64(-kInf), "Float64(-inf)"},
      // Bytes: first byte in decimal (0 when empty) and the count, "1 bytes" included.
      {bytes({}), "Bytes([0; 0 bytes])"},
      {bytes({255}), "Bytes([255; 1 bytes])"},
      {bytes({7, 8, 9}), "Bytes([7; 3 bytes])"},
      // The micro sign is U+03BC (CE BC), not U+00B5.
      {Value::timestamp(Timestamp(1500)), "Timestamp(Timestamp(1500\xCE\xBCs))"},
      {Value::timestamp(Timestamp(-1)), "Timestamp(Timestamp(-1\xCE\xBCs))"},
      {Value::list({}), "List([])"},
      {Value::list({i64(1), Value::null()}), "List([Int64(1), Null])"},
      {Value::map({}), "Map({})"},
      {Value::map({{"name", str("Ann")}, {"age", i64(30)}}),
       R"(Map({PropertyKey("age"): Int64(30), PropertyKey("name"): String("Ann")}))"},
      // Keys in byte order: upper case first, a prefix before its extensions,
      // bytes from 0x80 after ASCII.
      {Value::map({{"b", i64(1)}, {"\xC3\xA9", i64(2)}, {"abc", i64(3)}, {"a", i64(4)},
                   {"Z", i64(5)}, {"ab", i64(6)}}),
       "Map({PropertyKey(\"Z\"): Int64(5), PropertyKey(\"a\"): Int64(4), PropertyKey(\"ab\"): Int64(6), "
       "PropertyKey(\"abc\"): Int64(3), PropertyKey(\"b\"): Int64(1), "
       "PropertyKey(\"\xC3\xA9\"): Int64(2)})"},
      // Of duplicate keys the last one wins.
      {Value::map({{"k", i64(1)}, {"k", i64(2)}}), R"(Map({PropertyKey("k"): Int64(2)}))"},
      // Keys use the quoted string form too.
      {Value::map({{"a\"b", Value::null()}}), R"(Map({PropertyKey("a\"b"): Null}))"},
      {Value::list({Value::map({{"b", Value::list({})}, {"a", f64(1.0)}}), bytes({1}), str("x")}),
       R"(List([Map({PropertyKey("a"): Float64(1), PropertyKey("b"): List([])}), Bytes([1; 1 bytes]), String("x")]))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug_string(), c.text);
}

TEST(ValueDebug, QuotedStringForm) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"say \"hi\"\n", R"("say \"hi\"\n")"},
      {"back\\slash", R"("back\\slash")"},
      {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"it's", R"("it's")"},
      {" ", R"(" ")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\xA0", R"("\u{a0}")"},              // no-break space (Zs)
      {"\xC2\xAD", R"("\u{ad}")"},              // soft hyphen (Cf)
      {"e\xCC\x81", R"("e\u{301}")"},           // combining acute accent (Mn)
      {"\xE0\xA6\xBE", R"("\u{9be}")"},         // Mc, but a grapheme extender
      {"\xE0\xA4\x83", "\"\xE0\xA4\x83\""},     // Mc, not an extender: literal
      {"\xE2\x80\x8C", R"("\u{200c}")"},        // zero-width non-joiner
      {"\xE2\x80\x8D", R"("\u{200d}")"},        // zero-width joiner (Cf)
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"\xE3\x80\x80", R"("\u{3000}")"},        // ideographic space (Zs)
      {"\xEE\x80\x80", R"("\u{e000}")"},        // private use (Co)
      {"\xEF\xBF\xBF", R"("\u{ffff}")"},        // noncharacter (Cn)
      {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},  // last code point (Cn)
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},  // printable non-ASCII stays
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},    // emoji stays
      {"\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
      // Bytes that are not UTF-8 show as U+FFFD, one per byte, so the text stays UTF-8.
      {"a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value::string(c.text).debug_string(), "String(" + c.quoted + ")") << c.quoted;
  }
}

TEST(ValueEquality, Table) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  const Value nan_list = Value::list({f64(kNaN)});
  const Value ba = Value::map({{"b", i64(2)}, {"a", i64(1)}});
  const Value ab = Value::map({{"a", i64(1)}, {"b", i64(2)}});
  const Case cases[] = {
      {Value::null(), Value::null(), true},
      {Value::null(), i64(0), false},
      {i64(1), f64(1.0), false},
      {Value::timestamp(Timestamp(5)), i64(5), false},
      {Value::timestamp(Timestamp(5)), Value::timestamp(Timestamp(5)), true},
      {Value::boolean(true), Value::boolean(true), true},
      {Value::boolean(true), i64(1), false},
      {f64(kNaN), f64(kNaN), false},
      {nan_list, nan_list, false},
      {f64(0.0), f64(-0.0), true},
      {Value::list({f64(0.0)}), Value::list({f64(-0.0)}), true},
      {str("a"), str("a"), true},
      {str("a"), str("ab"), false},
      {str(""), bytes({}), false},
      {bytes({1, 2}), bytes({1, 2}), true},
      {bytes({1, 2}), bytes({1, 3}), false},
      {Value::list({}), Value::list({}), true},
      {Value::list({i64(1)}), Value::list({i64(1), i64(1)}), false},
      {Value::list({}), Value::map({}), false},
      {ba, ab, true},
      {ab, Value::map({{"a", i64(1)}, {"c", i64(2)}}), false},
      {ab, Value::map({{"a", i64(1)}, {"b", f64(2)}}), false},
      {ab, Value::map({{"a", i64(1)}}), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.a == c.b, c.equal) << "case " << i << ": " << c.a.debug_string() << " vs " << c.b.debug_string();
    EXPECT_EQ(c.b == c.a, c.equal) << "case " << i << " reversed";
  }
  EXPECT_EQ(ba.debug_string(), ab.debug_string());
}

TEST(ValueCopy, CopySharesThePayloadAndOutlivesTheOriginal) {
  const std::string text(100, 'x');
  auto original = std::make_unique<Value>(Value::list({str(text), bytes({9, 8}), Value::map({{"k", str("v")}})}));
  Value copy = *original;
  EXPECT_EQ(copy.as_list().data(), original->as_list().data());  // shared, not copied
  const char* chars = original->as_list()[0].as_string().data();
  Value moved_from_copy = copy;
  original.reset();
  EXPECT_EQ(copy.as_list()[0].as_string().data(), chars);
  EXPECT_EQ(copy.debug_string(),
            "List([String(\"" + text + "\"), Bytes([9; 2 bytes]), Map({PropertyKey(\"k\"): String(\"v\")})])");
  EXPECT_EQ(copy, moved_from_copy);

  Value s = str("shared");
  Value t = s;
  s = Value::null();
  EXPECT_EQ(t.as_string(), "shared");
}

// Texts around the inline limit: empty, 1, limit - 1, limit, limit + 1, a
// long one, and UTF-8 texts whose last character ends at or straddles the limit.
std::vector<std::string> texts_around_inline_limit() {
  const size_t limit = Value::kInlineTextCapacity;
  std::vector<std::string> out = {"", "a", std::string(limit - 1, 'b'), std::string(limit, 'c'),
                                  std::string(limit + 1, 'd'), std::string(100, 'e')};
  out.push_back(std::string(limit - 2, 'f') + "\xC3\xA9");   // 2-byte character ends at the limit
  out.push_back(std::string(limit - 1, 'g') + "\xC3\xA9");   // straddles it
  out.push_back("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80");  // 16 bytes
  out.push_back(std::string("a\0b", 3));                       // NUL inside
  return out;
}

TEST(ValueString, BothFormsAroundTheInlineLimit) {
  const auto texts = texts_around_inline_limit();
  for (const std::string& text : texts) {
    SCOPED_TRACE("length " + std::to_string(text.size()));
    const Value v = str(text);
    ASSERT_TRUE(v.is(Value::Kind::String));
    EXPECT_EQ(v.as_string(), text);
    // Made from a shared block: the same value, whichever form it takes.
    const Value from_block = Value::string(SharedString(text));
    EXPECT_EQ(from_block.as_string(), text);
    EXPECT_EQ(from_block, v);
    EXPECT_EQ(v.shared_string().view(), text);
    EXPECT_EQ(v.debug_string(), from_block.debug_string());
    // Copies, moves and assignments keep the text and leave the source usable.
    Value copy = v;
    EXPECT_EQ(copy.as_string(), text);
    Value moved = std::move(copy);
    EXPECT_TRUE(copy.is_null());  // NOLINT: a moved-from value is Null
    EXPECT_EQ(moved.as_string(), text);
    Value assigned = str(std::string(40, 'z'));
    assigned = moved;
    EXPECT_EQ(assigned.as_string(), text);
    assigned = str("other");
    EXPECT_EQ(moved.as_string(), text);
    const Value& alias = assigned;
    assigned = alias;
    EXPECT_EQ(assigned.as_string(), "other");
    // Inside containers.
    const Value list = Value::list({v, str(text + "x")});
    EXPECT_EQ(list.as_list()[0].as_string(), text);
    EXPECT_EQ(list.as_list()[1].as_string(), text + "x");
    const Value map = Value::map({{"k", v}});
    EXPECT_EQ(map.map_find("k")->as_string(), text);
    // Equality against every other text: equal exactly when the bytes are.
    for (const std::string& other : texts) {
      EXPECT_EQ(v == str(other), text == other) << "vs length " << other.size();
    }
    EXPECT_NE(v, Value::bytes(std::vector<uint8_t>(text.begin(), text.end())));
  }
}

// Alternately a list and a one-entry map around `leaf`, `depth` levels deep.
Value nest(size_t depth, Value leaf) {
  Value v = std::move(leaf);
  for (size_t i = 0; i < depth; ++i) {
    v = (i % 2 == 0) ? Value::list({std::move(v)}) : Value::map({{"k", std::move(v)}});
  }
  return v;
}

TEST(ValueNesting, DeepestAcceptedValueIsSafe) {
  Value a = nest(kMaxValueDepth, i64(1));
  Value b = nest(kMaxValueDepth, i64(1));
  Value c = nest(kMaxValueDepth, i64(2));
  EXPECT_EQ(a.nesting_depth(), kMaxValueDepth);
  EXPECT_EQ(i64(1).nesting_depth(), 0u);
  EXPECT_EQ(Value::list({}).nesting_depth(), 1u);
  EXPECT_EQ(Value::list({i64(1), Value::list({Value::map({})}), i64(2)}).nesting_depth(), 3u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  std::string opening, closing;
  for (size_t level = kMaxValueDepth; level-- > 0;) {
    opening += level % 2 == 0 ? "List([" : "Map({PropertyKey(\"k\"): ";
    closing.insert(0, level % 2 == 0 ? "])" : "})");
  }
  EXPECT_EQ(a.debug_string(), opening + "Int64(1)" + closing);
}

TEST(ValueNesting, NothingRecursesOverDepth) {
  // Far deeper than any producer accepts: equality, debug text, depth and
  // destruction use no call stack per level.
  const size_t depth = 200000;
  Value a = nest(depth, Value::null());
  Value b = nest(depth, Value::null());
  EXPECT_EQ(a.nesting_depth(), depth);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.debug_string().size(), b.debug_string().size());
  Value shared = a;  // the inner blocks survive the first release
  a = Value::null();
  EXPECT_EQ(shared, b);
}

TEST(Ids, Texts) {
  EXPECT_EQ(to_string(NodeId(7)), "7");
  EXPECT_EQ(to_string(EdgeId(42)), "42");
  EXPECT_EQ(debug_string(NodeId(7)), "NodeId(7)");
  EXPECT_EQ(debug_string(NodeId(18446744073709551615ull)), "NodeId(INVALID)");
  EXPECT_EQ(debug_string(NodeId(18446744073709551614ull)), "NodeId(18446744073709551614)");
  EXPECT_EQ(debug_string(EdgeId(3)), "EdgeId(3)");
  EXPECT_EQ(debug_string(EdgeId::invalid()), "EdgeId(INVALID)");
  EXPECT_EQ(debug_string(EpochId(5)), "EpochId(5)");
  EXPECT_EQ(debug_string(EpochId(18446744073709551615ull)), "EpochId(18446744073709551615)");
  EXPECT_LT(NodeId(2), NodeId(10));
  EXPECT_EQ(kSystemTx, TxId(1));
}

TEST(PropertyKey, ByteOrderAndDebug) {
  EXPECT_LT(PropertyKey("Z"), PropertyKey("a"));
  EXPECT_LT(PropertyKey("ab"), PropertyKey("abc"));
  EXPECT_LT(PropertyKey("z"), PropertyKey("\xC3\xA9"));  // unsigned bytes
  EXPECT_EQ(PropertyKey("name"), PropertyKey(std::string("name")));
  EXPECT_EQ(PropertyKey("name").debug_string(), R"(PropertyKey("name"))");
  EXPECT_EQ(Timestamp(1500).debug_string(), "Timestamp(1500\xCE\xBCs)");
}

}  // namespace
}  // namespace velmora::common
