// Calls from several threads on one database, engine only (no interpreter):
// small anchored queries (a few microseconds each) and heavy ones, each run
// from 1, 2 and 4 threads for a fixed time; prints the total calls per
// second and their ratio to one thread's. What four threads of small calls
// lose here is lost to the engine's own shared state (the kept-plan table,
// lock words, reference counts); the Python benchmark
// (bench/python/run_threads_bench) adds the interpreter lock.
// Beside the calls per second, the processor time a call took (all threads'
// time over all calls): on a loaded machine threads get less than a core
// each, and what they lose to each other shows as more time per call.
//   threads_bench [seconds per run] [rounds] [small|heavy|both]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "velmora/engine/config.h"
#include "velmora/engine/database.h"

namespace velmora {
namespace {

using common::NodeId;
using common::Value;

constexpr int kCustomers = 20'000;
constexpr int kKnows = 100'000;

// 20k customers with a shuffled uid, 100k random KNOWS edges.
std::shared_ptr<engine::VelmoraDB> customers() {
  auto db = engine::VelmoraDB::with_config(engine::Config::defaults()).value();
  std::vector<int64_t> uids(kCustomers);
  for (int i = 0; i < kCustomers; ++i) uids[i] = i;
  std::shuffle(uids.begin(), uids.end(), std::mt19937_64(3));
  std::vector<NodeId> ids;
  const std::vector<std::string> label{"Customer"};
  for (int i = 0; i < kCustomers; ++i) {
    ids.push_back(db->create_node_with_props(label, {{"uid", Value::int64(uids[i])}}).value());
  }
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
  for (int i = 0; i < kKnows; ++i) (void)db->create_edge(ids[pick(rng)], ids[pick(rng)], "KNOWS");
  return db;
}

const char* kSmall = "MATCH (c:Customer)-[:KNOWS]->(f) WHERE c.uid = $id RETURN count(f)";
const char* kHeavy = "MATCH (a:Customer)-[:KNOWS]->(b:Customer) WHERE b.uid > $id RETURN count(a)";

struct Rate {
  double calls_per_second;
  double cpu_us_per_call;
};

double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Total calls per second of `threads` threads each calling `text` for `seconds`.
Rate calls_per_second(engine::VelmoraDB& db, const char* text, int threads, double seconds) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<uint64_t> calls{0};
  std::atomic<double> cpu{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::mt19937_64 rng(100 + t);
      std::uniform_int_distribution<int64_t> id(0, kCustomers - 1);
      uint64_t n = 0;
      while (!go.load()) std::this_thread::yield();
      const double cpu_start = thread_cpu_seconds();
      while (!stop.load(std::memory_order_relaxed)) {
        auto r = db.execute_with_params(text, {{"id", Value::int64(id(rng))}});
        if (!r.ok()) {
          std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
          std::exit(1);
        }
        ++n;
      }
      calls += n;
      const double used = thread_cpu_seconds() - cpu_start;
      double seen = cpu.load();
      while (!cpu.compare_exchange_weak(seen, seen + used)) {
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {static_cast<double>(calls.load()) / took, cpu.load() * 1e6 / static_cast<double>(calls.load())};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void measure(engine::VelmoraDB& db, const char* name, const char* text, double seconds, int rounds) {
  const int counts[] = {1, 2, 4};
  std::vector<double> rates[3], cpu[3];
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 3; ++i) {
      const Rate rate = calls_per_second(db, text, counts[i], seconds);
      rates[i].push_back(rate.calls_per_second);
      cpu[i].push_back(rate.cpu_us_per_call);
    }
  }
  const double one = median(rates[0]);
  std::printf("%-6s one thread %10.0f calls/s (%.2f us cpu a call)", name, one, median(cpu[0]));
  for (int i = 1; i < 3; ++i) {
    const double m = median(rates[i]);
    std::printf(" | %d threads %10.0f calls/s = %.2fx (%.2f us cpu a call)", counts[i], m, m / one, median(cpu[i]));
  }
  std::printf("\n");
}

double load_average() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string which = argc > 3 ? argv[3] : "both";
  auto db = velmora::customers();
  for (int i = 0; i < 1000; ++i) (void)db->execute_with_params(velmora::kSmall, {{"id", velmora::Value::int64(i)}});
  std::printf("threads_bench: %d customers, %d KNOWS; %.1f s a run, median of %d rounds; load average %.1f\n",
              velmora::kCustomers, velmora::kKnows, seconds, rounds, velmora::load_average());
  if (which != "heavy") velmora::measure(*db, "small", velmora::kSmall, seconds, rounds);
  if (which != "small") velmora::measure(*db, "heavy", velmora::kHeavy, seconds, rounds);
  std::printf("load average %.1f\n", velmora::load_average());
  return 0;
}
