// Readers beside writers, through the engine database as users reach it.
//
//   isolation_bench writers [seconds] [both|create_node|set_node_property]
//       100k nodes / 1M random edges in memory. A triangle count alone and
//       three at once, then two threads of small direct calls (create_node and
//       set_node_property in turn, or only one of them) alone, then both
//       together: three threads counting
//       triangles beside the two writers. Prints the writers' p50 / p99 /
//       worst call time and the readers' median time beside the writers,
//       alone and three at once without writers.
//   isolation_bench overwrites [count]
//       The resident set across `count` overwrites of one property while a
//       transaction that read it stays open (a long reader), and after it
//       ends and as many overwrites again.
//   isolation_bench delete [nodes]
//       DELETE n of every node (and five times as many edges) beside a thread
//       reading node_count and edge_count: the statement's time and the
//       slowest count call.
//   isolation_bench reopen-build DIR | reopen-open DIR
//       A citation-size graph (400k nodes with a property, 2M edges) written
//       to DIR and closed; then, in a process of its own, DIR opened and its
//       resident set growth printed.
//
// Each figure is printed with the load average; compare builds side by side
// in one run (the same binary built from each tree).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "velmora/engine/database.h"
#include "velmora/engine/transaction.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using common::NodeId;
using common::Value;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

template <class T>
T must(common::Result<T> r) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

