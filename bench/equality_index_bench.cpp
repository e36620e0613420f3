// The store's equality index on one machine in one run, on 100k Person nodes
// among 300k Post and 600k Comment nodes (created in one random order of the
// three labels; every node has a distinct integer id, a permutation):
//   (a) building the index of Person.id (the first lookup), ns per person;
//   (b) a seek of one id (IndexSeekOperator: candidates, label and
//       visibility tests, the chunk) vs a plain absl::flat_hash_map from id
//       to node, the structure a careful engineer would keep by hand;
//   (c) the same lookup as a scan of every Person (what plans did before);
//   (d) the index's memory: bytes per person as the store reports it, and the
//       heap's growth over the build;
//   (e) writing a person's property under the indexed key (the write
//       refreshes the index) and under another key.
// Times are CPU times (the machine is shared); medians over
// --benchmark_repetitions in the summary after the table.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bench_summary.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/operator/scan/index_seek_operator.h"
#include "velmora/execution/operator/scan/scan_operator.h"

namespace {

using velmora::common::EpochId;
using velmora::common::kSystemTx;
using velmora::common::NodeId;
using velmora::common::Value;
using velmora::core::LpgStore;

constexpr int64_t kPersons = 100'000, kPosts = 300'000, kComments = 600'000;
constexpr int64_t kNodes = kPersons + kPosts + kComments;
constexpr int kLookups = 1024;

struct Built {
  std::shared_ptr<LpgStore> store;
  std::vector<int64_t> person_ids;  // the ids of the Person nodes
};

Built build() {
  Built b;
  b.store = LpgStore::with_config({});
  std::mt19937_64 rng(42);
  std::vector<int64_t> ids(kNodes);
  for (int64_t i = 0; i < kNodes; ++i) ids[i] = i;
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<int> labels(kNodes, 2);
  std::fill(labels.begin(), labels.begin() + kPersons, 0);
  std::fill(labels.begin() + kPersons, labels.begin() + kPersons + kPosts, 1);
  std::shuffle(labels.begin(), labels.end(), rng);
  const std::string_view names[] = {"Person", "Post", "Comment"};
  for (int64_t i = 0; i < kNodes; ++i) {
    NodeId n = b.store->create_node_versioned({names[labels[i]]}, EpochId(0), kSystemTx);
    b.store->set_node_property(n, "id", Value::int64(ids[i]));
    if (labels[i] == 0) b.person_ids.push_back(ids[i]);
  }
  return b;
}

const Built& shared() {
  static const Built b = [] {
    Built built = build();
    std::vector<NodeId> out;  // the index, made once for the lookups
    built.store->equal_property_candidates(*built.store->find_label_id("Person"), "id", Value::int64(0), out);
    return built;
  }();
  return b;
}

size_t heap_bytes() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void BM_BuildIndex(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Built b = build();
    const uint32_t person = *b.store->find_label_id("Person");
    malloc_trim(0);
    const size_t before = heap_bytes();
    std::vector<NodeId> out;
    state.ResumeTiming();
    b.store->equal_property_candidates(person, "id", Value::int64(7), out);
    state.PauseTiming();
    state.counters["heap_bytes_per_person"] = double(heap_bytes() - before) / kPersons;
    state.counters["reported_bytes_per_person"] = double(b.store->equality_index_bytes()) / kPersons;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPersons);
}
BENCHMARK(BM_BuildIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Seek(benchmark::State& state) {
  const Built& b = shared();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    // One operator per lookup, as a query plans it.
    velmora::execution::IndexSeekOperator op(b.store, "Person", "id",
                                             Value::int64(b.person_ids[i++ % kLookups]), EpochId(0), std::nullopt);
    auto chunk = op.next();
    found += chunk.ok() && chunk->has_value() ? (*chunk)->row_count() : 0;
  }
  if (found != static_cast<size_t>(state.iterations())) state.SkipWithError("a seek missed its node");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Seek);

