#include "velmora/engine/database.h"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <thread>
#include <type_traits>
#include <variant>

#include "velmora/common/diagnostics.h"
#include "velmora/common/text.h"
#include "velmora/engine/change_log.h"
#include "velmora/engine/change_undo.h"
#include "velmora/execution/operator/stop_request.h"
#include "velmora/engine/claiming_recorder.h"
#include "velmora/engine/database_replay.h"
#include "velmora/engine/graph_image.h"
#include "velmora/engine/result_entities.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction.h"
#include "velmora/execution/operator/mutation/graph_writer.h"
#include "velmora/query/logical_plan.h"
#include "velmora/query/translator.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/frame.h"

namespace velmora::engine {

using common::EdgeId;
using common::EpochId;
using common::Error;
using common::NodeId;
using common::Result;
using common::Status;
using common::TxId;
using common::Value;

namespace {

constexpr std::string_view kClosedText = "Database is closed";

// Results naming more rows than this have their entities looked up after the
// caller's gate was let go.
constexpr size_t kRowsLookedUpUnderGate = 64;

// The frame buffer of direct changes and statements is kept up to this size
// (a large statement's frames are not held on to).
constexpr size_t kKeptFrameBytes = 1 << 20;

// One warning event per record of a group the log refused.
void warn_not_logged(std::span<const wal::WalRecord> records, const Error& error) {
  const std::string text = error.to_string();
  for (const wal::WalRecord& record : records) {
    if (wal::is_commit(record)) continue;
    common::emit_diagnostic(common::DiagnosticLevel::Warn, kDatabaseTarget,
                            std::string("Failed to log ") + wal::record_kind_name(record) + " to WAL: " + text);
  }
}

// The directory made absolute once, so that a later change of the working
// directory does not move the database.
Result<std::string> absolute_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return Error::io(common::IoError::custom("database path contains a NUL byte"));
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return Error::io_errno(ec.value());
  return abs.lexically_normal().string();
}

// An id no node can ever have is refused with its own message (it would make
// a log that no open accepts); the writer refuses any end that is not visible.
Status check_end_ids(NodeId src, NodeId dst) {
  for (NodeId end : {src, dst}) {
    if (end.value >= common::kEntityIdLimit) {
      return Error::invalid_value("node id " + std::to_string(end.value) +
                                  " is outside the identifier range (below 9223372036854775808)");
    }
  }
  return {};
}

// A directory another database object holds: the one opened earlier, in
// this process or in another, has to be closed first.
Error in_use_error(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return Error::io(common::IoError::custom(
      "the database directory " + common::quote(path) +
      " is in use: its holder (an earlier VelmoraDB object in this process, or another process) must close it "
      "first"));
}

// An operating-system error met while opening the directory at `path`
// (making, locking or reading it) names the directory; other errors name
// what they are about already.
Error opening_error(Error error, std::string_view path) {
  if (error.kind() != Error::Kind::Io || error.io_error().os_errno == 0 || !error.io_error().description.empty()) {
    return error;
  }
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return Error::io(common::IoError{error.io_error().os_errno, "cannot open database directory " + common::quote(path)});
}

// The error of a close that made every change durable in the log but could
// not write the graph image after it.
Error image_not_written_error(const Error& error) {
  return Error::storage(common::StorageError{
      common::StorageError::Kind::CheckpointFailed,
      "the graph image was not written (" + error.to_string() +
          "); the database is closed and its log holds every change, which the next open replays"});
}

}  // namespace

bool all_logged_kinds(std::span<const execution::Change> changes) {
  return std::all_of(changes.begin(), changes.end(), [](const execution::Change& c) { return has_record_kind(c); });
}

Error unlogged_change_error() {
  return Error::query(common::QueryError(common::QueryErrorKind::Execution,
                                         "Label changes cannot be stored by a persistent database; the statement "
                                         "was undone"));
}

Error database_closed_error() { return Error::io(common::IoError::custom(std::string(kClosedText))); }

bool is_database_closed_error(const Error& error) {
  return error.kind() == Error::Kind::Io && error.io_error().os_errno == 0 &&
         error.io_error().description == kClosedText;
}

// ---- Opening and closing ----

