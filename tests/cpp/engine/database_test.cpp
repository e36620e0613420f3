/*
 * Checks VelmoraDB from opening to closing: config defaults and memory budget, in-memory use,
 * persistent directories, and the WAL records each call leaves. Tests drive the database through
 * direct calls, queries and transactions. They then read back the durable records, or reopen the
 * same directory and compare dump output. The directory is either a real TempDir or a
 * wal::testing::MemoryFileSystem, whose faults can fail a chosen list, stat, open, write or sync.
 * Later tests hand-craft log files with append_frame to check replay rules, refused changes and
 * the identifier range.
 */
#include "velmora/engine/database.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "engine_test_support.h"
#include "velmora/engine/transaction.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/log_files.h"
#include "velmora/wal/recovery.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::EpochId;
using common::NodeId;
using common::TxId;
using common::Value;
using namespace testing;

// Copies C string literals into the vector<string> the create calls take as labels.
std::vector<std::string> labels(std::initializer_list<const char*> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

TEST(Config, DefaultsAndBudget) {
  Config config = Config::defaults();
  EXPECT_GE(config.threads, 1u);
  EXPECT_EQ(config.count_setting, 100u);
  EXPECT_TRUE(config.wal_enabled);
  EXPECT_FALSE(config.path);
  EXPECT_EQ(config.durability.mode, wal::WalDurability::Mode::Batch);
  EXPECT_EQ(config.durability.interval_ms, 100u);
  EXPECT_EQ(config.durability.max_records, 1000u);
  MemoryBudget budget = MemoryBudget::from_config(config);
  // Without a limit: a share of the machine's memory, never all of it.
  const uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE));
  EXPECT_EQ(budget.budget, default_memory_limit());
  EXPECT_GT(budget.budget, 0u);
  EXPECT_LE(budget.budget, uint64_t(physical * kDefaultMemoryShare));
  // The first threshold is 70% of the budget; a budget of 1000 gives 700.
  EXPECT_EQ(budget.thresholds[0], uint64_t(0.70 * double(budget.budget)));
  EXPECT_FALSE(budget.spill_dir);
  config.path = "/x/db";
  config.memory_limit = 1000;
  budget = MemoryBudget::from_config(config);
  // A limit of 1000 gives a third threshold of 950, that is 95%.
  EXPECT_EQ(budget.thresholds[2], 950u);
  // With a path and no spill_path, spilling goes to the path's "spill" subdirectory.
  EXPECT_EQ(*budget.spill_dir, "/x/db/spill");
  config.spill_path = "/s";
  EXPECT_EQ(*MemoryBudget::from_config(config).spill_dir, "/s");
  config.memory_limit = SIZE_MAX;
  // The expected value is formed through a double, the same way, showing that the largest limit
  // yields 95% of it rather than a wrapped number.
  EXPECT_EQ(MemoryBudget::from_config(config).thresholds[2], uint64_t(0.95 * 18446744073709551615.0));
}

TEST(InMemory, NoLogAndStillWorksAfterClose) {
  TempDir dir;
  Config config = Config::defaults();
  config.path = dir.sub("never");
  // The log is off, so the path given is never created (checked at the end).
  config.wal_enabled = false;
  auto db = open_or_die(config);
  EXPECT_FALSE(db->is_persistent());
  NodeId a = *db->create_node(labels({"A"}));
  NodeId b = *db->create_node_with_props({}, {{"k", Value::int64(1)}});
  EdgeId e = *db->create_edge_with_props(a, b, "T", {{"w", Value::float64(0.5)}});
  ASSERT_TRUE(db->close().ok());
  EXPECT_FALSE(db->is_open());
  EXPECT_TRUE(db->close().ok());
  // A closed in-memory database keeps working.
  EXPECT_TRUE(*db->delete_edge(e));
  EXPECT_TRUE(db->set_node_property(a, "x", Value::int64(2)).ok());
  EXPECT_EQ(**db->remove_node_property(a, "x"), Value::int64(2));
  EXPECT_EQ(db->node_count(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.sub("never")));
}

