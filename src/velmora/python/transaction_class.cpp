/*
 * Implements the Python Transaction class over one engine transaction. make_transaction puts the
 * engine transaction in a Session, pairs it with the DatabaseHandle, and boxes both as a
 * PyTransaction instance. Each method first checks its arguments and the status under a borrow,
 * with the interpreter lock held. It then releases that lock and takes the session mutex for the
 * engine work, checking the status again, because another thread may have ended the transaction in
 * between. commit, rollback and __exit__ all end through finish, which sets the status from what
 * the engine transaction reports, and a transaction still active when released is rolled back.
 */
#include "velmora/python/transaction_class.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "velmora/engine/database.h"
#include "velmora/engine/transaction.h"
#include "velmora/python/arguments.h"
#include "velmora/python/close_reports.h"
#include "velmora/python/dict_conversion.h"
#include "velmora/python/error.h"
#include "velmora/python/exception_classes.h"
#include "velmora/python/interrupts.h"
#include "velmora/python/object_box.h"
#include "velmora/python/query_result_class.h"
#include "velmora/python/result_entities.h"
#include "velmora/python/text_object.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

// Active is the only state in which any method reaches the engine; the other two are final.
enum class Status : uint8_t { Active, Committed, RolledBack };

// The engine transaction behind the session mutex. Engine work runs with the
// mutex held and the interpreter lock released, so a thread that finds the
// session busy waits without blocking other Python threads, and nothing that
// holds the mutex ever waits for the interpreter lock: two threads sharing a
// transaction take turns instead of deadlocking.
struct Session {
  std::mutex mutex;
  // Present exactly while the status is Active.
  std::unique_ptr<engine::Transaction> tx;
  // Atomic, so the entry points can test it with only the interpreter lock held, as an early check
  // before the locked one.
  std::atomic<Status> status{Status::Active};  // changed with the mutex held
};

struct PyTransaction {
  // Held by pointer, so the Session and its mutex keep one address while PyTransaction is moved
  // into its instance. The references taken in execute and end also stay valid after their borrow
  // ends.
  std::unique_ptr<Session> session;
  DatabaseHandle db;

  PyTransaction(std::unique_ptr<Session> s, DatabaseHandle d) : session(std::move(s)), db(std::move(d)) {}
  PyTransaction(PyTransaction&&) noexcept = default;
  PyTransaction& operator=(PyTransaction&&) = delete;
  // Released while still active, the transaction is rolled back (by the
  // engine transaction's destructor), with the interpreter lock released.
  ~PyTransaction() {
    // A moved-from PyTransaction has no session and nothing to release.
    if (!session) return;
    // The interpreter lock is released only when there is engine work to drop: an engine
    // transaction still present, or a database handle for which last_clone() holds.
    if (session->tx || db.last_clone()) {
      without_gil([&] {
        session.reset();
        // Moving db into a local makes it drop inside the lambda, so its release also runs without
        // the interpreter lock.
        DatabaseHandle dropped = std::move(db);
      });
      // Runs once the interpreter lock is held again.
      report_close_failures();
    }
  }
};

using TransactionBox = Box<PyTransaction>;

// Returns nullptr so that callers can return its result directly after setting the Transaction
// error.
PyObject* raise_completed(const char* message) {
  PyErr_SetString(exception_class(ErrorClass::Transaction), message);
  return nullptr;
}

// Gives the word shown by repr.
const char* status_word(Status status) {
  switch (status) {
    case Status::Committed: return "committed";
    case Status::RolledBack: return "rolled_back";
    case Status::Active: break;
  }
  return "active";
}

// Commits or rolls back; interpreter lock released. The status follows what
// the engine transaction did, also when it reports an error: a commit that
// could not be logged rolled the transaction back, and one the engine kept
// active stays usable (to retry or roll back).
PyStatus finish(Session& session, bool commit) {
  // Waits for any execute running on another thread. The check under the lock stops a second
  // commit or rollback from reaching the engine.
  std::lock_guard lock(session.mutex);
  if (session.status.load() != Status::Active || !session.tx)
    return PyVelmoraError(PyVelmoraError::Kind::Transaction, "Transaction already completed");
  common::Status done = commit ? session.tx->commit() : session.tx->rollback();
  // The engine state decides the status, not the result. For example, a failed commit that left
  // the engine transaction rolled back becomes RolledBack and drops tx, and the error is still
  // raised below.
  switch (session.tx->state()) {
    case engine::Transaction::State::Active: break;
    case engine::Transaction::State::Committed:
      session.tx.reset();
      session.status.store(Status::Committed);
      break;
    case engine::Transaction::State::RolledBack:
      session.tx.reset();
      session.status.store(Status::RolledBack);
      break;
  }
  if (!done.ok()) return PyVelmoraError::from_engine(std::move(done).error(), ErrorSource::Call);
  return {};
}