VelmoraDB::VelmoraDB(Token, Config config)
    : config_(std::move(config)),
      budget_(MemoryBudget::from_config(config_)),
      persistent_(config_.wal_enabled && config_.path.has_value()),
      shares_files_after_fork_(persistent_ && (!config_.file_system || config_.file_system->shared_after_fork())),
      store_(core::LpgStore::with_config(core::LpgStoreConfig{.backward_adjacency = true, .reclaim = true})),
      tx_manager_(std::make_shared<TransactionManager>()),
      statements_(store_, tx_manager_, std::nullopt, WriteAccess{&claims_}, &kept_trees_) {
  statements_.plan_options() = config_.plan_options.value_or(query::PlanOptions{});
  statements_.plan_options().threads = config_.threads;
  statements_.set_memory_limit(budget_.budget);
}

Result<std::shared_ptr<VelmoraDB>> VelmoraDB::with_config(Config config) {
  const bool persistent = config.wal_enabled && config.path.has_value();
  if (persistent) {
    auto path = absolute_path(*config.path);
    if (!path.ok()) return opening_error(std::move(path).error(), *config.path);
    config.path = std::move(path).value();
  }
  auto db = std::make_shared<VelmoraDB>(Token{}, std::move(config));
  if (persistent) {
    const Config& c = db->config_;
    wal::FileSystem& fs = c.file_system ? *c.file_system : wal::posix_file_system();
    if (Status made = wal::create_dirs_durably(fs, *c.path); !made.ok()) {
      return opening_error(std::move(made).error(), *c.path);
    }
    LogReplay replay(*db->store_);
    wal::WalOptions options;
    options.durability = c.durability;
    options.max_log_size = c.max_log_size;
    options.file_system = c.file_system;
    options.replay = [&replay](wal::WalRecord&& record) { replay.apply(std::move(record)); };
    options.load_image = [&](const std::string& path, std::optional<uint64_t> length) -> Result<wal::LogPosition> {
      VELMORA_ASSIGN_OR_RETURN(core::ImageSummary image, load_graph_image(fs, path, length, *db->store_));
      // The epochs go on from the image's; the log after it replays there.
      db->tx_manager_->raise_epoch_to(image.epoch);
      db->follow_epoch();
      return wal::LogPosition{image.covered.sequence, image.covered.offset};
    };
    options.image_start = [&](const std::string& path) { return read_image_start(fs, path); };
    auto opening = wal::WalManager::open(wal::join_path(*c.path, "wal"), options);
    if (!opening.ok() && wal::is_directory_in_use(opening.error())) return in_use_error(*c.path);
    if (!opening.ok()) return opening_error(std::move(opening).error(), *c.path);
    wal::OpenedLog opened = std::move(opening).value();
    replay.finish();
    db->wal_ = std::move(opened.writer);
    db->logged_at_open_ = db->wal_->bytes_logged();
    db->open_notes_ = std::move(opened.notes);
    db->load_index_list();
    db->logged_next_node_ = db->store_->next_node_id().value;
    db->logged_next_edge_ = db->store_->next_edge_id().value;
  }
  db->follow_epoch();
  return db;
}

VelmoraDB::~VelmoraDB() {
  if (Status st = close(); !st.ok()) {
    common::emit_diagnostic(common::DiagnosticLevel::Error, kDatabaseTarget,
                            "Error closing database: " + st.error().to_string());
  }
}