TEST(Persistent, ReopenGivesBackEveryDirectChange) {
  TempDir dir;
  // Intermediate directories do not exist yet.
  const std::string path = dir.sub("a/b/db");  // parents are created
  std::string before;
  EdgeId loop;
  {
    auto db = open_or_die(persistent_config(path));
    EXPECT_TRUE(db->is_persistent());
    EXPECT_TRUE(std::filesystem::is_directory(path + "/wal"));
    NodeId a = *db->create_node(labels({"Person", "Admin"}));
    NodeId b = *db->create_node_with_props(labels({"Person"}),
                                           {{"name", Value::string("bob")}, {"age", Value::int64(30)}, {"n", Value::null()}});
    NodeId c = *db->create_node({});
    EdgeId ab = *db->create_edge_with_props(a, b, "KNOWS", {{"since", Value::int64(2020)}});
    EdgeId bc = *db->create_edge(b, c, "KNOWS");
    // An end that names no visible node is refused and leaves nothing behind.
    for (NodeId end : {NodeId(999), NodeId(c.value + 1)}) {
      auto dangling = db->create_edge(c, end, "DANGLING");
      ASSERT_FALSE(dangling.ok());
      EXPECT_EQ(dangling.error().to_string(), "Node not found: " + std::to_string(end.value));
    }
    loop = *db->create_edge(c, c, "LOOP");
    ASSERT_TRUE(db->set_node_property(a, "name", Value::string("ann")).ok());
    ASSERT_TRUE(db->set_edge_property(bc, "w", Value::float64(1.5)).ok());
    // With no node 500 the call succeeds but reports false; the reopen below confirms nothing of
    // it was logged.
    EXPECT_FALSE(*db->set_node_property(NodeId(500), "stray", Value::int64(1)));  // no node there: nothing kept
    EXPECT_EQ(**db->remove_node_property(b, "age"), Value::int64(30));
    EXPECT_FALSE(*db->remove_node_property(b, "age"));
    EXPECT_EQ(**db->remove_edge_property(ab, "since"), Value::int64(2020));
    // Deleting c takes bc and the self-loop with it, leaving only ab, so the reopened edge count
    // is 1.
    EXPECT_TRUE(*db->delete_node(c));  // with bc and the loop
    EXPECT_FALSE(*db->delete_node(c));
    EXPECT_FALSE(*db->delete_edge(EdgeId(77)));
    before = dump(*db);
    ASSERT_TRUE(db->close().ok());
  }
  auto db = open_or_die(persistent_config(path));
  EXPECT_EQ(dump(*db), before);
  EXPECT_FALSE(db->store()->get_node_property(NodeId(500), "stray"));
  EXPECT_EQ(db->node_count(), 2u);
  EXPECT_EQ(db->edge_count(), 1u);
  // After reopen the edge counter continues past the deleted loop, so deleted ids are not given
  // out again.
  EXPECT_EQ(db->store()->next_edge_id(), EdgeId(loop.value + 1));
}

TEST(Persistent, EachDirectChangeIsOneCommitGroupBeforeItReturns) {
  TempDir dir;
  auto db = open_or_die(persistent_config(dir.path()));
  const TxId sys = common::kSystemTx;
  // A repeated key is logged twice, in order, inside the same group.
  NodeId n = *db->create_node_with_props(labels({"A", "B"}), {{"x", Value::int64(1)}, {"x", Value::int64(2)}});
  std::vector<wal::WalRecord> expected = {wal::CreateNode{n, labels({"A", "B"})},
                                          wal::SetNodeProperty{n, "x", Value::int64(1)},
                                          wal::SetNodeProperty{n, "x", Value::int64(2)}, wal::TxCommit{sys}};
  // The first call alone: its records and one system TxCommit, already durable when the call
  // returned.
  EXPECT_EQ(durable_records(dir.path()), expected);
  EdgeId e = *db->create_edge_with_props(n, n, "T", {});
  ASSERT_TRUE(db->set_edge_property(e, "w", Value::int64(3)).ok());
  ASSERT_TRUE(db->remove_edge_property(e, "w").ok());
  ASSERT_TRUE(db->set_node_property(n, "y", Value::null()).ok());
  ASSERT_TRUE(db->remove_node_property(n, "y").ok());
  ASSERT_TRUE(*db->delete_edge(e));
  ASSERT_TRUE(*db->delete_node(n));
  // Every later call appends exactly its own records plus a TxCommit.
  for (wal::WalRecord r : std::vector<wal::WalRecord>{
           wal::CreateEdge{e, n, n, "T"}, wal::TxCommit{sys}, wal::SetEdgeProperty{e, "w", Value::int64(3)},
           wal::TxCommit{sys}, wal::RemoveEdgeProperty{e, "w"}, wal::TxCommit{sys},
           wal::SetNodeProperty{n, "y", Value::null()}, wal::TxCommit{sys}, wal::RemoveNodeProperty{n, "y"},
           wal::TxCommit{sys}, wal::DeleteEdge{e}, wal::TxCommit{sys}, wal::DeleteNode{n}, wal::TxCommit{sys}}) {
    expected.push_back(r);
  }
  EXPECT_EQ(durable_records(dir.path()), expected);
}

TEST(Persistent, CloseCommitsTheLastTransactionIdAndCheckpoints) {
  // Runs with zero or two empty transactions committed before close. The close's commit then names
  // tx 1 or 3, and the checkpoint record names the same id.
  for (int begun : {0, 2}) {
    TempDir dir;
    auto db = open_or_die(log_only_config(dir.path()));
    ASSERT_TRUE(db->create_node({}).ok());
    for (int i = 0; i < begun; ++i) ASSERT_TRUE(db->begin_transaction()->commit().ok());
    ASSERT_TRUE(db->close().ok());
    auto records = durable_records(dir.path());
    ASSERT_GE(records.size(), 2u);
    const TxId tx(begun == 0 ? 1 : 3);
    EXPECT_EQ(records[records.size() - 2], wal::WalRecord(wal::TxCommit{tx}));
    EXPECT_EQ(records.back(), wal::WalRecord(wal::Checkpoint{tx}));
    // The checkpoint also leaves its metadata file in the log directory.
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/wal/checkpoint.meta"));
  }
}

