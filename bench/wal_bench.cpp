// Log writer and recovery against the plain system calls they are built on;
// the ratios (medians over --benchmark_repetitions; wall time for recovery,
// which decodes on threads beside the reading one) are printed after the
// table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/database_replay.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/recovery.h"
#include "velmora/wal/wal_manager.h"

namespace {

using namespace velmora::wal;
using velmora::common::Value;

// Deletes and recreates the directory under the working directory's wal_bench_data, so each run
// starts with no log files left by an earlier one.
std::filesystem::path bench_dir(const char* name) {
  auto dir = std::filesystem::current_path() / "wal_bench_data" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The smallest commit group: one node creation and a commit. Only the node id depends on i; the
// transaction id is always 1.
std::vector<WalRecord> commit_group(uint64_t i) {
  return {CreateNode{NodeId(i), {"Person"}}, TxCommit{TxId(1)}};
}

// Frames the same group that BM_WalCommitGroups logs. Its size is the byte count per iteration for
// both the log writer and the plain write baseline, so the two rates are comparable.
std::string group_bytes() {
  std::string out;
  for (const auto& r : commit_group(12345)) (void)append_frame(r, out);
  return out;
}

// Logs the same group into a fresh directory on every iteration. The durability mode comes from
// the BENCHMARK_CAPTURE line.
void BM_WalCommitGroups(benchmark::State& state, WalDurability durability) {
  const auto dir = bench_dir("groups");
  auto opened = WalManager::open(dir.string(), WalOptions{.durability = durability});
  if (!opened.ok()) {
    state.SkipWithError(opened.error().to_string().c_str());
    return;
  }
  const auto group = commit_group(12345);
  for (auto _ : state) {
    if (!opened->writer->log_group(group).ok()) state.SkipWithError("append failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * group_bytes().size()));
}

// Baseline for the log writer: appends the framed group bytes with write(2). When fsync_each is
// set it calls fsync after every write, matching commit_sync.
void BM_PlainWrite(benchmark::State& state, bool fsync_each) {
  const auto dir = bench_dir("plain");
  const int fd = ::open((dir / "plain.log").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  const std::string bytes = group_bytes();
  for (auto _ : state) {
    if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) state.SkipWithError("write failed");
    if (fsync_each && ::fsync(fd) != 0) state.SkipWithError("fsync failed");
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

// The four runs form two pairs that main compares. The synced pair gets a 2 s minimum time because
// each iteration waits for the disk, so fewer iterations fit.
BENCHMARK_CAPTURE(BM_WalCommitGroups, flush_only, WalDurability::flush_only());
BENCHMARK_CAPTURE(BM_PlainWrite, write, false);
BENCHMARK_CAPTURE(BM_WalCommitGroups, commit_sync, WalDurability::commit_sync())->MinTime(2.0);
BENCHMARK_CAPTURE(BM_PlainWrite, write_fsync, true)->MinTime(2.0);

// A log of about 100 MB: groups of nine property writes and a commit.
const std::filesystem::path& recovery_dir() {
  // The static lambda builds the log once, on first use. Both 100 MB benchmarks then share the
  // same files, and the build runs before their timed loops.
  static const std::filesystem::path dir = [] {
    auto d = bench_dir("recovery");
    auto opened = WalManager::open(d.string(), WalOptions{.durability = WalDurability::flush_only()});
    std::vector<WalRecord> group;
    uint64_t written = 0;
    for (uint64_t g = 0; written < 100'000'000; ++g) {
      group.clear();
      for (uint64_t k = 0; k < 9; ++k) {
        group.emplace_back(std::in_place_type<SetNodeProperty>, NodeId(g), "name",
                           Value::string(std::string(80, char('a' + k))));
      }
      group.emplace_back(std::in_place_type<TxCommit>, TxId(g));
      (void)opened->writer->log_group(group);
      // An estimate, not the framed size: each 80-byte string record counts as 100 bytes and the
      // commit as 10, so 910 per group. The loop stops after ceil(1e8 / 910) = 109,891 groups. The
      // benchmarks below report a flat 100,000,000 bytes rather than measuring the files.
      written += 9 * 100 + 10;
    }
    return d;
  }();
  return dir;
}

// Recovery without a store. Each record goes to a callback that only counts it. records is reset
// every iteration, so the counter reports a single pass.
void BM_WalRecovery100MB(benchmark::State& state) {
  const auto& dir = recovery_dir();
  size_t records = 0;
  for (auto _ : state) {
    // Each record is handed on as replay would take it.
    WalRecovery recovery(dir.string());
    records = 0;
    auto out = recovery.recover_internal(std::nullopt, [&](WalRecord&& r) {
      benchmark::DoNotOptimize(r);
      ++records;
    });
    if (!out.ok()) state.SkipWithError(out.error().to_string().c_str());
  }
  state.counters["records"] = double(records);
  state.SetBytesProcessed(int64_t(state.iterations() * 100'000'000));
}

// The floor for recovery: every file in the directory is read in 256 KiB chunks and the bytes are
// summed, with no decoding.
void BM_ReadFiles100MB(benchmark::State& state) {
  const auto& dir = recovery_dir();
  std::vector<char> buf(256 * 1024);
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += size_t(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * 100'000'000));
}

// The log a load through the database's calls leaves, about 100 MB: papers
// made with three properties each (creation, three property writes and a
// commit), then citations between random papers (creation and commit).
constexpr uint64_t kPapers = 300'000, kCitations = 2'000'000;

const std::filesystem::path& citation_log_dir() {
  static const std::filesystem::path dir = [] {
    auto d = bench_dir("citation");
    auto opened = WalManager::open(d.string(), WalOptions{.durability = WalDurability::flush_only()});
    std::mt19937_64 rng(42);
    std::vector<WalRecord> group;
    // Each paper gets a random pid (values can repeat), a year from 1970 to 2025 and one of 300
    // venues. Every group uses transaction id 1.
    for (uint64_t p = 0; p < kPapers; ++p) {
      group.clear();
      group.emplace_back(std::in_place_type<CreateNode>, NodeId(p), std::vector<std::string>{"Paper"});
      group.emplace_back(std::in_place_type<SetNodeProperty>, NodeId(p), "pid", Value::int64(int64_t(rng() % kPapers)));
      group.emplace_back(std::in_place_type<SetNodeProperty>, NodeId(p), "year", Value::int64(1970 + int64_t(rng() % 56)));
      group.emplace_back(std::in_place_type<SetNodeProperty>, NodeId(p), "venue",
                         Value::string("Venue " + std::to_string(rng() % 300)));
      group.emplace_back(std::in_place_type<TxCommit>, TxId(1));
      (void)opened->writer->log_group(group);
    }
    // Edge ids run from 0 to 1,999,999. Both endpoints are drawn independently, so an edge may
    // loop on one paper or repeat a pair.
    for (uint64_t c = 0; c < kCitations; ++c) {
      group.clear();
      group.emplace_back(std::in_place_type<CreateEdge>, velmora::common::EdgeId(c), NodeId(rng() % kPapers),
                         NodeId(rng() % kPapers), "CITES");
      group.emplace_back(std::in_place_type<TxCommit>, TxId(1));
      (void)opened->writer->log_group(group);
    }
    return d;
  }();
  return dir;
}

// Counts only .log files, so the citation rates are based on the log's real size instead of a
// nominal one.
uint64_t folder_bytes(const std::filesystem::path& dir) {
  uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".log") total += entry.file_size();
  }
  return total;
}

// Recovery of that log replayed into a new store, as an open after a crash
// does it (wall time: replay may use more threads than the caller's).
void BM_WalReplayCitations(benchmark::State& state) {
  // Every iteration replays into a new store, with backward adjacency and reclaim on, so no state
  // carries over between iterations.
  const auto& dir = citation_log_dir();
  for (auto _ : state) {
    auto store = velmora::core::LpgStore::with_config(
        velmora::core::LpgStoreConfig{.backward_adjacency = true, .reclaim = true});
    velmora::engine::LogReplay replay(*store);
    WalRecovery recovery(dir.string());
    auto out = recovery.recover_internal(std::nullopt, [&](WalRecord&& r) { replay.apply(std::move(r)); });
    if (!out.ok()) state.SkipWithError(out.error().to_string().c_str());
    // finish runs inside the timed region, so any work replay leaves for it counts as replay time.
    replay.finish();
    // Destroying a store of 300,000 nodes and 2,000,000 edges is paused, so only building it is
    // measured.
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * folder_bytes(dir)));
}

void BM_ReadCitationFiles(benchmark::State& state) {
  const auto& dir = citation_log_dir();
  std::vector<char> buf(256 * 1024);
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += size_t(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * folder_bytes(dir)));
}

// Wall time, because recovery decodes on threads besides the calling one. The calling thread's CPU
// time alone would count too little.
BENCHMARK(BM_WalRecovery100MB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_ReadFiles100MB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_WalReplayCitations)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_ReadCitationFiles)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

