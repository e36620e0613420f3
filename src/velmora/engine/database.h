#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/core/graph/entity.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/change_log.h"
#include "velmora/engine/config.h"
#include "velmora/engine/image_job.h"
#include "velmora/engine/index_list.h"
#include "velmora/engine/query_result.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"
#include "velmora/engine/write_claims.h"
#include "velmora/query/statement_cache.h"
#include "velmora/wal/open_note.h"
#include "velmora/wal/opening_process.h"
#include "velmora/wal/wal_manager.h"

namespace velmora::query {
struct LogicalPlan;
}
namespace velmora::execution {
class GraphWriter;
}

namespace velmora::engine {

class Session;
class Transaction;

inline constexpr std::string_view kDatabaseTarget = "velmora_engine::database";

// The error of every change to a persistent database after close(): an I/O
// error whose text is "Database is closed" (the Python layer shows that text).
common::Error database_closed_error();
bool is_database_closed_error(const common::Error& error);

// Whether every change has a log record (label changes have none), and the
// error of a statement on a persistent database whose changes do not.
bool all_logged_kinds(std::span<const execution::Change> changes);
common::Error unlogged_change_error();

// What the statistics method reports.
struct DbStats {
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  uint64_t label_count = 0;     // label names ever interned
  uint64_t property_count = 0;  // node property keys + edge property keys
};

using Properties = std::vector<std::pair<std::string, common::Value>>;

// The engine database: owns the configuration, the store, the transaction
// manager and, for a database in a directory, the write-ahead log. Always
// held by std::shared_ptr; safe to use from several threads.
//
// Durability: every change is appended to the log as one commit group (its
// records followed by a TxCommit) and handed to the operating system before
// the call returns; the durability mode decides when the log is fsynced. A
// failed append returns the error, leaves memory as a reopen will show it and
// poisons the log, so that every later change fails until the database is
// opened again. After close() every change to a persistent database fails
// with database_closed_error(); reads keep working. An in-memory database
// keeps working after close().
//
// Writes: direct calls and statements that write, in a transaction or not,
// run one at a time under the write mutex, in memory as on disk. Each takes
// one view of the graph when it begins (outside a transaction the epoch it
// will make visible, see unit_epoch_locked; in a transaction its snapshot and
// its own changes) and every write it makes looks through it.
// Every write goes through an execution::GraphWriter, whose recorder checks
// it against the claims table: a node or edge an active transaction created,
// deleted or changed is that transaction's until it ends, and any other
// writer that would change it fails with a write conflict ("Write conflict:
// Write-write conflict on entity Node(NodeId(5)) held by transaction 3"),
// changes nothing and logs nothing. A write that finds nothing to change
// (a deleted node, an edge no longer visible) changes and logs nothing.
class VelmoraDB : public std::enable_shared_from_this<VelmoraDB> {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Opens in memory (no path, or the log switched off) or in the directory
  // `config.path` (created when missing), recovering and replaying its log.
  static common::Result<std::shared_ptr<VelmoraDB>> with_config(Config config);

  VelmoraDB(Token, Config config);
  ~VelmoraDB();  // closes; a failure becomes the error event "Error closing database: {}"
  VelmoraDB(const VelmoraDB&) = delete;
  VelmoraDB& operator=(const VelmoraDB&) = delete;

  // One auto-commit statement: its changes are logged as one group. A
  // statement that fails leaves no change behind.
  // With a `gate`, the caller's lock is kept through a statement whose kept
  // plan ran short the last time, and released for any other (RunGate).
  // Every statement answers on one committed state of the graph, the one at
  // the epoch it takes as it begins (with `entities`, the nodes and edges it
  // names too), and runs once: a statement that writes holds other writers
  // back while it runs, one that only reads holds nobody back and waits for
  // nobody.
  common::Result<QueryResult> execute(std::string_view query, query::RunGate* gate = nullptr,
                                      EntityLookup entities = EntityLookup::kNone);
  common::Result<QueryResult> execute_with_params(std::string_view query, QueryParams params,
                                                  query::RunGate* gate = nullptr,
                                                  EntityLookup entities = EntityLookup::kNone);
  // An already translated statement; with `params` its parameters are
  // substituted first.
  common::Result<QueryResult> execute_plan(query::LogicalPlan plan, const QueryParams* params = nullptr);