// Every group logged carries its commit: a close with nothing logged since
// opening has nothing to commit and appends nothing.
TEST(Persistent, CloseWithNothingLoggedAppendsNothing) {
  TempDir dir;
  {
    auto db = open_or_die(log_only_config(dir.path()));
    ASSERT_TRUE(db->create_node({}).ok());
    ASSERT_TRUE(db->close().ok());
  }
  // Records as of the first close. The reopen then runs an empty transaction and a read query, and
  // closes; none of this may add a record.
  const auto records = durable_records(dir.path());
  auto db = open_or_die(log_only_config(dir.path()));
  ASSERT_TRUE(db->begin_transaction()->commit().ok());
  ASSERT_TRUE(db->execute("MATCH (n) RETURN count(n)").ok());
  ASSERT_TRUE(db->close().ok());
  EXPECT_EQ(durable_records(dir.path()), records);
}

TEST(Persistent, IdsAreNeverReusedAfterReopen) {
  TempDir dir;
  {
    auto db = open_or_die(persistent_config(dir.path()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->create_node({}).ok());
    // Nodes 0, 1 and 2 exist, so this first edge is edge 0.
    EdgeId e = *db->create_edge(NodeId(0), NodeId(1), "T");
    ASSERT_TRUE(*db->delete_node(NodeId(2)));
    ASSERT_TRUE(*db->delete_edge(e));
  }  // dropping closes
  auto db = open_or_die(persistent_config(dir.path()));
  // Node 2 and edge 0 were deleted, yet the counters continue at node 3 and edge 1.
  EXPECT_EQ(*db->create_node({}), NodeId(3));
  EXPECT_EQ(*db->create_edge(NodeId(0), NodeId(1), "T"), EdgeId(1));
}

// A node goes with every edge at it, in one group: the edges' DeleteEdge
// records, DeleteNode, one TxCommit.
TEST(Persistent, DeletingANodeDeletesItsEdgesInOneGroup) {
  TempDir dir;
  auto db = open_or_die(persistent_config(dir.path()));
  const NodeId a = *db->create_node(labels({"A"}));
  const NodeId b = *db->create_node({});
  const EdgeId ab = *db->create_edge_with_props(a, b, "T", {{"w", Value::int64(1)}});
  const EdgeId ba = *db->create_edge(b, a, "T");
  const EdgeId loop = *db->create_edge(a, a, "T");
  const EdgeId bb = *db->create_edge(b, b, "T");
  // Records already durable are counted so the group from the delete can be cut out of the full
  // list.
  const size_t before = durable_records(dir.path()).size();
  ASSERT_TRUE(*db->delete_node(a));
  std::vector<wal::WalRecord> group = durable_records(dir.path());
  group.erase(group.begin(), group.begin() + static_cast<ptrdiff_t>(before));
  ASSERT_EQ(group.size(), 5u);
  std::set<uint64_t> deleted;
  // The three edge deletions may come in any order, so they are compared as a set; the loop
  // appears once.
  for (size_t i = 0; i < 3; ++i) deleted.insert(std::get<wal::DeleteEdge>(group[i]).id.value);
  EXPECT_EQ(deleted, (std::set<uint64_t>{ab.value, ba.value, loop.value}));
  EXPECT_EQ(group[3], wal::WalRecord(wal::DeleteNode{a}));
  EXPECT_EQ(group[4], wal::WalRecord(wal::TxCommit{common::kSystemTx}));
  // Only bb, the self-loop on b, survives, and stats agree with the count.
  EXPECT_EQ(db->edge_count(), 1u);
  EXPECT_EQ(db->stats().edge_count, 1u);
  for (EdgeId gone : {ab, ba, loop}) {
    EXPECT_FALSE(db->get_edge(gone));
    // A write to a deleted edge succeeds but reports false: nothing is there to write to.
    EXPECT_FALSE(*db->set_edge_property(gone, "w", Value::int64(2)));
  }
  EXPECT_TRUE(db->get_edge(bb));
  const std::string live = dump(*db);
  ASSERT_TRUE(db->close().ok());
  EXPECT_EQ(dump(*open_or_die(persistent_config(dir.path()))), live);
}

TEST(Persistent, WithoutImagesLogFilesStayAndEveryOpenReplaysEverything) {
  TempDir dir;
  size_t files = 0;
  for (int round = 0; round < 4; ++round) {
    Config config = log_only_config(dir.path());
    config.max_log_size = 200;  // rotate often
    auto db = open_or_die(config);
    // Each round adds five nodes and every open replays the whole log, so round r opens with 5 * r
    // nodes.
    EXPECT_EQ(db->node_count(), static_cast<size_t>(round * 5));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db->create_node_with_props(labels({"L"}), {{"i", Value::int64(i)}}).ok());
    ASSERT_TRUE(db->close().ok());
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/wal"))
      count += entry.path().extension() == ".log";
    // Log files from earlier rounds stay, so the count never drops.
    EXPECT_GE(count, files);
    files = count;
  }
  EXPECT_GT(files, 4u);
}