// SummaryReporter keeps each benchmark's results, and main turns them into the ratios printed
// after the table.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::SummaryReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  using velmora::bench::print_ratio;
  // The repetition count is read from one benchmark and printed for the whole summary.
  std::printf("\nSummary (medians of %zu repetitions; CPU time unless marked wall)\n",
              r.repetitions("BM_WalRecovery100MB"));
  print_ratio("one-record commit groups, FlushOnly / write(2)", r.cpu_ns("BM_WalCommitGroups/flush_only"),
              r.cpu_ns("BM_PlainWrite/write"), "ns", 2.0);
  // Wall time for the synced pair, because time spent waiting in fsync does not show as CPU time.
  print_ratio("one-record commit groups, CommitSync / write(2)+fsync (wall)",
              r.real_ns("BM_WalCommitGroups/commit_sync"), r.real_ns("BM_PlainWrite/write_fsync"), "ns", 1.2);
  // Nanoseconds are divided by 1e6 so the recovery and replay ratios are shown in milliseconds.
  print_ratio("recovery of 100 MB / reading the files (wall)", r.real_ns("BM_WalRecovery100MB") / 1e6,
              r.real_ns("BM_ReadFiles100MB") / 1e6, "ms", 3.0);
  print_ratio("replay of a citation load's log into a store / reading the files (wall)",
              r.real_ns("BM_WalReplayCitations") / 1e6, r.real_ns("BM_ReadCitationFiles") / 1e6, "ms", 3.0);
  benchmark::Shutdown();
  return 0;
}