// The entry points take their borrow only while they hold the interpreter
// lock (argument checks and conversion), never across the engine work.
template <auto Body>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  // Each method body gets its own instantiation, so every table entry is a plain function with the
  // vectorcall signature.
  return guard<PyObject*>(nullptr, [&]() -> PyObject* { return Body(*TransactionBox::of(self), args, nargs, kwnames); });
}

PyObject* execute(TransactionBox& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 2> kParams = {Param{"query"}, Param{"params", false}};
  // Loops only when an interrupt stopped the statement and the handler raised nothing; each pass
  // parses the arguments again.
  for (;;) {
    std::optional<std::string_view> query;
    std::optional<engine::QueryParams> params;
    {
      // The borrow covers only argument parsing and conversion. It ends before the interpreter
      // lock is released, so a thread waiting on the session mutex holds no borrow.
      SharedBorrow borrow(self.borrow);
      if (!borrow) return nullptr;
      PyObject* out[2];
      if (!match_arguments(Signature{"Transaction.execute", kParams}, args, nargs, kwnames, out)) return nullptr;
      query = str_argument(out[0], "query");
      if (!query) return nullptr;
      auto dict = optional_dict_argument(out[1], "params");
      if (!dict) return nullptr;
      // Fails a completed transaction before any parameters are converted; the check is repeated
      // under the mutex.
      if (self.data.session->status.load() != Status::Active)
        return raise_completed("Cannot execute on completed transaction");
      if (*dict) {
        params = query_params(*dict);
        if (!params) return nullptr;
      }
    }
    Interrupts interrupts;
    if (!interrupts.begin()) return nullptr;
    interrupts.before_release();
    // The references are taken while the interpreter lock is still held; the caller keeps self
    // alive for the whole call.
    Session& session = *self.data.session;
    const DatabaseHandle& db = self.data.db;
    PyResult<PyQueryResult> outcome = without_gil([&]() -> PyResult<PyQueryResult> {
      auto hold = db.hold();
      std::lock_guard lock(session.mutex);
      if (session.status.load() != Status::Active || !session.tx)
        return PyVelmoraError(PyVelmoraError::Kind::Transaction, "Cannot execute on completed transaction");
      execution::WatchStop watch(interrupts.flag());
      // Collects the entities the query hands back under this database's serial, so that
      // query_result_data can convert them with the rows.
      SnapshotSink entities(db.serial());
      const engine::EntityLookup lookup(entities);
      auto result = params ? session.tx->execute_with_params(*query, std::move(*params), lookup)
                           : session.tx->execute(*query, lookup);
      if (!result.ok()) return PyVelmoraError::from_engine(std::move(result).error());
      return query_result_data(std::move(result).value(), std::move(entities));
    });
    // For an interrupt, an exception set by the signal handler is what the call raises.
    if (!outcome.ok() && outcome.error().kind() == PyVelmoraError::Kind::Interrupted) {
      if (interrupts.raised()) return nullptr;
      continue;  // the handler raised nothing: the statement (undone) runs again
    }
    if (!outcome.ok()) return outcome.error().raise();
    return make_query_result(std::move(outcome).value());
  }
}

// commit() and rollback().
template <bool Commit>
PyObject* end(TransactionBox& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  {
    // Held only for the checks; it ends before finish, which checks the status again under the
    // session mutex.
    ExclusiveBorrow borrow(self.borrow);
    if (!borrow) return nullptr;
    if (!match_arguments(Signature{Commit ? "Transaction.commit" : "Transaction.rollback", {}}, args, nargs,
                         kwnames, {}))
      return nullptr;
    if (self.data.session->status.load() != Status::Active) return raise_completed("Transaction already completed");
  }
  Session& session = *self.data.session;
  // finish runs without the interpreter lock. Its error is raised only once the lock is back.
  PyStatus done = without_gil([&] { return finish(session, Commit); });
  if (!done.ok()) return done.error().raise();
  Py_RETURN_NONE;
}

