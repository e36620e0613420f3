// The parser's fuzz corpus through every pass of the plan: whatever the text,
// translation, substitution, binding, push-down and display either succeed
// or report an error; nothing crashes, and every plan stays within the bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "velmora/query/binder.h"
#include "velmora/query/logical_plan_depth.h"
#include "velmora/query/optimizer.h"
#include "velmora/query/parameters.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/translator.h"

namespace velmora::query {
namespace {

TEST(CorpusPasses, EveryInputGoesThroughEveryPass) {
  const std::filesystem::path dir = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/cpp/gql/fuzz_corpus";
  size_t translated = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto plan = translate(text);
    if (!plan.ok()) {
      const auto kind = plan.error().kind();
      EXPECT_TRUE(kind == common::Error::Kind::Query || kind == common::Error::Kind::Internal) << entry.path();
      continue;
    }
    ++translated;
    EXPECT_LE(operator_depth(plan->root), kMaxPlanDepth) << entry.path();
    const std::string before = display(plan->root);
    EXPECT_EQ(before.find('\n'), std::string::npos) << entry.path();
    // With an empty map a parameter fails; with every name given it does not.
    (void)substitute_parameters(*plan, {});
    auto bound = Binder().bind(*plan);
    if (!bound.ok()) {
      EXPECT_EQ(bound.error().query_error().kind, common::QueryErrorKind::Semantic) << entry.path();
    }
    LogicalPlan pushed = Optimizer().optimize(std::move(*plan));
    EXPECT_FALSE(display(pushed.root).empty());
  }
  EXPECT_GT(translated, 0u);
}

}  // namespace
}  // namespace velmora::query