TEST(Closed, ChangesFailReadsWorkAndTheDirectoryOpensAgain) {
  TempDir dir;
  auto db = open_or_die(persistent_config(dir.path()));
  NodeId n = *db->create_node_with_props(labels({"A"}), {{"k", Value::int64(1)}});
  EdgeId e = *db->create_edge(n, n, "T");
  ASSERT_TRUE(db->close().ok());
  EXPECT_FALSE(db->is_open());
  EXPECT_TRUE(db->close().ok());  // a second close is a no-op
  const std::string before = dump(*db);
  // Every change call on a closed database fails with the same Io error and text.
  auto closed = [](const common::Error& error) {
    EXPECT_TRUE(is_database_closed_error(error)) << error.to_string();
    EXPECT_EQ(error.to_string(), "I/O error: Database is closed");
  };
  closed(db->create_node({}).error());
  closed(db->create_node_with_props({}, {}).error());
  closed(db->create_edge(n, n, "T").error());
  closed(db->create_edge_with_props(n, n, "T", {}).error());
  closed(db->delete_node(n).error());
  closed(db->delete_edge(e).error());
  closed(db->set_node_property(n, "k", Value::int64(2)).error());
  closed(db->set_edge_property(e, "k", Value::int64(2)).error());
  closed(db->remove_node_property(n, "k").error());
  closed(db->remove_edge_property(e, "k").error());
  EXPECT_EQ(dump(*db), before);
  // Reads still see the data after close.
  EXPECT_EQ(db->get_node(n)->properties.size(), 1u);
  EXPECT_EQ(db->stats().node_count, 1u);
  // A transaction that changed nothing still commits.
  EXPECT_TRUE(db->begin_transaction()->commit().ok());
  // The directory is free again at once, with everything in it.
  auto again = open_or_die(persistent_config(dir.path()));
  EXPECT_EQ(dump(*again), before);
}

TEST(Open, ASecondOpenerIsRefusedInThisProcessAndAnother) {
  TempDir dir;
  // The first database stays open for the whole test, holding the directory.
  auto db = open_or_die(persistent_config(dir.path()));
  auto second = VelmoraDB::with_config(persistent_config(dir.path()));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), common::Error::Kind::Io);
  // The child tries to open the same directory. It exits 0 if refused with an Io error, 1 if it
  // opened, and 2 on any other error.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto other = VelmoraDB::with_config(persistent_config(dir.path()));
    // _exit ends the child without running exit handlers, so only its status code reports back.
    _exit(other.ok() ? 1 : (other.error().kind() == common::Error::Kind::Io ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The first opener keeps working after both refusals.
  EXPECT_TRUE(db->create_node({}).ok());
}

TEST(Open, RelativePathStaysWhereItWasOpened) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir.sub("first"));
  std::filesystem::create_directories(dir.sub("second"));
  std::filesystem::current_path(dir.sub("first"));
  auto db = open_or_die(persistent_config("rel/db"));
  // The relative path is resolved against the working directory at open time and stored as
  // absolute.
  EXPECT_EQ(*db->config().path, dir.sub("first") + "/rel/db");
  std::filesystem::current_path(dir.sub("second"));
  ASSERT_TRUE(db->create_node(labels({"A"})).ok());
  ASSERT_TRUE(db->close().ok());
  std::filesystem::current_path(cwd);
  // Writes after the working directory changed still go under first, never second.
  EXPECT_FALSE(std::filesystem::exists(dir.sub("second/rel")));
  auto again = open_or_die(persistent_config(dir.sub("first/rel/db")));
  EXPECT_EQ(again->node_count(), 1u);
}

TEST(Open, NulInThePathIsRefused) {
  TempDir dir;
  // The length of 2 keeps the NUL inside the string, not ending it.
  const std::string path = dir.sub("x") + std::string("\0y", 2);
  auto db = VelmoraDB::with_config(persistent_config(path));
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind(), common::Error::Kind::Io);
  // Refused before anything was created on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.sub("x")));
}

TEST(Open, ErrorsExaminingTheLogFailTheOpen) {
  for (int which : {0, 1, 2}) {
    SCOPED_TRACE(which);
    wal::testing::MemoryFileSystem fs;
    {
      // The first open writes one node; leaving the scope closes the database.
      auto db = open_or_die(persistent_config("/db", &fs));
      ASSERT_TRUE(db->create_node(labels({"A"})).ok());
    }
    auto& faults = fs.faults();
    // which picks the failing step: listing the directory, a stat, or opening a file to read.
    if (which == 0) faults.fail_list = EACCES;
    if (which == 1) faults.fail_stat = EIO;
    if (which == 2) faults.fail_open_read = EACCES;
    auto db = VelmoraDB::with_config(persistent_config("/db", &fs));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().kind(), common::Error::Kind::Io) << db.error().to_string();
    // The operating system's error, after the directory it met it in.
    const std::string os = which == 1 ? "Input/output error (os error 5)" : "Permission denied (os error 13)";
    EXPECT_EQ(db.error().to_string(), "I/O error: cannot open database directory \"/db\": " + os);
    // With faults cleared, the same directory opens again with its node.
    faults = {};
    EXPECT_EQ(open_or_die(persistent_config("/db", &fs))->node_count(), 1u);
  }
}