std::shared_ptr<engine::VelmoraDB> open_db(std::optional<std::string> path = std::nullopt) {
  engine::Config config = engine::Config::defaults();
  config.path = std::move(path);
  return must(engine::VelmoraDB::with_config(config));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

constexpr const char* kTriangles = "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N)-[:E]->(a) RETURN count(a) AS t";

// `calls`: "both" (create_node and set_node_property in turn), "create_node"
// or "set_node_property" alone.
void writers(double seconds, const std::string& calls) {
  constexpr size_t kNodes = 100'000, kEdges = 1'000'000;
  auto db = open_db();
  {
    std::mt19937_64 rng(7);
    std::vector<std::string> labels{"N"};
    for (size_t i = 0; i < kNodes; ++i) must(db->create_node_with_props(labels, {{"x", Value::int64(0)}}));
    // One statement per 1000 edges would need parameters; direct calls are plain.
    for (size_t i = 0; i < kEdges; ++i) must(db->create_edge(NodeId(rng() % kNodes), NodeId(rng() % kNodes), "E"));
  }
  std::printf("graph: %zu nodes, %zu edges (load %s)\n", db->node_count(), db->edge_count(), load().c_str());
  auto count_once = [&] {
    const auto t = Clock::now();
    auto r = must(db->execute(kTriangles));
    (void)r;
    return ms_since(t);
  };
  std::vector<double> alone;
  for (int i = 0; i < 7; ++i) alone.push_back(count_once());
  std::printf("triangle count alone: median %.1f ms (load %s)\n", percentile(alone, 0.5), load().c_str());
  // Three readers at once share the processors: their time without writers
  // is the baseline of their time beside them.
  auto run_readers = [&](std::atomic<bool>& done, std::vector<double>& reads, std::mutex& m) {
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&] {
        std::vector<double> mine;
        while (!done.load(std::memory_order_relaxed)) mine.push_back(count_once());
        std::lock_guard lock(m);
        reads.insert(reads.end(), mine.begin(), mine.end());
      });
    }
    return readers;
  };
  std::vector<double> three_alone;
  {
    std::atomic<bool> done{false};
    std::mutex m;
    auto readers = run_readers(done, three_alone, m);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
    done = true;
    for (auto& t : readers) t.join();
  }
  std::printf("3 triangle counts at once, no writers: %zu runs, median %.1f ms (load %s)\n", three_alone.size(),
              percentile(three_alone, 0.5), load().c_str());

  // Each writer's call times, by kind: [0] create_node, [1] set_node_property.
  using WriterTimes = std::array<std::vector<double>, 2>;
  auto run_writers = [&](std::atomic<bool>& done, WriterTimes& times, std::mutex& m) {
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
      threads.emplace_back([&, w] {
        std::mt19937_64 rng(100 + w);
        WriterTimes mine;
        std::vector<std::string> labels{"W"};
        for (uint64_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
          const auto t = Clock::now();
          const bool create = calls == "both" ? i % 2 == 0 : calls == "create_node";
          if (create) {
            must(db->create_node(labels));
          } else {
            must(db->set_node_property(NodeId(rng() % kNodes), "x", Value::int64(static_cast<int64_t>(i))));
          }
          mine[create ? 0 : 1].push_back(ms_since(t));
        }
        std::lock_guard lock(m);
        for (int k = 0; k < 2; ++k) times[k].insert(times[k].end(), mine[k].begin(), mine[k].end());
      });
    }
    return threads;
  };
  auto report_writers = [&](const char* what, const WriterTimes& times) {
    std::vector<double> all = times[0];
    all.insert(all.end(), times[1].begin(), times[1].end());
    std::printf("%s: %zu calls, p50 %.4f ms, p99 %.4f ms, worst %.3f ms (load %s)\n", what, all.size(),
                percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0), load().c_str());
    const char* kinds[] = {"create_node", "set_node_property"};
    for (int k = 0; k < 2; ++k) {
      if (times[k].empty()) continue;
      std::printf("  %s: p99 %.4f ms, worst %.3f ms\n", kinds[k], percentile(times[k], 0.99),
                  percentile(times[k], 1.0));
    }
  };
  {
    std::atomic<bool> done{false};
    WriterTimes times;
    std::mutex m;
    auto threads = run_writers(done, times, m);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
    done = true;
    for (auto& t : threads) t.join();
    report_writers("writers alone", times);
  }
  {
    std::atomic<bool> done{false};
    WriterTimes times;
    std::vector<double> reads;
    std::mutex m;
    auto threads = run_writers(done, times, m);
    auto readers = run_readers(done, reads, m);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    done = true;
    for (auto& t : threads) t.join();
    for (auto& t : readers) t.join();
    report_writers("writers beside 3 triangle counts", times);
    std::printf("triangle count beside writers: %zu runs, median %.1f ms, worst %.1f ms; alone %.1f ms: %.2fx; "
                "3 at once without writers %.1f ms: %.2fx\n",
                reads.size(), percentile(reads, 0.5), percentile(reads, 1.0), percentile(alone, 0.5),
                percentile(reads, 0.5) / percentile(alone, 0.5), percentile(three_alone, 0.5),
                percentile(reads, 0.5) / percentile(three_alone, 0.5));
  }
}

void overwrites(int64_t count) {
  auto db = open_db();
  const NodeId n = must(db->create_node_with_props(std::vector<std::string>{"N"}, {{"x", Value::int64(0)}}));
  for (int i = 0; i < 1000; ++i) must(db->create_node_with_props(std::vector<std::string>{"N"}, {{"x", Value::int64(i)}}));
  const double start = resident_mib();
  auto overwrite = [&](int64_t from) {
    for (int64_t i = 0; i < count; ++i) must(db->set_node_property(n, "x", Value::int64(from + i)));
  };
  std::printf("overwrites: resident %.1f MiB at the start (load %s)\n", start, load().c_str());
  {
    auto reader = db->begin_transaction();
    auto seen = must(reader->execute("MATCH (n:N) WHERE id(n) = 0 RETURN n.x AS x"));
    const auto t = Clock::now();
    overwrite(1);
    const double during = resident_mib();
    auto again = must(reader->execute("MATCH (n:N) WHERE id(n) = 0 RETURN n.x AS x"));
    std::printf("after %lld overwrites beside an open reader: %+.1f MiB (%.0f ms); the reader reads %s then %s\n",
                static_cast<long long>(count), during - start, ms_since(t), seen.rows.at(0).at(0).debug_string().c_str(),
                again.rows.at(0).at(0).debug_string().c_str());
    (void)reader->rollback();
  }
  overwrite(count + 1);
  std::printf("after the reader ended and %lld more: %+.1f MiB (load %s)\n", static_cast<long long>(count),
              resident_mib() - start, load().c_str());
}