  // Waits for a graph image under way (stops it instead when a transaction
  // holds uncommitted changes, which it would wait for); when anything was
  // logged since opening, appends TxCommit and a checkpoint and syncs; writes
  // a final image when the log since the newest one is worth it (see
  // image_due_at_close_locked); and releases the log and its directory lock.
  // A close with no change logged since opening (ids reserved by a
  // transaction that did not commit change no graph) writes nothing to the
  // log and no image, whatever log an earlier close left after the newest image;
  // when a lookup index was built since opening and no image was written,
  // it writes the list of indexes (keep_index_list_locked). A
  // second close does nothing. On failure of the log the database stays open
  // and the error is returned. When the image it waited for or wrote failed,
  // the database is closed all the same (the log holds every change) and
  // the image's failure is returned. In a process forked from the opener it
  // writes nothing: the child's copy only lets go of what it inherited.
  common::Status close();
  bool is_open() const noexcept { return open_.load(std::memory_order_acquire); }
  // What opening changed in the directory's files or left out of the graph
  // (a cut tail, a checkpoint.meta written anew, uncommitted records), for
  // the user to hear of; the first call takes them.
  std::vector<wal::OpenNote> take_open_notes();
  // True for a database with a log (opened with a path and the log on).
  bool is_persistent() const noexcept { return persistent_; }
  // A database with a log answers only in the process that opened it: in a
  // forked child (which shares the opener's log files) every change, every
  // statement that writes, and beginning or committing a transaction fail
  // with this error ("Database was opened by process {pid}; after a fork,
  // open it again in this process"); reads of the child's copy go on.
  common::Status check_process() const;

  // ---- Direct mutations: at the current epoch under the system transaction ----
  // Each is one auto-commit write: it fails with a write conflict, changing
  // nothing, when it would change what an active transaction owns (an edge's
  // creation or deletion also changes its end nodes).
  common::Result<common::NodeId> create_node(std::span<const std::string> labels);
  common::Result<common::NodeId> create_node_with_props(std::span<const std::string> labels, Properties props);
  // Both ends must name nodes visible at the current epoch: an edge to no
  // node fails with "Node not found: {id}" and changes nothing.
  common::Result<common::EdgeId> create_edge(common::NodeId src, common::NodeId dst, std::string_view edge_type);
  common::Result<common::EdgeId> create_edge_with_props(common::NodeId src, common::NodeId dst,
                                                        std::string_view edge_type, Properties props);
  // The same, returning the new entity as it stood when it was made (read
  // before any other writer could reach it).
  common::Result<core::Node> create_node_snapshot(std::span<const std::string> labels, Properties props);
  common::Result<core::Edge> create_edge_snapshot(common::NodeId src, common::NodeId dst, std::string_view edge_type,
                                                  Properties props);
  // False when nothing visible was there. A node goes with every edge at it,
  // as DELETE n does: one change, logged as one group (the edges' DeleteEdge
  // records, then DeleteNode), refused whole with a write conflict when a
  // transaction holds the node, one of its edges or an edge's other end.
  common::Result<bool> delete_node(common::NodeId id);
  common::Result<bool> delete_edge(common::EdgeId id);
  // Whether the value was stored: false, and nothing stored or logged, when
  // no such entity is visible.
  common::Result<bool> set_node_property(common::NodeId id, std::string_view key, common::Value value);
  common::Result<bool> set_edge_property(common::EdgeId id, std::string_view key, common::Value value);
  // The removed value, none when there was none (or no such entity is visible).
  common::Result<std::optional<common::Value>> remove_node_property(common::NodeId id, std::string_view key);
  common::Result<std::optional<common::Value>> remove_edge_property(common::EdgeId id, std::string_view key);

  // ---- Reads at the current epoch ----
  // The transaction manager's current epoch: the store's epoch follows it.
  common::EpochId current_epoch() const noexcept { return tx_manager_->current_epoch(); }
  std::optional<core::Node> get_node(common::NodeId id) const;
  std::optional<core::Edge> get_edge(common::EdgeId id) const;
  // As a query's reader sees them: at `epoch`, and with a transaction its own
  // records too (the lookups of a query result's entities).
  std::optional<core::Node> get_node_at(common::NodeId id, common::EpochId epoch,
                                        std::optional<common::TxId> tx = std::nullopt) const;
  std::optional<core::Edge> get_edge_at(common::EdgeId id, common::EpochId epoch,
                                        std::optional<common::TxId> tx = std::nullopt) const;
  size_t node_count() const;
  size_t edge_count() const;
  DbStats stats() const;

  // ---- Transactions ----
  std::unique_ptr<Transaction> begin_transaction();

  // Waits until no graph image is being written (one that failed is a
  // warning event, as at close), starting first one that is due and waits
  // for the log's next file. For tests and benchmarks: callers never need to.
  void wait_for_image();
  // Waits until the log's own thread has done the file work handed to it so
  // far (finishing a rotation, making the next log file ahead). For tests:
  // callers never need to.
  void settle_log();