PyObject* enter_block(TransactionBox& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  SharedBorrow borrow(self.borrow);
  if (!borrow) return nullptr;
  if (!match_arguments(Signature{"Transaction.__enter__", {}}, args, nargs, kwnames, {})) return nullptr;
  // Returns the transaction itself, so `with db.begin_transaction() as tx` binds it.
  return Py_NewRef(reinterpret_cast<PyObject*>(&self));
}

// Commits, or rolls back when the block raised; never suppresses the block's
// exception. Does nothing when the transaction was already ended.
PyObject* exit_block(TransactionBox& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{"exc_type"}, Param{"_exc_val"}, Param{"_exc_tb"}};
  bool commit;
  {
    ExclusiveBorrow borrow(self.borrow);
    if (!borrow) return nullptr;
    PyObject* out[3];
    if (!match_arguments(Signature{"Transaction.__exit__", kParams}, args, nargs, kwnames, out)) return nullptr;
    // Leaving the block after an explicit commit or rollback is not an error. False lets Python
    // re-raise any exception from the block.
    if (self.data.session->status.load() != Status::Active) Py_RETURN_FALSE;
    // exc_type is None only when the block ended normally, which commits. Any exception type rolls
    // back instead.
    commit = out[0] == Py_None;
  }
  Session& session = *self.data.session;
  PyStatus done = without_gil([&] { return finish(session, commit); });
  if (!done.ok()) return done.error().raise();
  // False even after a successful finish, so an exception from the block still propagates.
  Py_RETURN_FALSE;
}

// Reads the status without the session mutex, so it may report Active while another thread is
// finishing the transaction.
PyObject* is_active(PyTransaction& self) { return PyBool_FromLong(self.session->status.load() == Status::Active); }

PyObject* repr(PyTransaction& self) {
  return text_object(std::string("Transaction(status=") + status_word(self.session->status.load()) + ")");
}

// commit and rollback are two instantiations of one body, chosen by the template flag.
PyMethodDef kMethods[] = {
    {"commit", as_method(entry<end<true>>), kMethodFlags,
     "commit($self)\n--\n\nCommit the transaction.\n\nMakes all changes permanent. Raises an error if the "
     "transaction is\nalready completed or if there's a write-write conflict."},
    {"rollback", as_method(entry<end<false>>), kMethodFlags,
     "rollback($self)\n--\n\nRollback the transaction.\n\nDiscards all changes made within this transaction."},
    {"execute", as_method(entry<execute>), kMethodFlags,
     "execute($self, query, params=None)\n--\n\nExecute a query within this transaction.\n\n"
     "All queries executed through this method see the same snapshot\n"
     "and their changes are isolated until commit."},
    {"__enter__", as_method(entry<enter_block>), kMethodFlags, "__enter__($self)\n--\n\n"},
    {"__exit__", as_method(entry<exit_block>), kMethodFlags, "__exit__($self, exc_type, _exc_val, _exc_tb)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetters[] = {
    {"is_active", shared_getter<PyTransaction, is_active>, nullptr, "Check if transaction is active.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no deallocation slot here; build_boxed_type adds Box's.
const PyType_Slot kSlots[] = {
    slot(Py_tp_repr, shared_slot<PyTransaction, repr>),
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
};

// Not constructible, so Python cannot call Transaction(). Instances come only from
// make_transaction.
const ClassSpec kClass{"velmora.Transaction",
                       "Transaction wrapper.\n\n"
                       "Use it as a context manager for transactional operations:\n\n"
                       "    with db.begin_transaction() as tx:\n"
                       "        tx.execute(\"INSERT (:Person {name: 'Alice'})\")\n"
                       "        tx.commit()\n\n"
                       "Leaving the block commits; when the block raises an exception the\n"
                       "transaction is rolled back instead.\n\n"
                       "Its queries read the graph as committed when it began, with its own\n"
                       "changes; no other reader sees those changes before commit, and then\n"
                       "all at once. While the transaction is active, the\n"
                       "nodes and edges it created, deleted or changed are its own: another\n"
                       "writer that would change one of them, or create an edge at a node it\n"
                       "created or deleted, fails with a write conflict.",
                       false, kSlots};

}  // namespace

PyObject* make_transaction(const DatabaseHandle& db, std::unique_ptr<engine::Transaction> tx) {
  auto session = std::make_unique<Session>();
  session->tx = std::move(tx);
  // On success the temporary PyTransaction has been moved from, so its destructor finds no
  // session. If the instance can't be made, the temporary still owns the session and its
  // destructor rolls the engine transaction back.
  return new_instance(boxed_class<PyTransaction>(kClass), PyTransaction(std::move(session), db));
}

}  // namespace velmora::python