TEST(Epochs, StoreFollowsTheManagerAndDirectWritesAreSeenByLaterReaders) {
  TempDir dir;
  auto db = open_or_die(persistent_config(dir.path()));
  // early starts at epoch 0, before the two commits below.
  auto early = db->begin_transaction();
  EXPECT_EQ(early->start_epoch(), EpochId(0));
  ASSERT_TRUE(db->begin_transaction()->commit().ok());
  ASSERT_TRUE(db->begin_transaction()->commit().ok());
  // Each committed transaction raises the epoch by one, and the store's epoch follows the
  // manager's.
  EXPECT_EQ(db->current_epoch(), EpochId(2));
  EXPECT_EQ(db->store()->current_epoch(), EpochId(2));
  NodeId n = *db->create_node(labels({"A"}));
  EXPECT_TRUE(db->get_node(n));
  EXPECT_EQ(db->node_count(), 1u);
  // A snapshot taken before the direct write does not see the node; a transaction begun after it
  // does.
  EXPECT_FALSE(db->get_node_at(n, early->start_epoch(), early->id()));
  auto late = db->begin_transaction();
  EXPECT_TRUE(db->get_node_at(n, late->start_epoch(), late->id()));
  // A direct deletion hides it from every later reader.
  ASSERT_TRUE(*db->delete_node(n));
  EXPECT_FALSE(db->get_node(n));
  EXPECT_EQ(db->node_count(), 0u);
}

// Each single failed write or sync of a close: a failure in the log's part
// (commit, checkpoint, sync) fails the close as before; one in the image
// after it closes all the same and returns the image's failure.
// Either way the directory reopens to the same graph.
TEST(Kept, ACloseWhoseImageFailsClosesAndReturnsTheFailure) {
  // Both flags must end true, showing the loop met failures both in the log's part of the close
  // and in the image's part.
  bool image_failed = false, log_failed = false;
  for (bool on_sync : {false, true}) {
    // The n-th write or sync after settling fails once (not sticky). n grows until a close
    // succeeds, meaning n has passed the close's last write.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(on_sync ? "sync " : "write ") + std::to_string(n));
      wal::testing::MemoryFileSystem fs;
      auto db = open_or_die(persistent_config("/db", &fs));
      const NodeId a = *db->create_node_with_props(std::vector<std::string>{"A"}, {{"k", Value::int64(1)}});
      ASSERT_TRUE(db->create_edge(a, a, "R").ok());
      // The log's thread is done: the writes and syncs counted from here are
      // the close's.
      db->settle_log();
      const std::string graph = dump(*db);
      fs.faults().sticky = false;
      fs.faults().error = EIO;
      (on_sync ? fs.faults().fail_sync_at : fs.faults().fail_write_at) = (on_sync ? fs.syncs() : fs.writes()) + n;
      const common::Status closed = db->close();
      fs.faults() = {};
      if (closed.ok()) break;  // past the close's last write
      const std::string text = closed.error().to_string();
      // Failures whose message starts "I/O error: " come from the log's part; all others from the
      // image.
      if (text.starts_with("I/O error: ")) {
        // The log's part: it stays open, unless the log failed for good.
        log_failed = true;
      } else {
        image_failed = true;
        EXPECT_TRUE(text.starts_with("Storage error: Checkpoint failed: the graph image was not written (I/O error: "))
            << text;
        EXPECT_TRUE(text.ends_with("); the database is closed and its log holds every change, which the next open "
                                   "replays"))
            << text;
        EXPECT_FALSE(db->is_open());
        EXPECT_TRUE(db->close().ok());  // closed: nothing more to do
      }
      // Dropping the database before reopening lets the same filesystem open again, and the graph
      // must match either way.
      db.reset();
      EXPECT_EQ(dump(*open_or_die(persistent_config("/db", &fs))), graph);
    }
  }
  EXPECT_TRUE(image_failed);
  EXPECT_TRUE(log_failed);
}