  const Config& config() const noexcept { return config_; }
  const MemoryBudget& memory_budget() const noexcept { return budget_; }
  // The store, to read: every change goes through the database's own calls.
  std::shared_ptr<const core::LpgStore> store() const noexcept { return store_; }
  const std::shared_ptr<TransactionManager>& tx_manager() const noexcept { return tx_manager_; }

 private:
  friend class Transaction;

  // Runs the statement `prepare` makes with the session it is given (its
  // failure fails the statement).
  common::Result<QueryResult> run_statement(
      absl::FunctionRef<common::Result<query::PreparedCall>(const Session&)> prepare, query::RunGate* gate = nullptr,
      EntityLookup entities = EntityLookup::kNone);
  // One run of a prepared statement with `session`, its changes appended to
  // `changes`, and the entities its result names when asked for.
  // With `at`, it reads and writes at that epoch (see Session::execute_prepared).
  common::Result<QueryResult> run_prepared(const Session& session, const query::PreparedCall& call,
                                           execution::ChangeList& changes, query::RunGate* gate,
                                           EntityLookup entities,
                                           std::optional<common::EpochId> at = std::nullopt) const;
  // Fails with the closed error when a persistent database was closed.
  common::Status check_writable_locked() const;
  common::Status close_forked();
  // True in a process forked from the opener that shares the opener's files.
  bool forked() const noexcept;
  // Logs `changes` as one group closed by TxCommit{tx}, taking their labels
  // and values. On failure (closed database, a change without a record kind,
  // a failed append with its warning events) the changes are undone and the
  // error is returned. Call with write_mutex_ held; in memory it does nothing.
  common::Status log_changes_locked(std::span<execution::Change> changes, common::TxId tx);
  // log_changes_locked through WalRecords (the way for what cannot be
  // encoded straight into frames, which reports why).
  common::Status log_change_records_locked(std::span<execution::Change> changes, common::TxId tx);
  // As log_changes_locked, appending `encoded` (the frames of `changes`) and
  // a TxCommit{tx} frame instead of encoding at commit; falls back to
  // log_change_records_locked when `encoded` is incomplete.
  common::Status log_encoded_changes_locked(std::span<execution::Change> changes, EncodedChanges& encoded,
                                            common::TxId tx);
  // Logs an already built group (ending in TxCommit) with the warning events on failure.
  common::Status log_records_locked(std::span<const wal::WalRecord> records);
  // One direct change: `write` changes the graph through a GraphWriter at the
  // current epoch under the system transaction, then its changes are logged
  // (undone when the log fails); then the store may give back what it
  // deleted. Call with write_mutex_ held.
  template <class Write>
  auto direct_locked(Write&& write) -> std::invoke_result_t<Write&, execution::GraphWriter&>;
  // direct_locked without its last steps, writing at `epoch` (unit_epoch_locked).
  template <class Write>
  auto direct_write_locked(common::EpochId epoch, Write&& write)
      -> std::invoke_result_t<Write&, execution::GraphWriter&>;
  // Raises the store epoch to the manager's.
  void follow_epoch() noexcept;
  // A write unit outside a transaction (a direct call, a statement) reads and
  // writes at the epoch after the current one, as the system transaction,
  // so that no reader sees any of it until end_unit_locked raises the epoch
  // to it: then every reader sees all of it. Call with write_mutex_ held.
  common::EpochId unit_epoch_locked() const noexcept { return common::EpochId(current_epoch().value + 1); }
  // Ends a unit that wrote at `epoch`: raises the manager's and the store's
  // epoch to it, and notes what it changed (`changes`, or the entities in
  // `touched`) for the transactions that began before it (see WriteClaims).
  void end_unit_locked(common::EpochId epoch, std::span<const execution::Change> changes,
                       std::span<const EntityId> touched);
  // Forgets the changes no active transaction can meet and, when a
  // transaction that began before `epoch` is active, notes each entity
  // `changes` or `touched` name as changed at `epoch`.
  void note_changed_locked(common::EpochId epoch, std::span<const execution::Change> changes,
                           std::span<const EntityId> touched);
  // Logs ReserveIds with the store's id counters when they passed what the
  // log covers (ids handed out to creations that were taken back), so that no
  // id is handed out twice, also after reopening. Call with write_mutex_ held.
  // `alone`: as a record of its own, with no commit behind it, so that nothing
  // waits for the disk (recovery honours it all the same); for the ids an open
  // transaction holds, which a crash must not hand out again either.
  common::Status reserve_ids_locked(bool alone = false);
  // Raises what the log covers by the creations among `changes`, just logged.
  void covered_by_log_locked(std::span<const execution::Change> changes) noexcept;

