#include <gtest/gtest.h>

#include "fuzz_corpus.h"
#include "query_invariants.h"

namespace velmora::gql {
namespace {

// Replays the inputs the fuzzer found interesting (no fuzzing here).
TEST(FuzzCorpus, EveryInputKeepsTheInvariants) {
  const auto inputs = testing::fuzz_corpus_inputs();
  for (const auto& [path, text] : inputs) EXPECT_EQ(testing::check_query_invariants(text), "") << path;
  EXPECT_FALSE(inputs.empty());
}

}  // namespace
}  // namespace velmora::gql