Status VelmoraDB::close() {
  if (forked()) return close_forked();
  std::unique_lock lock(write_mutex_);
  if (!open_.load(std::memory_order_relaxed)) return {};
  // An image under way is finished first (its log files go once it is
  // durable); it stops instead if it would wait for a transaction.
  closing_.store(true, std::memory_order_relaxed);
  Status image = wait_for_image_locked(lock, false);
  closing_.store(false, std::memory_order_relaxed);
  if (!open_.load(std::memory_order_relaxed)) return {};  // closed by another thread meanwhile
  if (wal_) {
    const TxId tx(tx_manager_->next_tx_id().value - 1);
    // Ids an open transaction holds die with it: none is handed out again.
    Status st = reserve_ids_locked();
    // Every group logged carries its own commit: with no change logged since
    // opening there is nothing to commit, checkpoint or sync, and no image
    // to write, whatever tail an earlier close left (the decision was that
    // close's, or the background image's): the files stay as they were.
    // Reserved ids change no graph (a transaction that never committed, or
    // rolled back): they stand without a commit, and are only forced.
    const uint64_t logged = wal_->bytes_logged();
    const bool changed = logged - reserved_bytes_ != logged_at_open_;
    if (st.ok() && !changed && logged != logged_at_open_) st = wal_->sync();
    if (st.ok() && changed) {
      st = wal_->log(wal::TxCommit{tx});
      if (st.ok()) st = wal_->checkpoint(tx, store_->current_epoch());
      if (st.ok()) st = wal_->sync();
    }
    bool imaged = false;
    if (st.ok() && changed && image_due_at_close_locked()) {
      // The log holds everything now: an image only spares the next open
      // its replay, so a failure to write one closes all the same, and is
      // then returned.
      image = write_image_locked();
      imaged = image.ok();
      if (!image.ok()) {
        common::emit_diagnostic(common::DiagnosticLevel::Warn, kDatabaseTarget,
                                "Failed to write graph image: " + image.error().to_string());
      }
    }
    // An image lists the lookup indexes itself.
    if (st.ok() && !imaged) keep_index_list_locked();
    if (!st.ok()) {
      // A failed log takes no more writes: let the directory go, so that it
      // can be opened again, instead of keeping a log that only fails.
      if (wal_->poisoned()) {
        wal_.reset();
        open_.store(false, std::memory_order_release);
      }
      return st;
    }
    wal_.reset();
    if (!image.ok()) {
      open_.store(false, std::memory_order_release);
      return image_not_written_error(image.error());
    }
  }
  open_.store(false, std::memory_order_release);
  return {};
}

std::vector<wal::OpenNote> VelmoraDB::take_open_notes() {
  std::lock_guard lock(write_mutex_);
  return std::exchange(open_notes_, {});
}

Status VelmoraDB::close_forked() {
  // The child writes nothing: its copy only lets go of the files it
  // inherited (the directory's lock among them, so that this process can
  // open the directory once the opener let it go). The write mutex may have
  // been held by a thread that is gone here; then the log stays until the
  // database is dropped, which hands it nothing either.
  std::unique_lock lock(write_mutex_, std::try_to_lock);
  if (lock.owns_lock()) wal_.reset();
  open_.store(false, std::memory_order_release);
  return {};
}

bool VelmoraDB::forked() const noexcept { return shares_files_after_fork_ && !opener_.is_current(); }

Status VelmoraDB::check_process() const {
  if (forked()) return opener_.forked_error();
  return {};
}

Status VelmoraDB::check_writable_locked() const {
  if (persistent_ && !wal_) return database_closed_error();
  return {};
}

void VelmoraDB::follow_epoch() noexcept { store_->advance_epoch_to(tx_manager_->current_epoch()); }

void VelmoraDB::end_unit_locked(EpochId epoch, std::span<const execution::Change> changes,
                                std::span<const EntityId> touched) {
  tx_manager_->raise_epoch_to(epoch);
  follow_epoch();
  note_changed_locked(epoch, changes, touched);
}

void VelmoraDB::note_changed_locked(EpochId epoch, std::span<const execution::Change> changes,
                                    std::span<const EntityId> touched) {
  // Looked at once the epoch moved: a transaction that began before that
  // reads below `epoch` and is active now; one that begins later sees the
  // changes.
  const std::optional<EpochId> oldest = tx_manager_->oldest_start_epoch();
  claims_.forget_changes(oldest);
  if (!oldest || *oldest >= epoch) return;
  for (const EntityId& e : touched) claims_.note_changed(e, epoch);
  for (const execution::Change& c : changes) {
    std::visit(
        [&](const auto& change) {
          using T = std::decay_t<decltype(change)>;
          if constexpr (std::is_same_v<T, execution::change::NodeCreated>) {
            // New: no transaction that began before it can see it.
          } else if constexpr (std::is_same_v<T, execution::change::EdgeCreated>) {
            claims_.note_changed(EntityId::node(change.src), epoch);
            claims_.note_changed(EntityId::node(change.dst), epoch);
          } else if constexpr (std::is_same_v<T, execution::change::NodeDeleted>) {
            claims_.note_changed(EntityId::node(change.id), epoch);
          } else if constexpr (std::is_same_v<T, execution::change::EdgeDeleted>) {
            claims_.note_changed(EntityId::edge(change.id), epoch);
            claims_.note_changed(EntityId::node(change.removal.src), epoch);
            claims_.note_changed(EntityId::node(change.removal.dst), epoch);
          } else if constexpr (std::is_same_v<T, execution::change::PropertyWritten> ||
                               std::is_same_v<T, execution::change::PropertyRemoved>) {
            claims_.note_changed(change.is_edge ? EntityId::edge(EdgeId(change.id)) : EntityId::node(NodeId(change.id)),
                                 epoch);
          } else {
            claims_.note_changed(EntityId::node(change.id), epoch);  // a label
          }
        },
        c);
  }
}

