// The plan's own passes against parsing alone: translation (which parses),
// binding and filter push-down, for a small query and a wide one. The fixed
// cost of a small query should stay a small multiple of parsing it.
#include <benchmark/benchmark.h>

#include <string>

#include "velmora/gql/parser.h"
#include "velmora/query/binder.h"
#include "velmora/query/optimizer.h"
#include "velmora/query/parameters.h"
#include "velmora/query/translator.h"

namespace {

using namespace velmora;

const char* const kSmall = "MATCH (n:Person) WHERE n.age > 60 RETURN n.name";
const char* const kTwoHops =
    "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.age < 30 RETURN count(c)";

// About `bytes` of patterns with property maps, a WHERE and many items.
std::string wide_query(size_t bytes) {
  std::string q = "MATCH (a:Person {name: 'start', age: 30})";
  for (size_t i = 0; q.size() < bytes / 2; ++i) {
    const std::string n = std::to_string(i);
    q += ", (a)-[r" + n + ":KNOWS]->(n" + n + ":Person {name: 'n\\'" + n + "', score: " + n + ".5 * 2 + $p})";
  }
  q += " WHERE a.age >= 18 AND NOT a.name = \"x\" RETURN DISTINCT a.name AS name";
  for (size_t i = 0; q.size() < bytes; ++i) q += ", a.k" + std::to_string(i);
  return q + " ORDER BY name DESC SKIP 1 LIMIT 10";
}

std::string text_of(const benchmark::State& state) {
  switch (state.range(0)) {
    case 0: return kSmall;
    case 1: return kTwoHops;
    default: return wide_query(10 << 10);
  }
}

void BM_Parse(benchmark::State& state) {
  const std::string text = text_of(state);
  for (auto _ : state) {
    auto statement = gql::Parser(text).parse();
    benchmark::DoNotOptimize(statement);
  }
}

void BM_Translate(benchmark::State& state) {
  const std::string text = text_of(state);
  for (auto _ : state) {
    auto plan = query::translate(text);
    if (!plan.ok()) {
      state.SkipWithError(plan.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(plan);
  }
}

// Translation, substitution, binding and push-down: everything before planning.
void BM_AllPlanPasses(benchmark::State& state) {
  const std::string text = text_of(state);
  query::ParameterMap params;
  params.emplace("p", common::Value::int64(1));
  for (auto _ : state) {
    auto plan = query::translate(text);
    if (!plan.ok() || !query::substitute_parameters(*plan, params).ok() || !query::Binder().bind(*plan).ok()) {
      state.SkipWithError("a pass failed");
      break;
    }
    query::LogicalPlan pushed = query::Optimizer().optimize(std::move(*plan));
    benchmark::DoNotOptimize(pushed);
  }
}

BENCHMARK(BM_Parse)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Translate)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllPlanPasses)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