// What opening changed in the files or left out comes back as notes, each
// naming its file; an open that changed nothing has none.
TEST(OpenNotes, TellWhatOpeningCutWroteAnewOrLeftOut) {
  const std::string log = "/db/wal/wal_00000000.log", meta = "/db/wal/checkpoint.meta";
  std::string uncommitted;
  // A CreateNode frame that no TxCommit follows.
  ASSERT_TRUE(wal::append_frame(wal::CreateNode{NodeId(7), {"Never"}}, uncommitted).ok());
  struct Case {
    const char* name;
    bool close;  // closed before the damage, else left as a killed process leaves it
    std::function<void(wal::testing::MemoryFileSystem&)> damage;
    std::vector<std::tuple<wal::OpenNote::Kind, std::string, uint64_t>> notes;
    std::string text;  // a part of the first note's message
  };
  const Case cases[] = {
      {"closed", true, [](auto&) {}, {}, ""},
      {"killed", false, [](auto&) {}, {}, ""},
      {"three stray bytes", false, [&](auto& fs) { fs.set_contents(log, fs.contents(log) + "abc"); },
       {{wal::OpenNote::Kind::TailCut, log, 3}}, "Cut 3 bytes off the end of the log file \"/db/wal/wal_00000000.log\""},
      {"a last frame cut short", false,
       [&](auto& fs) { fs.set_contents(log, fs.contents(log) + uncommitted.substr(0, 9)); },
       {{wal::OpenNote::Kind::TailCut, log, 9}}, "they held no whole record"},
      {"a record no commit follows", false, [&](auto& fs) { fs.set_contents(log, fs.contents(log) + uncommitted); },
       {{wal::OpenNote::Kind::UncommittedDropped, log, 1}}, "Left out 1 record at the end of the log in"},
      {"checkpoint.meta garbled", false, [&](auto& fs) { fs.set_contents(meta, "\xFE"); },
       {{wal::OpenNote::Kind::MetadataRewritten, meta, 0}}, "Damaged checkpoint metadata in \"/db/wal/checkpoint.meta\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wal::testing::MemoryFileSystem fs;
    auto db = open_or_die(log_only_config("/db", &fs));
    ASSERT_TRUE(db->create_node(std::vector<std::string>{"A"}).ok());
    const std::string graph = dump(*db);
    if (c.close) {
      ASSERT_TRUE(db->close().ok());
    }
    // For unclosed cases the copy is taken with the database still open, as a killed process would
    // leave the files.
    auto dir = fs.copy();  // without a close: what a killed process leaves
    c.damage(*dir);
    auto reopened = open_or_die(log_only_config("/db", dir.get()));
    EXPECT_EQ(dump(*reopened), graph);
    const std::vector<wal::OpenNote> notes = reopened->take_open_notes();
    std::vector<std::tuple<wal::OpenNote::Kind, std::string, uint64_t>> got;
    // Notes are compared as kind, path and count; only the first note's message is searched for
    // the case's text.
    for (const wal::OpenNote& note : notes) got.emplace_back(note.kind, note.path, note.count);
    EXPECT_EQ(got, c.notes);
    if (!notes.empty()) {
      EXPECT_NE(notes[0].message.find(c.text), std::string::npos) << notes[0].message;
    }
    EXPECT_TRUE(reopened->take_open_notes().empty());  // taken once
  }
}

}  // namespace
}  // namespace velmora::engine

namespace velmora::engine {
namespace {

using namespace testing;

TEST(Kept, ACheckpointRecordDropsWhatNoCommitClosedBeforeIt) {
  wal::testing::MemoryFileSystem fs;
  {
    auto db = open_or_die(log_only_config("/db", &fs));  // creates the directory
  }
  // Log bytes after an open and close that made no nodes; the crafted records are appended to
  // them.
  std::string bytes = fs.contents("/db/wal/wal_00000000.log");
  // Node 7 has no commit before the checkpoint record, while node 8 is closed by the commit after
  // it.
  for (const wal::WalRecord& r : std::vector<wal::WalRecord>{
           wal::CreateNode{common::NodeId(7), {"Lost"}}, wal::Checkpoint{common::TxId(1)},
           wal::CreateNode{common::NodeId(8), {"Kept"}}, wal::TxCommit{common::TxId(1)}}) {
    ASSERT_TRUE(wal::append_frame(r, bytes).ok());
  }
  fs.set_contents("/db/wal/wal_00000000.log", bytes);
  // A persistent config opens the directory the log-only open made.
  auto db = open_or_die(persistent_config("/db", &fs));
  EXPECT_FALSE(db->get_node(common::NodeId(7)));
  EXPECT_TRUE(db->get_node(common::NodeId(8)));
  // The counter continues past node 8, the highest id the log named.
  EXPECT_EQ(*db->create_node({}), common::NodeId(9));
}

// Older versions kept a node's edges when it was deleted, and earlier ones
// let an edge be made at a deleted node. Their logs open without such edges:
// none is counted, read or given a value, and no id is handed out again.
TEST(Kept, EdgesAnOlderLogLeftAtADeletedNodeAreGoneAfterReplay) {
  using common::EdgeId;
  using common::NodeId;
  using common::Value;
  wal::testing::MemoryFileSystem fs;
  const NodeId a(0), b(1), c(2);
  const EdgeId ab(0), cb(1), ca(2), late(3);
  {
    // Writes a log through WalManager itself, bypassing the engine's own checks on edge ends.
    wal::WalOptions options;
    options.file_system = &fs;
    auto log = wal::WalManager::open("/db/wal", options);
    ASSERT_TRUE(log.ok());
    const common::TxId sys = common::kSystemTx;
    const std::vector<wal::WalRecord> records = {
        wal::CreateNode{a, {"P"}}, wal::CreateNode{b, {"P"}}, wal::CreateNode{c, {"P"}},
        wal::CreateEdge{ab, a, b, "R"}, wal::CreateEdge{cb, c, b, "R"}, wal::CreateEdge{ca, c, a, "R"},
        wal::SetEdgeProperty{ab, "w", Value::int64(1)}, wal::TxCommit{sys},
        // No DeleteEdge before it: ab and cb stayed.
        wal::DeleteNode{b}, wal::TxCommit{sys},
        wal::SetEdgeProperty{cb, "only_here", Value::int64(2)}, wal::CreateEdge{late, a, b, "R"},
        wal::SetEdgeProperty{late, "w", Value::int64(3)}, wal::DeleteEdge{ab}, wal::TxCommit{sys}};
    // One call logs all the records, three commits included.
    ASSERT_TRUE(log->writer->log_group(records).ok());
  }
  std::string first;
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    // Nodes a and c remain; of the edges only ca does, since ab was deleted and cb and late sit at
    // the deleted b.
    EXPECT_EQ(db->node_count(), 2u);
    EXPECT_EQ(db->edge_count(), 1u);
    EXPECT_TRUE(db->get_edge(ca));
    for (EdgeId gone : {ab, cb, late}) EXPECT_FALSE(db->get_edge(gone)) << gone.value;
    EXPECT_FALSE(db->store()->get_edge_property(cb, "only_here"));
    EXPECT_EQ(db->stats().property_count, 1u);  // "w" only
    // Although late was dropped, its id is not reused: the next edge is 4.
    EXPECT_EQ(*db->create_edge(a, c, "R"), EdgeId(late.value + 1));
    first = dump(*db);
  }
  // A second open must give the same graph as the first replay.
  EXPECT_EQ(dump(*open_or_die(persistent_config("/db", &fs))), first);
}

TEST(Kept, ACloseThatFailsOnDropIsAnErrorEvent) {
  wal::testing::MemoryFileSystem fs;
  Events events;
  {
    // The scope ends with the next sync armed to fail, so the close on drop fails.
    auto db = open_or_die(persistent_config("/db", &fs));
    ASSERT_TRUE(db->create_node({}).ok());
    fs.faults().fail_sync_at = fs.syncs() + 1;
    fs.faults().error = EIO;
  }
  ASSERT_FALSE(events.list.empty());
  const auto& last = events.list.back();
  EXPECT_EQ(last.level, common::DiagnosticLevel::Error);
  EXPECT_EQ(last.target, "velmora_engine::database");
  // rfind at position 0 checks for a prefix.
  EXPECT_EQ(last.message.rfind("Error closing database: I/O error: ", 0), 0u) << last.message;
  // The acknowledged node survives, and the directory opens again.
  fs.faults() = {};
  EXPECT_EQ(open_or_die(persistent_config("/db", &fs))->node_count(), 1u);
}

}  // namespace
}  // namespace velmora::engine

