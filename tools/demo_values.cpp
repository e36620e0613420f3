// Prints a few values in their debug form; run by scripts/demo.
#include <cstdio>
#include <limits>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"

int main() {
  using velmora::common::Value;
  // One value of each kind. 1e23 and 0.1 + 0.2 are doubles that differ from the decimals written,
  // which shows how the debug text renders floats.
  const Value values[] = {
      Value::null(),
      Value::boolean(true),
      Value::int64(-5),
      Value::float64(1e23),
      Value::float64(0.1 + 0.2),
      Value::float64(std::numeric_limits<double>::infinity()),
      Value::string("Ann says \"hi\"\n"),
      Value::bytes(std::vector<uint8_t>{7, 8, 9}),
      Value::timestamp(velmora::common::Timestamp(1500)),
      Value::list({Value::int64(1), Value::null()}),
      Value::map({{"name", Value::string("Ann")}, {"age", Value::int64(30)}}),
  };
  // The debug string is a temporary that lives through the printf call.
  for (const auto& v : values) std::printf("%s\n", v.debug_string().c_str());
  // Ids print through the free debug_string function, not through Value.
  std::printf("%s\n", velmora::common::debug_string(velmora::common::NodeId(7)).c_str());
  return 0;
}
