// The engine database against what its work is built on, side by side in one
// run; prints each pair and its ratio.
//   database_bench [dir] [scale] [parts]
//     dir: where the databases go (default: ./database_bench_data)
//     scale: 1 = 1M nodes / 5M edges for the reopen (default), 0.1 = a tenth
//     parts: any of direct,commit,reopen,transactions separated by commas (default: all)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "velmora/engine/change_log.h"
#include "velmora/engine/database.h"
#include "velmora/engine/database_replay.h"
#include "velmora/engine/transaction.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/log_files.h"

namespace {

using namespace velmora;
using common::EdgeId;
using common::NodeId;
using common::Value;
using Clock = std::chrono::steady_clock;

// Root directory for every database and log this run makes; main sets it before any fresh_dir call
// and removes the whole tree at the end.
std::string g_root;

// Deletes whatever is at g_root/name and recreates it empty, so each run starts from no log;
// reusing a name, as every median run of "commit" does, wipes the previous run's files.
std::string fresh_dir(const std::string& name) {
  const std::string dir = g_root + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Elapsed time on the steady clock, as a double in seconds, so wall-clock jumps do not skew a
// timing.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of `runs` timings of fn (seconds).
double median_of(int runs, const std::function<double()>& fn) {
  // Sorts the timings and takes index size/2: for the 9 or 5 runs used here that is the exact
  // middle (index 4 of 9), so one slow outlier run does not move the result.
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(fn());
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void report(const char* what, const char* a_name, double a, const char* b_name, double b, const char* unit,
            double goal) {
  // The ratio is a/b, the first named side over the second; for example persistent 300 ns against
  // in memory 120 ns prints 2.50. The goal is only printed, never checked.
  std::printf("%-58s %-22s %10.3f %s | %-22s %10.3f %s | ratio %5.2f (goal <= %.1f)\n", what, a_name, a, unit, b_name,
              b, unit, a / b, goal);
  // Flushed so each row shows as soon as it is measured, even when stdout is a pipe.
  std::fflush(stdout);
}

// A missing path gives an in-memory database with the log off; a path turns the log on in that
// directory. Any open failure ends the process with exit code 1.
std::shared_ptr<engine::VelmoraDB> open_db(const std::optional<std::string>& path,
                                           wal::WalDurability durability = wal::WalDurability::batch()) {
  engine::Config config = engine::Config::defaults();
  config.path = path;
  config.wal_enabled = path.has_value();
  config.durability = durability;
  auto db = engine::VelmoraDB::with_config(config);
  if (!db.ok()) {
    std::fprintf(stderr, "open failed: %s\n", db.error().to_string().c_str());
    std::exit(1);
  }
  return *db;
}

// The two labels every node in this bench gets, both in the direct calls and in the replayed log.
const std::vector<std::string> kLabels = {"Person", "Employee"};

// Values depend only on i, so the log, the store build and the INSERT text all describe the same
// nodes; for example i = 1234 gives name "person234", age 64 and score 257/7, about 36.71.
engine::Properties node_props(uint64_t i) {
  return {{"name", Value::string("person" + std::to_string(i % 1000))},
          {"age", Value::int64(int64_t(i % 90))},
          {"score", Value::float64(double(i % 977) / 7.0)}};
}

// ---- Direct mutations: persistent (default durability) against in memory ----

double create_nodes(engine::VelmoraDB& db, uint64_t n) {
  // Returns nanoseconds per call: total seconds / n * 1e9. Any failed create ends the process with
  // exit code 2.
  const auto start = Clock::now();
  for (uint64_t i = 0; i < n; ++i) {
    if (!db.create_node_with_props(kLabels, node_props(i)).ok()) std::exit(2);
  }
  return seconds_since(start) / double(n) * 1e9;
}

double set_properties(engine::VelmoraDB& db, uint64_t n, uint64_t nodes) {
  const auto start = Clock::now();
  for (uint64_t i = 0; i < n; ++i) {
    // Addresses node ids 0..nodes-1 in turn, relying on create_nodes having made those ids just
    // before; the written value changes each call.
    if (!db.set_node_property(NodeId(i % nodes), "age", Value::int64(int64_t(i))).ok()) std::exit(2);
  }
  return seconds_since(start) / double(n) * 1e9;
}

// Three rounds, each on a fresh in-memory and a fresh on-disk database, measure both operations.
void direct_mutations(const std::string& where, wal::WalDurability durability, const char* label) {
  constexpr uint64_t kCalls = 200'000;
  double mem_create = 0, disk_create = 0, mem_set = 0, disk_set = 0;
  for (int run = 0; run < 3; ++run) {
    auto mem = open_db(std::nullopt);
    auto disk = open_db(fresh_dir(where), durability);
    // Interleaved, so that the machine's load falls on both alike.
    const double m = create_nodes(*mem, kCalls);
    // Persistent creates run right after the in-memory ones on the same number of calls.
    const double d = create_nodes(*disk, kCalls);
    const double ms = set_properties(*mem, kCalls, kCalls);
    const double ds = set_properties(*disk, kCalls, kCalls);
    // Keeps the in-memory and persistent timings of the single round with the lowest combined
    // time, so a printed ratio never mixes rounds; for example sums of 400, 420 and 375 keep the
    // third round.
    if (run == 0 || m + d < mem_create + disk_create) mem_create = m, disk_create = d;
    if (run == 0 || ms + ds < mem_set + disk_set) mem_set = ms, disk_set = ds;
  }
  std::string what = std::string("create_node (2 labels, 3 props), ") + label;
  report(what.c_str(), "persistent", disk_create, "in memory", mem_create, "ns/call", 3.0);
  what = std::string("set_node_property, ") + label;
  report(what.c_str(), "persistent", disk_set, "in memory", mem_set, "ns/call", 3.0);
}

// ---- Commit of a transaction that inserted 10,000 nodes: the log part ----

void transaction_commit_log() {
  // The change list, its records and its frame bytes are all built once, outside every timing.
  constexpr uint64_t kNodes = 10'000;
  // The change list an INSERT of 10,000 nodes hands over.
  std::vector<execution::Change> changes;
  for (uint64_t i = 0; i < kNodes; ++i) {
    // Every change creates node i in epoch 0 under transaction 2, with the same labels and
    // properties as the other sections.
    changes.push_back(execution::change::NodeCreated{NodeId(i), kLabels, node_props(i), common::EpochId(0), common::TxId(2)});
  }
  std::vector<wal::WalRecord> records;
  (void)engine::append_change_records(changes, records);
  // The commit record closes the group, so the bytes form one whole transaction.
  records.emplace_back(wal::TxCommit{common::TxId(2)});
  std::string bytes;
  // These frame bytes are exactly what the plain side writes, so both sides write the same data.
  for (const auto& r : records) (void)wal::append_frame(r, bytes);

  for (auto durability : {wal::WalDurability::flush_only(), wal::WalDurability::batch()}) {
    // Only the batch row syncs; the plain side then adds an fsync so both sides pay for one.
    const bool sync = durability.mode == wal::WalDurability::Mode::Batch;
    const double ours = median_of(9, [&] {
      const std::string dir = fresh_dir("commit");
      // Opening the log happens before start, so only encoding and appending are timed.
      auto opened = wal::WalManager::open(dir, wal::WalOptions{.durability = durability});
      // All the log work of the transaction: the frames its statements
      // encoded as they ended, then the commit's TxCommit and the append of
      // the group (the plain side writes the same bytes, already made).
      const auto start = Clock::now();
      engine::EncodedChanges encoded;
      engine::encode_changes(changes, encoded);
      (void)wal::append_frame(wal::TxCommit{common::TxId(2)}, encoded.frames);
      // count + 1 covers the encoded change frames plus the TxCommit frame appended above. A
      // failure ends the process with exit code 3.
      if (!opened->writer->log_frames(encoded.frames, encoded.count + 1).ok()) std::exit(3);
      return seconds_since(start) * 1e3;
    });
    const double plain = median_of(9, [&] {
      const std::string dir = fresh_dir("commit_plain");
      // A new file in a freshly wiped directory each run, opened in append mode like a log.
      const int fd = ::open((dir + "/plain.log").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      const auto start = Clock::now();
      if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::exit(3);
      if (sync && ::fsync(fd) != 0) std::exit(3);
      const double t = seconds_since(start) * 1e3;
      ::close(fd);
      return t;
    });
    report(sync ? "log of 10k inserted nodes, encode + append (batch: fsync)"
                : "log of 10k inserted nodes, encode + append (no fsync)",
           "changes -> log", ours, sync ? "write(2)+fsync" : "one write(2)", plain, "ms", 1.5);
  }
  // What the statements spent on the log: the records from the changes, and their frames.
  const double take = median_of(9, [&] {
    // The copy is made before the clock starts, because take_change_records is handed a mutable
    // vector; each run needs its own untouched input.
    std::vector<execution::Change> work = changes;
    const auto start = Clock::now();
    std::vector<wal::WalRecord> group;
    (void)engine::take_change_records(work, group);
    return seconds_since(start) * 1e3;
  });
  const double encode = median_of(9, [&] {
    std::string out;
    // Reserving the full size first keeps string growth out of the frame timing.
    out.reserve(bytes.size());
    const auto start = Clock::now();
    for (const auto& r : records) (void)wal::append_frame(r, out);
    return seconds_since(start) * 1e3;
  });
  std::printf("    (%zu records, %zu bytes; records from changes %.3f ms, frames %.3f ms)\n", records.size(),
              bytes.size(), take, encode);
}

// The same through the database: a transaction ran 10,000 INSERT statements;
// its whole Transaction::commit against one write(2) of the bytes it
// appended. (Its statements encoded the frames as they ended: that part is
// in the encode + append row above, not here.)
void transaction_commit_end_to_end() {
  constexpr uint64_t kNodes = 10'000;
  for (auto durability : {wal::WalDurability::flush_only(), wal::WalDurability::batch()}) {
    const bool sync = durability.mode == wal::WalDurability::Mode::Batch;
    // Each run overwrites group, and the plain lambda runs after all runs of ours, so it writes
    // the byte count of the last commit.
    std::string group;  // the bytes the commit appended (the last run's)
    const double ours = median_of(5, [&] {
      const std::string dir = fresh_dir("commit_db");
      auto db = open_db(dir, durability);
      auto tx = db->begin_transaction();
      for (uint64_t i = 0; i < kNodes; ++i) {
        // The query text repeats node_props' values; std::to_string prints the score with six
        // decimals.
        const std::string q = "INSERT (:Person:Employee {name: 'person" + std::to_string(i % 1000) +
                              "', age: " + std::to_string(i % 90) + ", score: " + std::to_string(double(i % 977) / 7.0) +
                              "})";
        if (!tx->execute(q).ok()) std::exit(3);
      }
      // The commit's bytes are measured as the growth of log file 0 across the commit, so the
      // commit is expected to land in that first file.
      const std::string log = dir + "/wal/" + wal::log_file_name(0);
      const auto before = std::filesystem::file_size(log);
      const auto start = Clock::now();
      if (!tx->commit().ok()) std::exit(3);
      const double t = seconds_since(start) * 1e3;
      const auto after = std::filesystem::file_size(log);
      // Sized to the growth, then filled by pread at the old end of the file.
      group.assign(after - before, '\0');
      const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
      if (::pread(fd, group.data(), group.size(), off_t(before)) != ssize_t(group.size())) std::exit(3);
      ::close(fd);
      return t;
    });
    const double plain = median_of(5, [&] {
      const std::string dir = fresh_dir("commit_plain");
      const int fd = ::open((dir + "/plain.log").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      const auto start = Clock::now();
      if (::write(fd, group.data(), group.size()) != ssize_t(group.size())) std::exit(3);
      if (sync && ::fsync(fd) != 0) std::exit(3);
      const double t = seconds_since(start) * 1e3;
      ::close(fd);
      return t;
    });
    report(sync ? "Transaction::commit after 10k INSERTs (batch: fsync)" : "Transaction::commit after 10k INSERTs (no fsync)",
           "commit", ours, sync ? "write(2)+fsync" : "one write(2)", plain, "ms", 1.5);
  }
}

// ---- Reopen of 1M nodes / 5M edges with properties ----

struct EdgeRec {
  NodeId src;
  NodeId dst;
  double weight;
};

void reopen(double scale) {
  // Truncates: scale 0.1 gives 100,000 nodes and 500,000 edges.
  const uint64_t nodes = uint64_t(1'000'000 * scale);
  const uint64_t edges = uint64_t(5'000'000 * scale);
  // A fixed seed gives the same edges every time; they are drawn once and reused for both the log
  // and the store build.
  std::mt19937_64 rng(42);
  std::vector<EdgeRec> edge_recs(edges);
  for (auto& e : edge_recs) e = {NodeId(rng() % nodes), NodeId(rng() % nodes), double(rng() % 1000) / 10.0};
  const std::vector<std::string> types = {"KNOWS", "LIKES"};

  // The log as direct mutations write it: one commit group per entity.
  const std::string dir = fresh_dir("reopen");
  {
    // The log goes under dir/wal with flush-only durability, which skips the per-group fsync while
    // writing this large log.
    auto opened = wal::WalManager::open(dir + "/wal", wal::WalOptions{.durability = wal::WalDurability::flush_only()});
    std::vector<wal::WalRecord> batch;
    // Writes the batch as one group and empties it; a failure ends the process with exit code 4.
    auto flush = [&] {
      if (!opened->writer->log_group(batch).ok()) std::exit(4);
      batch.clear();
    };
    for (uint64_t i = 0; i < nodes; ++i) {
      batch.emplace_back(wal::CreateNode{NodeId(i), kLabels});
      for (auto& [k, v] : node_props(i)) batch.emplace_back(wal::SetNodeProperty{NodeId(i), k, v});
      // One commit per entity: a node makes five records (create, three properties, commit) and an
      // edge makes three.
      batch.emplace_back(wal::TxCommit{common::kSystemTx});
      // The size check runs only after a commit record, so every flushed group ends on a commit
      // and no entity is split between groups.
      if (batch.size() > 50'000) flush();
    }
    for (uint64_t i = 0; i < edges; ++i) {
      const EdgeRec& e = edge_recs[i];
      batch.emplace_back(wal::CreateEdge{EdgeId(i), e.src, e.dst, types[i % 2]});
      batch.emplace_back(wal::SetEdgeProperty{EdgeId(i), "weight", Value::float64(e.weight)});
      batch.emplace_back(wal::TxCommit{common::kSystemTx});
      if (batch.size() > 50'000) flush();
    }
    flush();
  }
  uint64_t log_bytes = 0;
  // The total size of every file in the log directory, printed in MB.
  for (const auto& f : std::filesystem::directory_iterator(dir + "/wal")) log_bytes += f.file_size();

  double open_s = 0, build_s = 0;
  for (int run = 0; run < 3; ++run) {
    double o, b;
    {
      const auto start = Clock::now();
      // The timing covers opening the database and replaying the whole log, with default batch
      // durability.
      auto db = open_db(dir);
      o = seconds_since(start);
      // If replay lost or added any entity, the run ends with exit code 5.
      if (db->node_count() != nodes || db->edge_count() != edges) std::exit(5);
      (void)db->close();
    }
    {
      // The same store through the store API, from records already in memory.
      const auto start = Clock::now();
      // The same nodes, properties and edges, built straight from memory through the store API
      // with no log.
      auto store = core::LpgStore::with_config({});
      for (uint64_t i = 0; i < nodes; ++i) {
        store->create_node_with_id(NodeId(i), std::span<const std::string>(kLabels));
        for (auto& [k, v] : node_props(i)) store->set_node_property(NodeId(i), k, std::move(v));
      }
      for (uint64_t i = 0; i < edges; ++i) {
        const EdgeRec& e = edge_recs[i];
        store->create_edge_with_id(EdgeId(i), e.src, e.dst, types[i % 2]);
        store->set_edge_property(EdgeId(i), "weight", Value::float64(e.weight));
      }
      b = seconds_since(start);
    }
    // The same lowest-combined-round rule as direct_mutations.
    if (run == 0 || o + b < open_s + build_s) open_s = o, build_s = b;
  }
  char what[128];
  std::snprintf(what, sizeof what, "reopen %lluk nodes / %lluk edges (log %.0f MB)", (unsigned long long)(nodes / 1000),
                (unsigned long long)(edges / 1000), double(log_bytes) / 1e6);
  report(what, "open + replay", open_s, "store API build", build_s, "s", 1.5);
}

// ---- Memory of ended transactions: what a million of them leave behind ----

size_t resident_bytes() {
  // The first two fields of statm are total and resident pages; resident pages times the page size
  // gives bytes. A missing file or a bad parse gives 0.
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

void transaction_memory(double scale) {
  // At least 10,000 transactions; scale 1 gives 1,000,000.
  const uint64_t many = std::max<uint64_t>(10'000, uint64_t(1'000'000 * scale));
  struct Row {
    const char* what;
    uint64_t count;
    std::function<void(engine::VelmoraDB&)> one;
  };
  const std::vector<Row> rows = {
      {"begin, rollback", many, [](engine::VelmoraDB& db) { (void)db.begin_transaction()->rollback(); }},
      {"begin, commit", many, [](engine::VelmoraDB& db) { (void)db.begin_transaction()->commit(); }},
      {"begin, INSERT (:T), rollback", many / 10,
       [](engine::VelmoraDB& db) {
         auto tx = db.begin_transaction();
         if (!tx->execute("INSERT (:T)").ok()) std::exit(2);
         (void)tx->rollback();
       }},
  };
  for (const Row& row : rows) {
    auto db = open_db(std::nullopt);
    // 10,000 warm-up transactions run first, so only growth beyond the working size is counted.
    for (int i = 0; i < 10'000; ++i) row.one(*db);  // the tables reach their working size
    const size_t before = resident_bytes();
    const auto start = Clock::now();
    for (uint64_t i = 0; i < row.count; ++i) row.one(*db);
    const double ns = seconds_since(start) / double(row.count) * 1e9;
    // Computed in doubles, so shrinking memory shows as a negative value instead of wrapping.
    const double growth = double(resident_bytes()) - double(before);
    // Bytes each is growth / count; for example 2 MB over 1,000,000 transactions prints 2.00.
    // active_count shows any transactions still open after the loop.
    std::printf("%-58s %8.2f bytes each (RSS %+.1f MB over %llu; %.0f ns each; %zu left active)\n",
                (std::string("transactions: ") + row.what).c_str(), growth / double(row.count), growth / 1e6,
                (unsigned long long)row.count, ns, db->tx_manager()->active_count());
    std::fflush(stdout);
  }
  std::printf("  goal: flat (an ended transaction leaves nothing; the INSERT row keeps the never-reused node id's slot)\n");

  // A statement costs the same whatever the transaction did before it.
  for (bool persistent : {false, true}) {
    double per_statement[2] = {0, 0};
    // Two transaction lengths; if the later statements cost the same as the early ones, the
    // printed ratio stays near 1.
    const int counts[2] = {1'000, 32'000};
    for (int k = 0; k < 2; ++k) {
      // A fresh database per length, with a freshly wiped directory when persistent.
      auto db = open_db(persistent ? std::optional<std::string>(fresh_dir("long_transaction")) : std::nullopt);
      auto tx = db->begin_transaction();
      const auto start = Clock::now();
      for (int i = 0; i < counts[k]; ++i) {
        if (!tx->execute("INSERT (:T {v: 1})").ok()) std::exit(2);
      }
      per_statement[k] = seconds_since(start) / counts[k] * 1e9;
      (void)tx->rollback();
    }
    // Ratio is the 32,000-statement cost over the 1,000-statement cost; 1500 ns against 1200 ns
    // prints 1.25x.
    std::printf("%-58s %8.0f ns a statement over %d, %.0f over %d = %.2fx (goal: flat)\n",
                persistent ? "one transaction of many INSERTs, persistent" : "one transaction of many INSERTs, in memory",
                per_statement[1], counts[1], per_statement[0], counts[0], per_statement[1] / per_statement[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are positional: directory, then scale, then parts.
  g_root = argc > 1 ? argv[1] : (std::filesystem::current_path() / "database_bench_data").string();
  const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  const std::string parts = argc > 3 ? argv[3] : "direct,commit,reopen,transactions";
  // A substring search, so the order and separators in the parts list do not matter.
  auto wanted = [&](const char* part) { return parts.find(part) != std::string::npos; };
  std::filesystem::create_directories(g_root);
  std::printf("database_bench in %s\n", g_root.c_str());
  if (wanted("direct")) {
    // Direct mutations run twice, once with batch durability and once with flush only, each in its
    // own directory.
    direct_mutations("direct", wal::WalDurability::batch(), "batch (default)");
    direct_mutations("direct_flush", wal::WalDurability::flush_only(), "flush only");
  }
  if (wanted("commit")) {
    transaction_commit_log();
    transaction_commit_end_to_end();
  }
  if (wanted("reopen")) reopen(scale);
  if (wanted("transactions")) transaction_memory(scale);
  // Everything under the root is removed at the end, whichever parts ran.
  std::filesystem::remove_all(g_root);
  return 0;
}
