#pragma once

#include <string>
#include <vector>

#include "velmora/common/logical_type.h"
#include "velmora/common/result.h"
#include "velmora/execution/operator/operator.h"
#include "velmora/query/query_result.h"

namespace velmora::query {

// Drains a physical operator tree into a QueryResult: every chunk's rows, in
// the order the root produces them, copied once out of the column vectors.
class Executor {
 public:
  // `column_types` are the plan's declared types. When every one is Any (or
  // there are none) they are open: the first chunk with columns fixes them to
  // its vectors' types.
  Executor(std::vector<std::string> columns, std::vector<common::LogicalType> column_types)
      : columns_(std::move(columns)), column_types_(std::move(column_types)) {}

  // Pulls `root` until it is exhausted. An operator error is returned as the
  // engine error it maps to, and the rows gathered so far are dropped (many
  // are freed on a pool thread, see execution::free_apart).
  common::Result<QueryResult> execute(execution::Operator& root) const&;
  // The same, handing the column names and types to the result without copies.
  common::Result<QueryResult> execute(execution::Operator& root) &&;

 private:
  // Appends every chunk's rows to `result` (fixing open column types).
  static common::Status run(execution::Operator& root, QueryResult& result);

  std::vector<std::string> columns_;
  std::vector<common::LogicalType> column_types_;
};

// Lets go of the operator tree of a statement that failed or was stopped: on
// a pool thread when the statement holds much working memory (see
// execution::free_apart), so that its error goes back without waiting for
// its groups or rows to be freed; else here. A tree that wrote (`writes`) is
// freed here: its writer's recorder lives only as long as the statement.
void release_failed_tree(execution::OperatorPtr tree, bool writes);

// Appends the rows of `chunk` to `rows`: one value per column vector (Null
// where a vector is too short), or an empty row per row of a chunk without columns.
void append_chunk_rows(const execution::DataChunk& chunk, std::vector<std::vector<common::Value>>& rows);

}  // namespace velmora::query
