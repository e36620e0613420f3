#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/engine/change_log.h"
#include "velmora/engine/write_claims.h"
#include "velmora/engine/query_result.h"

namespace velmora::query {
struct LogicalPlan;
}

namespace velmora::engine {

class Session;
class VelmoraDB;

// One explicit transaction of the engine database. Its statements read at its
// start epoch and their changes belong to it; on a persistent database they
// are logged as one group with TxCommit{id} at commit, and a rollback undoes
// them all. Until it ends, every node and edge it created, deleted or changed
// is its own: any other writer that would change one fails with a write
// conflict (see WriteClaims), and so does a statement of this transaction
// that would change what another active transaction owns. Readers are not
// held back: they see its changes before it commits. Destroying a
// transaction that is still active rolls it back. Thread-safe; keeps the
// database alive.
class Transaction {
  struct Token {
    explicit Token() = default;
  };

 public:
  Transaction(Token, std::shared_ptr<VelmoraDB> db, common::TxId id, common::EpochId start_epoch);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  enum class State { Active, Committed, RolledBack };

  common::TxId id() const noexcept { return id_; }
  common::EpochId start_epoch() const noexcept { return start_epoch_; }
  bool is_active() const;
  // How it ended, also after a commit or rollback that returned an error.
  State state() const;

  // A statement that fails (a write conflict among other reasons) leaves no
  // change behind; the transaction stays usable.
  common::Result<QueryResult> execute(std::string_view query);
  common::Result<QueryResult> execute_with_params(std::string_view query, QueryParams params);
  // An already translated statement; with `params` its parameters are
  // substituted first.
  common::Result<QueryResult> execute_plan(query::LogicalPlan plan, const QueryParams* params = nullptr);

  // Logs the changes as one group with TxCommit{id} and commits in the
  // manager, raising the epoch. When the log fails (or the database was
  // closed) the transaction is rolled back instead and the error returned.
  // Either way what it owned is free again.
  common::Status commit();
  // Undoes every change in reverse order, then aborts in the manager; what
  // it owned is free again.
  common::Status rollback();

 private:
  friend class VelmoraDB;

  using Statement =
      absl::FunctionRef<common::Result<QueryResult>(const Session&, std::vector<execution::Change>*)>;
  common::Result<QueryResult> run_statement(Statement statement);
  // Undoes the changes and aborts; call with mutex_ held.
  common::Status rollback_locked();

  const std::shared_ptr<VelmoraDB> db_;
  const common::TxId id_;
  const common::EpochId start_epoch_;
  mutable std::mutex mutex_;
  State state_ = State::Active;        // guarded by mutex_
  std::vector<execution::Change> changes_;  // guarded by mutex_
  EncodedChanges encoded_;                  // frames of changes_ (persistent db); guarded by mutex_
  OwnedEntities owned_;                     // guarded by mutex_ and, for its claims, the write mutex
};

}  // namespace velmora::engine
