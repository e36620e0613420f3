// Parsing speed over generated queries of growing size: the time should grow
// linearly with the text (1 MB about 100 times the time of 10 KB).
#include <benchmark/benchmark.h>

#include <string>

#include "velmora/gql/parser.h"

namespace {

// A wide query of about `bytes` bytes: many patterns with property maps, a
// WHERE with a few short conditions, and many RETURN items.
std::string generate_query(size_t bytes) {
  std::string q = "MATCH (a:Person {name: 'start', age: 30})";
  for (size_t i = 0; q.size() < bytes / 2; ++i) {
    std::string n = std::to_string(i);
    q += ", (a)-[r" + n + ":KNOWS]->(n" + n + ":Person {name: 'n\\'" + n + "', score: " + n +
         ".5 * 2 + $p})";
  }
  q += " WHERE a.age >= 18 AND NOT a.name = \"x\" WITH a, n0 RETURN DISTINCT a.name AS name";
  for (size_t i = 0; q.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    q += ", coalesce(n" + n + ".name, [1, 2, 'three']) AS c" + n;
  }
  q += " ORDER BY name DESC SKIP 1 LIMIT 10";
  return q;
}

void BM_ParseQuery(benchmark::State& state) {
  const std::string query = generate_query(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto statement = velmora::gql::Parser(query).parse();
    if (!statement.ok()) {
      state.SkipWithError(statement.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(statement);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(query.size()));
}
BENCHMARK(BM_ParseQuery)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_LexQuery(benchmark::State& state) {
  const std::string query = generate_query(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    velmora::gql::Lexer lexer(query);
    size_t tokens = 0;
    while (lexer.next_token().kind != velmora::gql::TokenKind::Eof) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(query.size()));
}
BENCHMARK(BM_LexQuery)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