void BM_PlainHashMap(benchmark::State& state) {
  const Built& b = shared();
  // The map a program would keep beside the store: id -> node.
  absl::flat_hash_map<int64_t, uint64_t> by_id;
  for (NodeId n : b.store->nodes_by_label("Person")) by_id.emplace(b.store->get_node_property(n, "id")->as_int64(), n.value);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    auto it = by_id.find(b.person_ids[i++ % kLookups]);
    found += it != by_id.end();
    benchmark::DoNotOptimize(it);
  }
  if (found != static_cast<size_t>(state.iterations())) state.SkipWithError("a lookup missed its node");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainHashMap);

void BM_ScanEveryPerson(benchmark::State& state) {
  const Built& b = shared();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const int64_t wanted = b.person_ids[i++ % kLookups];
    velmora::execution::ScanOperator scan(b.store, std::string("Person"), EpochId(0), std::nullopt);
    for (auto chunk = scan.next(); chunk.ok() && chunk->has_value(); chunk = scan.next()) {
      const auto& column = (*chunk)->columns[0];
      std::vector<NodeId> ids;
      for (size_t r = 0; r < (*chunk)->row_count(); ++r) ids.emplace_back(static_cast<uint64_t>(column.get_value(r)->as_int64()));
      b.store->visit_node_property(std::span<const NodeId>(ids), "id", [&](size_t, const Value* v) {
        found += v && v->as_int64() == wanted;
      });
    }
  }
  if (found != static_cast<size_t>(state.iterations())) state.SkipWithError("a scan missed its node");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanEveryPerson)->Unit(benchmark::kMicrosecond);

// Writing a property of a person: its value under a key an index covers
// (the index is refreshed) and under one no index covers.
void set_property(benchmark::State& state, const char* key) {
  const Built& b = shared();
  const auto persons = b.store->nodes_by_label("Person");
  size_t i = 0;
  for (auto _ : state) {
    const NodeId n = persons[i % persons.size()];
    b.store->set_node_property(n, key, Value::int64(b.person_ids[i % persons.size()] + (i & 1) * kNodes));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SetIndexedProperty(benchmark::State& state) { set_property(state, "id"); }
void BM_SetOtherProperty(benchmark::State& state) { set_property(state, "other"); }
BENCHMARK(BM_SetIndexedProperty);
BENCHMARK(BM_SetOtherProperty);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::SummaryReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  using velmora::bench::figure;
    std::printf("\nSummary (%lld persons among %lld nodes; medians of %zu repetitions; CPU time)\n",
              (long long)kPersons, (long long)kNodes, r.repetitions("BM_Seek"));
  std::printf("(a) building Person.id: %s ns/person\n", figure(r.ns_per_item("BM_BuildIndex"), 1).c_str());
  const double seek = r.ns_per_item("BM_Seek"), plain = r.ns_per_item("BM_PlainHashMap");
  std::printf("(b) one id: seek %s ns, plain hash map %s ns = %sx (for reference: the seek takes the store's locks, "
              "tests label and visibility and makes a chunk)\n",
              figure(seek).c_str(), figure(plain).c_str(), figure(seek / plain).c_str());
  std::printf("(c) one id by scanning every person: %s us\n", figure(r.ns_per_item("BM_ScanEveryPerson") / 1e3).c_str());
  std::printf("(d) memory of Person.id: %s bytes/person reported (%s MB), heap growth %s bytes/person\n",
              figure(r.counter("BM_BuildIndex", "reported_bytes_per_person"), 1).c_str(),
              figure(r.counter("BM_BuildIndex", "reported_bytes_per_person") * kPersons / 1e6, 1).c_str(),
              figure(r.counter("BM_BuildIndex", "heap_bytes_per_person"), 1).c_str());
  std::printf("(e) writing a person's property: %s ns under the indexed key, %s ns under another\n",
              figure(r.ns_per_item("BM_SetIndexedProperty"), 1).c_str(),
              figure(r.ns_per_item("BM_SetOtherProperty"), 1).c_str());
  benchmark::Shutdown();
  return 0;
}
