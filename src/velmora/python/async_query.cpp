#include "velmora/python/async_query.h"

#include <memory>
#include <utility>

#include "velmora/engine/database.h"
#include "velmora/python/async_result_class.h"
#include "velmora/python/async_runtime.h"
#include "velmora/python/error.h"

namespace velmora::python {

namespace {

class QueryTask final : public AsyncTask {
 public:
  QueryTask(DatabaseHandle db, std::string query, std::optional<engine::QueryParams> params)
      : database_(db.identity()), db_(std::move(db)), query_(std::move(query)), params_(std::move(params)) {}

  const void* database() const noexcept override { return database_; }

  void run(const execution::StopFlag& cancelled) override {
    {
      execution::WatchStop watch(&cancelled);
      auto hold = db_->hold();
      outcome_ = params_ ? hold->execute_with_params(query_, std::move(*params_)) : hold->execute(query_);
    }
    // The query owns its handle only while it runs; the last one closes the database here.
    db_.reset();
  }

  PyObject* outcome() override {
    // run() has set the outcome: the run time asks only after it returned.
    if (!outcome_->ok()) return raise_engine_error(std::move(*outcome_).error());
    engine::QueryResult& result = outcome_->value();
    return make_async_query_result(PyAsyncQueryResult{
        std::move(result.columns), std::make_shared<const Rows>(std::move(result.rows))});
  }

 private:
  const void* database_;  // the engine database, also once db_ is gone
  std::optional<DatabaseHandle> db_;
  std::string query_;
  std::optional<engine::QueryParams> params_;
  std::optional<common::Result<engine::QueryResult>> outcome_;
};

}  // namespace

PyObject* execute_async(const DatabaseHandle& db, std::string query, std::optional<engine::QueryParams> params) {
  return submit_async(std::make_unique<QueryTask>(db, std::move(query), std::move(params)));
}

void stop_unawaitable_queries(const DatabaseHandle& db) { stop_unawaitable_tasks(db.identity()); }

}  // namespace velmora::python
