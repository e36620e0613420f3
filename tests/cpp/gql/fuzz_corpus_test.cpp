#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "query_invariants.h"

namespace velmora::gql {
namespace {

// Replays the inputs the fuzzer found interesting (no fuzzing here).
TEST(FuzzCorpus, EveryInputKeepsTheInvariants) {
  const std::filesystem::path dir = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/cpp/gql/fuzz_corpus";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(testing::check_query_invariants(text), "") << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace velmora::gql
