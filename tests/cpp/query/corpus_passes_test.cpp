// The parser's fuzz corpus through every pass of the plan: whatever the text,
// translation, substitution, binding, push-down and display either succeed
// or report an error; nothing crashes, and every plan stays within the bound.
#include <gtest/gtest.h>

#include <string>

#include "gql/fuzz_corpus.h"
#include "velmora/query/binder.h"
#include "velmora/query/logical_plan_depth.h"
#include "velmora/query/optimizer.h"
#include "velmora/query/parameters.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/translator.h"

namespace velmora::query {
namespace {

TEST(CorpusPasses, EveryInputGoesThroughEveryPass) {
  size_t translated = 0;
  for (const auto& [path, text] : gql::testing::fuzz_corpus_inputs()) {
    auto plan = translate(text);
    if (!plan.ok()) {
      const auto kind = plan.error().kind();
      EXPECT_TRUE(kind == common::Error::Kind::Query || kind == common::Error::Kind::Internal) << path;
      continue;
    }
    ++translated;
    EXPECT_LE(operator_depth(plan->root), kMaxPlanDepth) << path;
    const std::string before = display(plan->root);
    EXPECT_EQ(before.find('\n'), std::string::npos) << path;
    // With an empty map a parameter fails; with every name given it does not.
    (void)substitute_parameters(*plan, {});
    auto bound = Binder().bind(*plan);
    if (!bound.ok()) {
      EXPECT_EQ(bound.error().query_error().kind, common::QueryErrorKind::Semantic) << path;
    }
    LogicalPlan pushed = Optimizer().optimize(std::move(*plan));
    EXPECT_FALSE(display(pushed.root).empty());
  }
  EXPECT_GT(translated, 0u);
}

}  // namespace
}  // namespace velmora::query
