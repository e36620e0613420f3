#include "velmora/common/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/common/ids.h"

namespace velmora::common {
namespace {

TEST(ValueDebug, Scalars) {
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value::null(), "Null"},
      {Value::boolean(true), "Bool(true)"},
      {Value::int64(-5), "Int64(-5)"},
      {Value::float64(1.0), "Float64(1)"},
      {Value::float64(0.5), "Float64(0.5)"},
      {Value::float64(-0.0), "Float64(-0)"},
      {Value::float64(1e20), "Float64(100000000000000000000)"},
      {Value::float64(1e23), "Float64(100000000000000000000000)"},
      {Value::float64(0.1 + 0.2), "Float64(0.30000000000000004)"},
      {Value::float64(std::nan("")), "Float64(NaN)"},
      {Value::float64(std::numeric_limits<double>::infinity()), "Float64(inf)"},
      {Value::float64(-std::numeric_limits<double>::infinity()), "Float64(-inf)"},
      {Value::bytes(std::vector<uint8_t>{7, 8, 9}), "Bytes([7; 3 bytes])"},
      {Value::bytes(std::vector<uint8_t>{}), "Bytes([0; 0 bytes])"},
      {Value::bytes(std::vector<uint8_t>{255}), "Bytes([255; 1 bytes])"},
      {Value::timestamp(Timestamp(1500)), "Timestamp(Timestamp(1500\xCE\xBCs))"},
      {Value::list({}), "List([])"},
      {Value::list({Value::int64(1), Value::null()}), "List([Int64(1), Null])"},
      {Value::map({{"name", Value::string("Ann")}, {"age", Value::int64(30)}}),
       "Map({PropertyKey(\"age\"): Int64(30), PropertyKey(\"name\"): String(\"Ann\")})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug_string(), c.text);
}

TEST(ValueEquality, Table) {
  EXPECT_NE(Value::int64(1), Value::float64(1.0));
  EXPECT_NE(Value::timestamp(Timestamp(5)), Value::int64(5));
  EXPECT_NE(Value::float64(std::nan("")), Value::float64(std::nan("")));
  auto nan_list = Value::list({Value::float64(std::nan(""))});
  EXPECT_NE(nan_list, nan_list);
  EXPECT_EQ(Value::float64(0.0), Value::float64(-0.0));
}

TEST(Ids, Texts) {
  EXPECT_EQ(to_string(NodeId(7)), "7");
  EXPECT_EQ(debug_string(NodeId(7)), "NodeId(7)");
  EXPECT_EQ(debug_string(NodeId::invalid()), "NodeId(INVALID)");
  EXPECT_EQ(debug_string(EdgeId::invalid()), "EdgeId(INVALID)");
  EXPECT_EQ(debug_string(EpochId(5)), "EpochId(5)");
}

}  // namespace
}  // namespace velmora::common