namespace velmora::engine {
namespace {

using namespace testing;

// The log refuses what it could not read back (a key that is not UTF-8): the
// call fails, nothing of it stays, and the database goes on working.
TEST(Persistent, AChangeTheLogRefusesLeavesNothing) {
  wal::testing::MemoryFileSystem fs;
  auto db = open_or_die(persistent_config("/db", &fs));
  const common::NodeId n = *db->create_node({});
  const std::string before = dump(*db);
  // The trailing byte makes this key one the log refuses.
  const std::string bad = "bad\xff";
  // One refused key fails the whole call, and the valid "ok" key is not kept either.
  auto created = db->create_node_with_props({}, {{bad, common::Value::int64(1)}, {"ok", common::Value::int64(2)}});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind(), common::Error::Kind::Serialization) << created.error().to_string();
  EXPECT_FALSE(db->create_edge_with_props(n, n, "T", {{bad, common::Value::int64(1)}}).ok());
  EXPECT_FALSE(db->set_node_property(n, bad, common::Value::int64(1)).ok());
  EXPECT_EQ(dump(*db), before);
  // No property entered the counts either.
  EXPECT_EQ(db->stats().property_count, 0u);
  EXPECT_TRUE(db->set_node_property(n, "ok", common::Value::int64(3)).ok());
  // The copy is taken before reset, so the reopen reads only what was durable while the database
  // was open.
  auto copy = fs.copy();
  db.reset();
  EXPECT_EQ(*open_or_die(persistent_config("/db", copy.get()))->get_node(n)->get_property("ok"), common::Value::int64(3));
}

// A transaction whose change the log would refuse fails at commit as a whole:
// rolled back, nothing of it logged, and later transactions commit as usual.
TEST(Persistent, ATransactionTheLogRefusesRollsBackAtCommit) {
  wal::testing::MemoryFileSystem fs;
  auto db = open_or_die(persistent_config("/db", &fs));
  ASSERT_TRUE(db->create_node({}).ok());
  const std::string before = dump(*db);
  auto tx = db->begin_transaction();
  // Each statement succeeds inside the transaction; the refused value only surfaces at commit.
  ASSERT_TRUE(tx->execute("INSERT (:A {k: 1})").ok());
  ASSERT_TRUE(tx->execute_with_params("INSERT (:B {k: $v})", {{"v", common::Value::string("bad\xff")}}).ok());
  ASSERT_TRUE(tx->execute("INSERT (:C)").ok());
  auto committed = tx->commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error().kind(), common::Error::Kind::Serialization) << committed.error().to_string();
  // After the failed commit the transaction is no longer active.
  EXPECT_FALSE(tx->is_active());
  EXPECT_EQ(dump(*db), before);