// A DELETE of every node (`nodes` nodes, five times as many edges) while a
// poller reads node_count and edge_count: the statement's time and the
// slowest count call (the counts catch up with the statement's epoch once).
void delete_all(size_t nodes) {
  auto db = open_db();
  std::mt19937_64 rng(5);
  std::vector<std::string> labels{"N"};
  for (size_t i = 0; i < nodes; ++i) must(db->create_node(labels));
  for (size_t i = 0; i < 5 * nodes; ++i) must(db->create_edge(NodeId(rng() % nodes), NodeId(rng() % nodes), "E"));
  std::atomic<bool> done{false};
  std::vector<double> calls;
  std::thread poller([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const auto t = Clock::now();
      (void)db->node_count();
      (void)db->edge_count();
      calls.push_back(ms_since(t));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t = Clock::now();
  must(db->execute("DELETE n"));
  const double took = ms_since(t);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  done = true;
  poller.join();
  std::printf("DELETE n of %zu nodes, %zu edges: %.1f ms; node_count+edge_count beside it: %zu calls, p99 %.4f ms, "
              "worst %.3f ms; after: %zu nodes, %zu edges (load %s)\n",
              nodes, 5 * nodes, took, calls.size(), percentile(calls, 0.99), percentile(calls, 1.0), db->node_count(),
              db->edge_count(), load().c_str());
}

void reopen_build(const std::string& dir) {
  constexpr size_t kPapers = 400'000, kCites = 2'000'000;
  auto db = open_db(dir);
  std::mt19937_64 rng(37);
  std::vector<std::string> labels{"Paper"};
  for (size_t i = 0; i < kPapers; ++i) {
    must(db->create_node_with_props(labels, {{"venue", Value::int64(static_cast<int64_t>(rng() % 1000))}}));
  }
  for (size_t i = 0; i < kCites; ++i) must(db->create_edge(NodeId(rng() % kPapers), NodeId(rng() % kPapers), "CITES"));
  if (auto st = db->close(); !st.ok()) std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
}

void reopen_open(const std::string& dir) {
  const double before = resident_mib();
  const auto t = Clock::now();
  auto db = open_db(dir);
  const double opened = ms_since(t);
  auto r = must(db->execute("MATCH (p:Paper) WHERE p.venue = 7 RETURN count(p) AS c"));
  std::printf("reopen: %zu nodes, %zu edges, resident +%.1f MiB after open (%.0f ms) and a first answer %s "
              "(load %s)\n",
              db->node_count(), db->edge_count(), resident_mib() - before, opened,
              r.rows.at(0).at(0).debug_string().c_str(), load().c_str());
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "writers";
  if (mode == "writers") velmora::writers(argc > 2 ? std::atof(argv[2]) : 10.0, argc > 3 ? argv[3] : "both");
  else if (mode == "overwrites") velmora::overwrites(argc > 2 ? std::atoll(argv[2]) : 1'000'000);
  else if (mode == "delete") velmora::delete_all(argc > 2 ? std::atoll(argv[2]) : 100'000);
  else if (mode == "reopen-build" && argc > 2) velmora::reopen_build(argv[2]);
  else if (mode == "reopen-open" && argc > 2) velmora::reopen_open(argv[2]);
  else {
    std::fprintf(stderr,
                 "usage: isolation_bench writers [s] [both|create_node|set_node_property] | delete [nodes] | "
                 "overwrites [n] | reopen-build DIR | reopen-open DIR\n");
    return 2;
  }
  return 0;
}
