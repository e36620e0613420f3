#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/core/graph/reader_epochs.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/engine/change_log.h"
#include "velmora/engine/write_claims.h"
#include "velmora/engine/query_result.h"
#include "velmora/query/statement_cache.h"

namespace velmora::query {
struct LogicalPlan;
}

namespace velmora::engine {

class Session;
class VelmoraDB;

// One explicit transaction of the engine database, with snapshot isolation:
// each of its statements sees the graph as committed when the transaction
// began (its start epoch, pinned while it lives), with the transaction's own
// changes, whatever others commit meanwhile; reads and writes alike look
// through that view. Its changes belong to it: on a persistent database
// they are logged as one group with TxCommit{id} at commit, and a rollback
// undoes them all. Until it ends, every node and edge it created, deleted or
// changed is its own: any other writer that would change one fails with a
// write conflict (see WriteClaims), and so does a statement of this
// transaction that would change what another active transaction owns, or
// what a writer changed and committed after it began (first writer wins).
// Readers are not held back, and see none of its changes until its commit
// shows them all at once. Destroying a transaction that is still active
// rolls it back. Thread-safe; keeps the database alive.
class Transaction {
  struct Token {
    explicit Token() = default;
  };

 public:
  Transaction(Token, std::shared_ptr<VelmoraDB> db, common::TxId id, common::EpochId start_epoch,
              core::ReaderEpochs::Pin snapshot_pin);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  enum class State { Active, Committed, RolledBack };

  common::TxId id() const noexcept { return id_; }
  common::EpochId start_epoch() const noexcept { return start_epoch_; }
  bool is_active() const;
  // How it ended, also after a commit or rollback that returned an error.
  State state() const;

  // A statement that fails (a write conflict among other reasons) or throws
  // leaves no change behind; the transaction stays usable. A statement that
  // writes holds the database's write mutex while it runs.
  // Each answers on the transaction's snapshot with its own changes (with
  // `entities`, the nodes and edges it names too).
  common::Result<QueryResult> execute(std::string_view query, EntityLookup entities = EntityLookup::kNone);
  common::Result<QueryResult> execute_with_params(std::string_view query, QueryParams params,
                                                  EntityLookup entities = EntityLookup::kNone);
  // An already translated statement; with `params` its parameters are
  // substituted first.
  common::Result<QueryResult> execute_plan(query::LogicalPlan plan, const QueryParams* params = nullptr);

  // Logs the changes as one group with TxCommit{id} and commits in the
  // manager, raising the epoch. When the log fails (or the database was
  // closed) the transaction is rolled back instead and the error returned.
  // Either way what it owned is free again. In a process forked from the
  // database's opener it fails (VelmoraDB::check_process) and changes nothing.
  common::Status commit();
  // Undoes every change in reverse order, then aborts in the manager; what
  // it owned is free again.
  common::Status rollback();

 private:
  friend class VelmoraDB;

  // Runs the statement `prepare` makes with the transaction's session (its
  // failure fails the statement).
  common::Result<QueryResult> run_statement(
      absl::FunctionRef<common::Result<query::PreparedCall>(const Session&)> prepare,
      EntityLookup entities = EntityLookup::kNone);
  // Undoes a statement's changes and gives back what it took after the first
  // `owned_before` entries; call with mutex_ and the write mutex held.
  void drop_statement(std::span<const execution::Change> changes, size_t owned_before);
  // Undoes the changes and aborts; call with mutex_ held.
  common::Status rollback_locked();

  const std::shared_ptr<VelmoraDB> db_;
  const common::TxId id_;
  const common::EpochId start_epoch_;
  core::ReaderEpochs::Pin snapshot_pin_;  // released when it ends; guarded by mutex_
  mutable std::mutex mutex_;
  State state_ = State::Active;        // guarded by mutex_
  std::vector<execution::Change> changes_;  // guarded by mutex_
  EncodedChanges encoded_;                  // frames of changes_ (persistent db); guarded by mutex_
  OwnedEntities owned_;                     // guarded by mutex_ and, for its claims, the write mutex
};

}  // namespace velmora::engine