  auto next = db->begin_transaction();
  ASSERT_TRUE(next->execute("INSERT (:D {k: 2})").ok());
  ASSERT_TRUE(next->commit().ok());
  const std::string after = dump(*db);
  auto copy = fs.copy();
  db.reset();
  EXPECT_EQ(dump(*open_or_die(persistent_config("/db", copy.get()))), after);
}

}  // namespace
}  // namespace velmora::engine

namespace velmora::engine {
namespace {

using namespace testing;

// Node and edge ids stay below 2^63 on every path: a log naming a larger one
// does not open, the counters stop before one, and no call writes one.
TEST(IdRange, ALogNamingAnIdBeyondTheRangeDoesNotOpen) {
  wal::testing::MemoryFileSystem fs;
  {
    auto db = open_or_die(log_only_config("/db", &fs));  // the log alone, in one file
    ASSERT_TRUE(db->create_node({}).ok());
  }
  const std::string path = "/db/wal/wal_00000000.log";
  const std::string good = fs.contents(path);
  std::string bytes = good;
  // Appends a committed CreateNode naming kEntityIdLimit + 1, past the last allowed id.
  for (const wal::WalRecord& r : std::vector<wal::WalRecord>{wal::CreateNode{common::NodeId(common::kEntityIdLimit + 1), {}},
                                                             wal::TxCommit{common::kSystemTx}}) {
    ASSERT_TRUE(wal::append_frame(r, bytes).ok());
  }
  fs.set_contents(path, bytes);
  auto db = VelmoraDB::with_config(persistent_config("/db", &fs));
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind(), common::Error::Kind::Storage);
  // The error names the record kind and the out-of-range id, 2^63 + 1.
  EXPECT_NE(db.error().to_string().find("CreateNode record names node id 9223372036854775809"), std::string::npos)
      << db.error().to_string();
  // The refused open leaves the log file byte for byte as it was.
  EXPECT_EQ(fs.contents(path), bytes);  // refused, not cut back
}

TEST(IdRange, CountersStopAndNoCallLogsAnIdBeyondTheRange) {
  wal::testing::MemoryFileSystem fs;
  // The highest id allowed, kEntityIdLimit − 1; the log below uses it for a node and an edge.
  const uint64_t last = common::kEntityIdLimit - 1;
  {
    auto db = open_or_die(log_only_config("/db", &fs));  // the log alone, in one file
  }
  std::string bytes = fs.contents("/db/wal/wal_00000000.log");
  for (const wal::WalRecord& r : std::vector<wal::WalRecord>{wal::CreateNode{common::NodeId(last), {"L"}},
                                                             wal::CreateEdge{common::EdgeId(last), common::NodeId(last),
                                                                             common::NodeId(last), "T"},
                                                             wal::TxCommit{common::kSystemTx}}) {
    ASSERT_TRUE(wal::append_frame(r, bytes).ok());
  }
  fs.set_contents("/db/wal/wal_00000000.log", bytes);
  // (The ids are too far apart for a dump that walks every id.)
  auto view = [last](const VelmoraDB& db) {
    auto node = db.get_node(common::NodeId(last));
    return std::to_string(db.node_count()) + " " + std::to_string(db.edge_count()) + " " +
           std::to_string(db.stats().property_count) + " " + std::to_string(node ? node->properties.size() : 99) +
           " " + (db.get_edge(common::EdgeId(last)) ? "edge" : "no edge");
  };
  auto db = open_or_die(persistent_config("/db", &fs));
  const std::string before = view(*db);
  // One node, one edge, no properties, as the crafted log holds.
  EXPECT_EQ(before, "1 1 0 0 edge");
  // The next node id would be kEntityIdLimit itself, so creation is refused.
  auto node = db->create_node({});
  ASSERT_FALSE(node.ok());
  EXPECT_EQ(node.error().to_string(), "Internal error: No node id is left: identifiers stay below 9223372036854775808");
  auto edge = db->create_edge(common::NodeId(last), common::NodeId(last), "T");
  ASSERT_FALSE(edge.ok());
  EXPECT_EQ(edge.error().kind(), common::Error::Kind::Internal);
  // A query insert meets the same refusal as the direct call.
  auto inserted = db->execute("INSERT (:S)");
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error().to_string(), "Internal error: No node id is left: identifiers stay below 9223372036854775808");
  // An end point beyond the range is refused; a property write there finds no entity.
  auto far = db->create_edge(common::NodeId(last), common::NodeId(common::kEntityIdLimit), "T");
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error().to_string(),
            "Invalid value: node id 9223372036854775808 is outside the identifier range (below 9223372036854775808)");
  EXPECT_TRUE(db->set_node_property(common::NodeId(common::kEntityIdLimit + 1), "k", common::Value::int64(1)).ok());
  EXPECT_TRUE(db->set_edge_property(common::EdgeId(common::kEntityIdLimit), "k", common::Value::int64(1)).ok());
  // No refused call and no write to an absent entity changed anything.
  EXPECT_EQ(view(*db), before);
  db.reset();
  // Nothing of them was logged either: the reopen gives the same view.
  EXPECT_EQ(view(*open_or_die(persistent_config("/db", &fs))), before);
}

}  // namespace
}  // namespace velmora::engine
