// The deepest and widest texts the parser accepts go through every pass of
// the plan without deep recursion, also on a thread with a small stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "velmora/gql/parser.h"
#include "velmora/query/binder.h"
#include "velmora/query/logical_plan_depth.h"
#include "velmora/query/optimizer.h"
#include "velmora/query/parameters.h"
#include "velmora/query/plan_display.h"
#include "velmora/query/translator.h"

namespace velmora::query {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Runs `job` on a thread with a 4 MiB stack.
void on_small_stack(const std::function<void()>& job) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{4} << 20), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&job)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

// Every pass: translation, substitution, binding, push-down, display, and
// the plan's destruction. Returns the first failure's text, or "ok".
std::string all_passes(const std::string& text) {
  auto plan = translate(text);
  if (!plan.ok()) return plan.error().to_string();
  ParameterMap params;
  params.emplace("p", common::Value::int64(1));
  auto substituted = substitute_parameters(*plan, params);
  if (!substituted.ok()) return substituted.error().to_string();
  auto bound = Binder().bind(*plan);
  if (!bound.ok()) return bound.error().to_string();
  LogicalPlan pushed = Optimizer().optimize(std::move(*plan));
  if (display(pushed.root).empty()) return "empty display";
  return "ok";
}

// The deepest nesting of each kind that the parser accepts.
std::string deepest(const std::string& prefix, std::string_view open, std::string_view inner,
                    std::string_view close, std::string_view suffix) {
  for (size_t n = gql::kMaxNestingDepth + 2; n > 0; --n) {
    std::string text = prefix + repeat(open, n) + std::string(inner) + repeat(close, n) + std::string(suffix);
    if (gql::Parser(text).parse().ok()) return text;
  }
  return {};
}

TEST(PlanDepth, DeepestAcceptedTextsGoThroughEveryPass) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string ret = "MATCH (n) RETURN ";
  const std::string where = "MATCH (n) WHERE ";
  std::vector<Case> cases = {
      {"parentheses", deepest(ret, "(", "$p", ")", "")},
      {"NOT", deepest(where, "NOT ", "n.x", "", " RETURN n")},
      {"minus", deepest(ret, "- ", "$p", "", "")},
      {"lists", deepest(ret, "[", "n.x", "]", "")},
      {"calls", deepest(ret, "size(", "n", ")", "")},
      {"chain", deepest(ret, "", "1", " + $p", "")},
      {"EXISTS", deepest(where, "EXISTS { MATCH (n)->(m {a: ", "$p", "}) }", " RETURN n")},
      {"EXISTS in WHERE", deepest(where, "EXISTS { MATCH (n)->(m) WHERE ", "n.x = $p", " }", " RETURN n")},
      {"aggregate", deepest("MATCH (n) RETURN n.k, sum(", "(", "n.x", ")", ") ORDER BY n.k")},
      {"insert", deepest("INSERT (:L {a: ", "(", "-$p", ")", "})")},
      {"property map", deepest("MATCH (n {a: ", "[", "$p", "]", "}) RETURN n")},
      {"with", deepest("MATCH (n) WITH ", "(", "n", ")", " AS m WHERE m.x = 1 RETURN DISTINCT m")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.text.empty());
    std::string result;
    on_small_stack([&] { result = all_passes(c.text); });
    EXPECT_EQ(result, "ok");

  }
}

// Wide input stays shallow: long lists, many items and property entries are
// fine; a plan deeper than the plan bound is refused.
TEST(PlanDepth, WideInputs) {
  const size_t wide = 5'000;
  std::string entries;
  for (size_t i = 0; i < wide; ++i) entries += (i ? ", k" : "k") + std::to_string(i) + ": $p";
  std::string items;
  for (size_t i = 0; i < wide; ++i) items += (i ? ", n.k" : "n.k") + std::to_string(i);
  std::string any, all;
  for (size_t i = 0; i < 10'000; ++i) {
    any += (i ? " OR n.k = " : "n.k = ") + std::to_string(i);
    all += (i ? " AND n.k <> " : "n.k <> ") + std::to_string(i);
  }
  const std::string texts[] = {
      "MATCH (n) WHERE " + any + " RETURN n",
      "MATCH (n)-[e]->(m) WHERE " + all + " AND m.k = $p RETURN n",
      "MATCH (n) RETURN [" + repeat("$p, ", wide) + "1]",
      "MATCH (n {" + entries + "}) RETURN n",
      "MATCH (n) RETURN " + items,
      "MATCH (n) RETURN DISTINCT " + items,
      "MATCH (n" + repeat(":L", wide) + ") RETURN n",
      "MATCH (a)" + repeat("->()", 400) + " RETURN a",
      "MATCH (a)" + repeat("->(a)", 200) + " RETURN a",
      // The node patterns of an INSERT are a flat list, however long.
      "INSERT (a)" + repeat(", (:L {x: 1})", 10'000),
  };
  for (const auto& text : texts) {
    std::string result;
    on_small_stack([&] { result = all_passes(text); });
    EXPECT_EQ(result, "ok") << text.substr(0, 60);
  }
  const std::string too_deep[] = {
      "MATCH (a)" + repeat("->(b)", 5'000) + " RETURN a",
      "MATCH (a)" + repeat(", ()", 600) + " RETURN a",
      // Subquery plans count on from the operator holding them.
      "MATCH (n) WHERE EXISTS { MATCH (n)" + repeat("->()", 300) + " } WITH n MATCH (n)" + repeat("->()", 300) +
          " RETURN n",
  };
  for (const auto& text : too_deep) {
    std::string result;
    on_small_stack([&] { result = all_passes(text); });
    EXPECT_EQ(result, "Query error: syntax error: Query is nested too deeply") << text.substr(0, 60);
  }
}

TEST(PlanDepth, BoundedPlansStayWithinTheBound) {
  auto plan = translate("MATCH (a)" + repeat("->()", 500) + " RETURN a");
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(operator_depth(plan->root), 502u);
  EXPECT_FALSE(translate("MATCH (a)" + repeat("->()", 511) + " RETURN a").ok());
  EXPECT_EQ(operator_depth(LogicalOperator()), 1u);
}

}  // namespace
}  // namespace velmora::query
