#include "velmora/query/executor.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/parallel/free_apart.h"

namespace velmora::query {

namespace {

using common::Value;
using execution::ValueVector;

// The value of a valid, present cell of typed storage.
template <class T>
Value cell_value(const T& v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return Value::boolean(v != 0);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return Value::int64(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return Value::float64(v);
  } else if constexpr (std::is_same_v<T, common::SharedString>) {
    return Value::string(v);
  } else if constexpr (std::is_same_v<T, common::NodeId> || std::is_same_v<T, common::EdgeId>) {
    return Value::int64(static_cast<int64_t>(v.value));
  } else {
    return v;
  }
}

// Writes column `col` of the rows [first, first + n) of `rows` from the
// physical rows of `chunk`, reading the column's storage directly.
void fill_column(const execution::DataChunk& chunk, const ValueVector& vec, size_t col,
                 std::vector<std::vector<Value>>& rows, size_t first) {
  const size_t n = chunk.row_count();
  std::visit(
      [&](const auto& data) {
        const size_t len = data.size();
        const bool nulls = vec.has_nulls();
        for (size_t i = 0; i < n; ++i) {
          const size_t r = chunk.physical_row(i);
          Value& out = rows[first + i][col];
          if ((nulls && vec.is_null(r)) || r >= len) continue;  // stays Null
          out = cell_value(data[r]);
        }
      },
      vec.data());
}

// Rows of a statement that failed from which they are freed on a pool thread:
// a million take some 20 ms to free.
constexpr size_t kRowsFreedApart = 16384;

// The result of a run that failed: `error`, the rows gathered dropped (apart
// when they are many, so that the error goes back at once).
void fail(common::Result<QueryResult>& out, common::Status failed) {
  if (out->rows.size() >= kRowsFreedApart) execution::free_apart(std::move(out->rows));
  out = std::move(failed).error();
}

}  // namespace

void append_chunk_rows(const execution::DataChunk& chunk, std::vector<std::vector<Value>>& rows) {
  const size_t n = chunk.row_count();
  const size_t width = chunk.columns.size();
  const size_t first = rows.size();
  rows.resize(first + n);
  if (width == 0) return;
  for (size_t i = first; i < rows.size(); ++i) rows[i].resize(width);
  for (size_t c = 0; c < width; ++c) fill_column(chunk, chunk.columns[c], c, rows, first);
}

void release_failed_tree(execution::OperatorPtr tree, bool writes) {
  if (!writes && execution::holds_much_memory()) execution::free_apart(std::move(tree));
}

common::Result<QueryResult> Executor::execute(execution::Operator& root) const& {
  common::Result<QueryResult> out(std::in_place);
  out->columns = columns_;
  out->column_types = column_types_;
  if (common::Status run_status = run(root, *out); !run_status.ok()) fail(out, std::move(run_status));
  return out;
}

common::Result<QueryResult> Executor::execute(execution::Operator& root) && {
  // Filled where it is returned: a result is not moved on its way out.
  common::Result<QueryResult> out(std::in_place);
  out->columns = std::move(columns_);
  out->column_types = std::move(column_types_);
  if (common::Status run_status = run(root, *out); !run_status.ok()) fail(out, std::move(run_status));
  return out;
}

common::Status Executor::run(execution::Operator& root, QueryResult& result) {
  bool open = std::all_of(result.column_types.begin(), result.column_types.end(),
                          [](const common::LogicalType& t) { return t.is(common::LogicalType::Kind::Any); });
  // The rows gathered count toward the statement's memory limit.
  execution::MemoryCharge charge;
  for (;;) {
    auto pulled = root.next();
    if (!pulled.ok()) return pulled.error().to_error();
    std::optional<execution::DataChunk>& chunk = *pulled;
    if (!chunk) break;
    if (open && !chunk->columns.empty()) {
      result.column_types.clear();
      result.column_types.reserve(chunk->columns.size());
      for (const auto& v : chunk->columns) result.column_types.push_back(v.logical_type());
      open = false;
    }
    charge.add(chunk->row_count() * (sizeof(std::vector<Value>) + chunk->columns.size() * sizeof(Value)));
    if (charge.exceeded()) return charge.status().error().to_error();
    append_chunk_rows(*chunk, result.rows);
  }
  return {};
}

}  // namespace velmora::query