  // ---- Graph images (database_image.cpp) ----
  // Writes an image of the committed graph on this thread and records it in
  // the log, which then removes the log files it covers. Only while no
  // transaction holds uncommitted changes in the store (they are in no log
  // yet and may still roll back): otherwise it writes nothing. Call with
  // write_mutex_ held and no image job.
  common::Status write_image_locked();
  // Starts an image on a thread of its own once the log since the last one
  // has grown past the larger of a sixth of that image's size and 8 MiB (or
  // the rotation size, when smaller): the tail an open after a crash
  // replays then costs at most about as much as loading the image
  // (a failure is a warning event and waits for as much log again),
  // one at a time, and only while no transaction holds uncommitted changes.
  // Reaps a job that ended. Call with write_mutex_ held after a change
  // reached the log.
  void image_if_due_locked() noexcept;
  // Cuts the log, takes the view (under write_mutex_) and starts the job.
  void start_image_job_locked();
  // The outcome of an image job that ended: recorded, or a warning event.
  void image_job_ended_locked(const common::Status& status);
  // Takes the image job away and waits for it, letting go of write_mutex_
  // meanwhile (`lock` holds it before and after); stops it first when `stop`
  // is set. Repeats while another job began meanwhile. The failure of the
  // last one that was not stopped, if it failed.
  common::Status wait_for_image_locked(std::unique_lock<std::mutex>& lock, bool stop);
  // Whether close writes a final image: something was logged since the
  // newest image, and replaying it would cost at least as much as the
  // image costs to load (always, without an image).
  bool image_due_at_close_locked() const;
  wal::FileSystem& file_system() const noexcept;

  // ---- The list of lookup indexes (database_indexes.cpp) ----
  // At opening, after the log: builds the indexes the log directory's index
  // list names (a damaged list is removed, with a note) and remembers what
  // the graph then holds.
  void load_index_list();
  // At a close that wrote no image: when an index was built since opening,
  // writes the list of every one, so that the next opening builds them too.
  // A failure is a warning event: the list only spares lookups a build.
  void keep_index_list_locked();

  const Config config_;
  const MemoryBudget budget_;
  const bool persistent_;
  const bool shares_files_after_fork_;  // a log in files a forked child shares
  const wal::OpeningProcess opener_;
  std::shared_ptr<core::LpgStore> store_;
  std::shared_ptr<TransactionManager> tx_manager_;

  // One write order (every change made under it that readers may see is
  // one unit, at an epoch of its own): held across "change the store and append the group" of
  // direct mutations and of auto-commit statements that write, across every
  // statement of a transaction that writes (its claims are taken under it),
  // and across the group append of commits, so that the log's order is the
  // store's (a transaction's changes reach the store as its statements run
  // and the log at commit; what they touch no other writer can change
  // meanwhile), and so that no commit moves the epoch while a writer looks
  // through its view. Taken before any store lock.
  mutable std::mutex write_mutex_;
  WriteClaims claims_;  // guarded by write_mutex_
  EncodedChanges frames_;  // the frames being logged; guarded by write_mutex_
  query::KeptTrees kept_trees_;  // the operator trees of kept plans over store_
  // The session of auto-commit statements, made once: a statement from any
  // thread runs through it without copying the database's shared handles
  // (whose counts many threads would pass between them at every call).
  Session statements_;
  std::shared_ptr<wal::WalManager> wal_;  // guarded by write_mutex_; released by close()
  // Every node id below `logged_next_node_` (edge id below `logged_next_edge_`)
  // was named by a logged creation or a ReserveIds record; guarded by write_mutex_.
  uint64_t logged_next_node_ = 0;
  uint64_t logged_next_edge_ = 0;
  // Log bytes since the last image at which the last automatic image failed;
  // guarded by write_mutex_.
  std::optional<uint64_t> image_failed_at_;
  // The log's bytes_logged() once opened, and the bytes of ReserveIds groups
  // logged since (which change no graph); guarded by write_mutex_.
  uint64_t logged_at_open_ = 0;
  uint64_t reserved_bytes_ = 0;
  // The lookup indexes the graph held once opened, with those the index
  // list named; guarded by write_mutex_.
  IndexList indexes_at_open_;
  std::atomic<bool> open_{true};
  std::vector<wal::OpenNote> open_notes_;  // guarded by write_mutex_
  // Set while close waits for an image, which then stops rather than wait
  // for transactions holding uncommitted changes.
  std::atomic<bool> closing_{false};
  // The image being written in the background, if any; guarded by
  // write_mutex_. Last, so that it is stopped before anything it uses goes.
  std::unique_ptr<ImageJob> image_job_;
};

}  // namespace velmora::engine