Status VelmoraDB::reserve_ids_locked(bool alone) {
  if (!persistent_ || !wal_) return {};
  const uint64_t next_node = store_->next_node_id().value;
  const uint64_t next_edge = store_->next_edge_id().value;
  if (next_node <= logged_next_node_ && next_edge <= logged_next_edge_) return {};
  const wal::WalRecord group[] = {wal::ReserveIds{NodeId(next_node), EdgeId(next_edge)},
                                  wal::TxCommit{common::kSystemTx}};
  const uint64_t before = wal_->bytes_logged();
  VELMORA_TRY(log_records_locked(std::span<const wal::WalRecord>(group, alone ? 1 : 2)));
  reserved_bytes_ += wal_->bytes_logged() - before;
  logged_next_node_ = std::max(logged_next_node_, next_node);
  logged_next_edge_ = std::max(logged_next_edge_, next_edge);
  return {};
}

void VelmoraDB::covered_by_log_locked(std::span<const execution::Change> changes) noexcept {
  for (const execution::Change& c : changes) {
    if (const auto* n = std::get_if<execution::change::NodeCreated>(&c)) {
      logged_next_node_ = std::max(logged_next_node_, n->id.value + 1);
    } else if (const auto* e = std::get_if<execution::change::EdgeCreated>(&c)) {
      logged_next_edge_ = std::max(logged_next_edge_, e->id.value + 1);
    }
  }
}

// ---- Logging ----

Status VelmoraDB::log_records_locked(std::span<const wal::WalRecord> records) {
  Status st = wal_->log_group(records);
  if (!st.ok()) warn_not_logged(records, st.error());
  return st;
}

Status VelmoraDB::log_changes_locked(std::span<execution::Change> changes, TxId tx) {
  if (!persistent_ || changes.empty()) return {};
  // Encoded straight into frames, in a buffer kept from call to call; what
  // cannot be encoded goes the way of records, which reports it.
  EncodedChanges& encoded = frames_;
  encoded.frames.clear();
  encoded.count = 0;
  encoded.complete = true;
  try {
    encode_changes(changes, encoded);
  } catch (...) {
    undo_changes(*store_, changes);
    throw;
  }
  Status st = log_encoded_changes_locked(changes, encoded, tx);
  if (encoded.frames.capacity() > kKeptFrameBytes) encoded.frames = std::string();
  return st;
}

Status VelmoraDB::log_change_records_locked(std::span<execution::Change> changes, TxId tx) {
  Status st;
  try {
    st = check_writable_locked();
    if (st.ok()) {
      RecordGroup records;
      if (!take_change_records(changes, records)) {
        st = unlogged_change_error();
      } else {
        records.emplace_back(wal::TxCommit{tx});
        st = log_records_locked(records);
      }
    }
  } catch (...) {
    // Not logged: memory goes back to what the log holds.
    undo_changes(*store_, changes);
    throw;
  }
  if (!st.ok()) {
    undo_changes(*store_, changes);
    return st;
  }
  covered_by_log_locked(changes);
  return st;
}

