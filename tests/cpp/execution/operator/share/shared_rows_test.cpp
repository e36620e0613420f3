#include "velmora/execution/operator/share/shared_rows.h"

#include <gtest/gtest.h>

#include "execution/support/chunk_source.h"

namespace velmora::execution {
namespace {

using namespace velmora::execution::testing;

// Two readers of one input: each sees every row in order, the input is
// pulled to its end once per run, a failure reaches the reader that pulled,
// and a reset or rearm starts a new run.
TEST(SharedRowsTest, ReadersSeeTheInputOncePulled) {
  const std::string kAll = "(Int64(1))(Int64(2))(Int64(3))(Int64(4))(Int64(5))";
  auto [src, raw] = source({int_chunk(1, 3), int_chunk(4, 2)});
  raw->fail_before = 1;
  auto rows = std::make_shared<SharedRows>(std::move(src));
  SharedRowsReader first(rows), second(rows);
  EXPECT_EQ(step(second), "error");
  EXPECT_EQ(show(drain_rows(first)), kAll);
  const size_t pulls = raw->pulls;
  EXPECT_EQ(show(drain_rows(second)), kAll);
  EXPECT_EQ(raw->pulls, pulls);  // read from what was kept
  EXPECT_EQ(step(first), "end");

  first.reset();
  second.reset();
  EXPECT_EQ(show(drain_rows(second)), kAll);
  EXPECT_EQ(show(drain_rows(first)), kAll);
  EXPECT_EQ(first.name(), "SharedRows");
}

}  // namespace
}  // namespace velmora::execution