Status VelmoraDB::log_encoded_changes_locked(std::span<execution::Change> changes, EncodedChanges& encoded,
                                             TxId tx) {
  if (!persistent_ || changes.empty()) return {};
  if (!encoded.complete) return log_change_records_locked(changes, tx);
  Status st = check_writable_locked();
  if (st.ok()) st = wal::append_frame(wal::TxCommit{tx}, encoded.frames);
  if (st.ok()) {
    st = wal_->log_frames(encoded.frames, encoded.count + 1);
    if (!st.ok()) {
      std::vector<wal::WalRecord> records;
      (void)append_change_records(changes, records);
      warn_not_logged(records, st.error());
    }
  }
  if (!st.ok()) {
    undo_changes(*store_, changes);
    return st;
  }
  covered_by_log_locked(changes);
  return st;
}

// ---- Queries ----

Result<QueryResult> VelmoraDB::execute(std::string_view query, query::RunGate* gate, EntityLookup entities) {
  return run_statement([&](const Session& s) { return s.prepare(query, nullptr, gate); }, gate, entities);
}

Result<QueryResult> VelmoraDB::execute_with_params(std::string_view query, QueryParams params,
                                                   query::RunGate* gate, EntityLookup entities) {
  return run_statement([&](const Session& s) { return s.prepare(query, &params, gate); }, gate, entities);
}

Result<QueryResult> VelmoraDB::execute_plan(query::LogicalPlan plan, const QueryParams* params) {
  return run_statement([&](const Session& s) { return s.prepare(std::move(plan), params); });
}

Result<QueryResult> VelmoraDB::run_prepared(const Session& session, const query::PreparedCall& call,
                                            execution::ChangeList& changes, query::RunGate* gate,
                                            EntityLookup entities, std::optional<EpochId> at) const {
  Result<QueryResult> result = session.execute_prepared(call, &changes, at);
  if (result.ok() && entities.wanted()) {
    if (gate && result->rows.size() > kRowsLookedUpUnderGate) gate->release();
    look_up_entities(*store_, *result, entities.sink());
  }
  return result;
}

Result<QueryResult> VelmoraDB::run_statement(
    absl::FunctionRef<Result<query::PreparedCall>(const Session&)> prepare, query::RunGate* gate,
    EntityLookup entities) {
  const Session& session = statements_;
  // Preparing reads no graph contents, only figures that choose between
  // plans of one answer: it stays out of the runs below.
  VELMORA_ASSIGN_OR_RETURN(query::PreparedCall call, prepare(session));
  if (gate && !call.statement->run_length.last_was_short()) gate->release();
  execution::ChangeList changes;
  if (!call.writes()) {
    // It reads the graph as committed at the epoch it pins as it begins, and
    // runs once: what writers change meanwhile is at later epochs, which it
    // does not read, so it neither waits for them nor holds them back.
    Result<QueryResult> result = run_prepared(session, call, changes, gate, entities);
    assert(changes.empty());
    return result;
  }
  // A statement that writes runs under one hold of the write mutex from the
  // view it takes to the append of its group, as direct changes do: no commit
  // moves the epoch past its view and no other writer changes the graph
  // meanwhile, and no transaction can take what it changed before it is
  // logged. It is one write unit: readers see it whole or not at all.
  VELMORA_TRY(check_process());
  std::unique_lock lock(write_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (gate) gate->release();
    lock.lock();
  }
  // What earlier statements deleted is given back before this one begins (a
  // stop meanwhile stops it before it changed anything).
  if (store_->reclaim_backlog() > 0) {
    if (gate) gate->release();
    store_->reclaim_released();
  }
  // It reads and writes at the next epoch, which no reader reads at until
  // the statement has ended: then the epoch's move shows all of it at once.
  const EpochId epoch = unit_epoch_locked();
  Result<QueryResult> result = run_prepared(session, call, changes, gate, entities, epoch);
  if (!result.ok() || changes.empty()) return result;  // a statement that stopped undid itself
  // The commit point: a stop asked for until here undoes the statement.
  if (execution::stop_requested()) {
    undo_changes(*store_, changes);
    return execution::stopped_error();
  }
  if (gate && persistent_) gate->release();  // the log may wait for the disk
  VELMORA_TRY(log_changes_locked(changes, common::kSystemTx));
  end_unit_locked(epoch, changes, {});
  // Logged: its deletions are final, the store may give them back, but not
  // within this call, which is done now: giving back what a large deletion
  // held takes about as long as deleting it, and a stop meanwhile could no
  // longer undo the statement. The next write gives it back first.
  store_->forget_transaction(common::kSystemTx, /*reclaim=*/false);
  image_if_due_locked();
  return result;
}

// ---- Direct mutations ----

template <class Write>
auto VelmoraDB::direct_locked(Write&& write) -> std::invoke_result_t<Write&, execution::GraphWriter&> {
  // One write unit, at the next epoch: readers see the change whole, with
  // its properties, once the epoch moved to it, and none of it before.
  const EpochId epoch = unit_epoch_locked();
  auto result = direct_write_locked(epoch, std::forward<Write>(write));
  // Logged, or undone: its deletions are final, the store may give them back
  // (once the epoch moved past them).
  store_->forget_transaction(common::kSystemTx);
  return result;
}

template <class Write>
auto VelmoraDB::direct_write_locked(EpochId epoch, Write&& write)
    -> std::invoke_result_t<Write&, execution::GraphWriter&> {
  VELMORA_TRY(check_writable_locked());
  // In memory the changes are not kept: nothing is logged, and a write that
  // fails changed nothing. What it touches is listed, for transactions that
  // began before it.
  ClaimingRecorder recorder = ClaimingRecorder::auto_commit(claims_, persistent_, /*list_touched=*/true);
  execution::GraphWriter writer(*store_, recorder, execution::WriteView{epoch, common::kSystemTx});
  auto result = [&] {
    try {
      return write(writer);
    } catch (...) {
      // An exception after the change was made (and recorded) takes it back.
      undo_changes(*store_, recorder.changes);
      throw;
    }
  }();
  if (!result.ok()) return result;
  if (!persistent_) {
    end_unit_locked(epoch, {}, recorder.touched());
    return result;
  }
  if (recorder.changes.empty()) {
    // Nothing to log; but a poisoned log fails every call that could change the graph.
    if (auto error = wal_->poisoned()) return std::move(*error);
    return result;
  }
  VELMORA_TRY(log_changes_locked(recorder.changes, common::kSystemTx));
  end_unit_locked(epoch, {}, recorder.touched());
  image_if_due_locked();
  return result;
}

Result<NodeId> VelmoraDB::create_node(std::span<const std::string> labels) {
  return create_node_with_props(labels, {});
}

Result<NodeId> VelmoraDB::create_node_with_props(std::span<const std::string> labels, Properties props) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  return direct_locked([&](execution::GraphWriter& w) { return w.create_node(labels, std::move(props)); });
}

Result<core::Node> VelmoraDB::create_node_snapshot(std::span<const std::string> labels, Properties props) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  VELMORA_ASSIGN_OR_RETURN(
      NodeId id, direct_locked([&](execution::GraphWriter& w) { return w.create_node(labels, std::move(props)); }));
  // Still under the write mutex: no other writer has reached the node yet.
  std::optional<core::Node> node = store_->get_node_at_epoch(id, current_epoch());
  if (!node) return Error::internal("Created node " + common::to_string(id) + " is not visible");
  return std::move(*node);
}

Result<EdgeId> VelmoraDB::create_edge(NodeId src, NodeId dst, std::string_view edge_type) {
  return create_edge_with_props(src, dst, edge_type, {});
}

Result<EdgeId> VelmoraDB::create_edge_with_props(NodeId src, NodeId dst, std::string_view edge_type,
                                                 Properties props) {
  VELMORA_TRY(check_end_ids(src, dst));
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  return direct_locked(
      [&](execution::GraphWriter& w) { return w.create_edge(src, dst, edge_type, std::move(props), true); });
}

Result<core::Edge> VelmoraDB::create_edge_snapshot(NodeId src, NodeId dst, std::string_view edge_type,
                                                   Properties props) {
  VELMORA_TRY(check_end_ids(src, dst));
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  VELMORA_ASSIGN_OR_RETURN(EdgeId id, direct_locked([&](execution::GraphWriter& w) {
                             return w.create_edge(src, dst, edge_type, std::move(props), true);
                           }));
  std::optional<core::Edge> edge = store_->get_edge_at_epoch(id, current_epoch());
  if (!edge) return Error::internal("Created edge " + common::to_string(id) + " is not visible");
  return std::move(*edge);
}

Result<bool> VelmoraDB::delete_node(NodeId id) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  return direct_locked([&](execution::GraphWriter& w) { return w.delete_node(id, /*detach=*/true); });
}

Result<bool> VelmoraDB::delete_edge(EdgeId id) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  return direct_locked([&](execution::GraphWriter& w) { return w.delete_edge(id); });
}

Result<bool> VelmoraDB::set_node_property(NodeId id, std::string_view key, Value value) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  return direct_locked([&](execution::GraphWriter& w) {
    return w.set_property(execution::EntityRef::node(id), key, std::move(value));
  });
}

Result<bool> VelmoraDB::set_edge_property(EdgeId id, std::string_view key, Value value) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  return direct_locked([&](execution::GraphWriter& w) {
    return w.set_property(execution::EntityRef::edge(id), key, std::move(value));
  });
}

Result<std::optional<Value>> VelmoraDB::remove_node_property(NodeId id, std::string_view key) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  return direct_locked(
      [&](execution::GraphWriter& w) { return w.remove_property(execution::EntityRef::node(id), key); });
}

Result<std::optional<Value>> VelmoraDB::remove_edge_property(EdgeId id, std::string_view key) {
  VELMORA_TRY(check_process());
  std::lock_guard lock(write_mutex_);
  return direct_locked(
      [&](execution::GraphWriter& w) { return w.remove_property(execution::EntityRef::edge(id), key); });
}

// ---- Reads ----

// A lookup reads the latest committed state, pinned while it reads (what
// writers replace meanwhile stays there for it).
std::optional<core::Node> VelmoraDB::get_node(NodeId id) const {
  const core::ReaderEpochs::Pin pin = store_->readers().pin([&] { return current_epoch(); });
  return store_->get_node_at_epoch(id, pin.epoch());
}

std::optional<core::Edge> VelmoraDB::get_edge(EdgeId id) const {
  const core::ReaderEpochs::Pin pin = store_->readers().pin([&] { return current_epoch(); });
  return store_->get_edge_at_epoch(id, pin.epoch());
}

std::optional<core::Node> VelmoraDB::get_node_at(NodeId id, EpochId epoch, std::optional<TxId> tx) const {
  return tx ? store_->get_node_versioned(id, epoch, *tx) : store_->get_node_at_epoch(id, epoch);
}

std::optional<core::Edge> VelmoraDB::get_edge_at(EdgeId id, EpochId epoch, std::optional<TxId> tx) const {
  return tx ? store_->get_edge_versioned(id, epoch, *tx) : store_->get_edge_at_epoch(id, epoch);
}

size_t VelmoraDB::node_count() const {
  store_->catch_up_to(current_epoch());
  return store_->node_count();
}

size_t VelmoraDB::edge_count() const {
  store_->catch_up_to(current_epoch());
  return store_->edge_count();
}

DbStats VelmoraDB::stats() const {
  DbStats out;
  // Both counts of one epoch: read again while a writer has moved the
  // counts of one kind to its epoch and not yet those of the other.
  for (;;) {
    store_->catch_up_to(std::max(current_epoch(), store_->current_epoch()));
    if (auto both = store_->counts_of_one_epoch()) {
      out.node_count = both->first;
      out.edge_count = both->second;
      break;
    }
    std::this_thread::yield();
  }
  out.label_count = store_->label_count();
  out.property_count = store_->property_key_count();
  return out;
}

// ---- Transactions ----

std::unique_ptr<Transaction> VelmoraDB::begin_transaction() {
  // Its snapshot stays pinned while it lives, and is the pinned epoch
  // itself: what the store keeps for a pin is what a reader at that epoch
  // reads, not what one at a later epoch (after commits that landed between
  // the pin and the start) would.
  core::ReaderEpochs::Pin pin = store_->readers().pin([&] { return current_epoch(); });
  const TxId id = tx_manager_->begin_at(pin.epoch());
  const EpochId start = tx_manager_->start_epoch(id).value_or(pin.epoch());
  // Its writes stay its own until it commits (see LpgStore::open_transaction).
  store_->open_transaction(id);
  return std::make_unique<Transaction>(Transaction::Token{}, shared_from_this(), id, start, std::move(pin));
}

}  // namespace velmora::engine
