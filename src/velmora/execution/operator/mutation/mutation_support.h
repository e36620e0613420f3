#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"
#include "velmora/execution/operator/mutation/change_recorder.h"
#include "velmora/execution/operator/mutation/graph_writer.h"
#include "velmora/execution/operator/operator.h"

namespace velmora::core {
class LpgStore;
}  // namespace velmora::core

namespace velmora::execution {

// Where the writes of a mutation operator go: the store (which the operator
// keeps alive), the statement's recorder (which outlives the operators) and
// the one view every write of the statement takes.
struct WriteTarget {
  std::shared_ptr<core::LpgStore> store;
  ChangeRecorder* recorder = nullptr;  // never null
  WriteView view;

  GraphWriter writer() const { return GraphWriter(*store, *recorder, view); }
};

// Where a written property's value comes from: a constant, or an input column
// of the current row (Null when the column or cell does not exist).
struct PropertySource {
  struct Constant { common::Value value; };
  struct Column { size_t column; };
  std::variant<Constant, Column> source;

  static PropertySource constant(common::Value v) { return {Constant{std::move(v)}}; }
  static PropertySource column(size_t c) { return {Column{c}}; }

  common::Value value_for(const DataChunk& input, size_t row) const;
};

using PropertyList = std::vector<std::pair<std::string, PropertySource>>;

// Reads the id a mutation operator works on from `column` of a row: the
// column must exist and reach the row ("{what} column {i}"), the cell must be
// an Int64 ("Int64 ({what} ID)", found the cell's debug text) or Null, which
// names no entity (none: the row changes nothing).
OperatorResult<std::optional<uint64_t>> read_entity_id(const DataChunk& input, size_t column, size_t row,
                                                       std::string_view what);

// An engine error of a write as the operator's error.
template <class T>
OperatorResult<T> engine_result(common::Result<T> result) {
  if (!result.ok()) return OperatorError::engine(std::move(result).error());
  return std::move(result).value();
}

// A one-row chunk holding `count` in its one Int64 column.
DataChunk count_chunk(int64_t count);

// Pushes Null into every column of `out` that is shorter than `rows`.
void pad_columns(DataChunk& out, size_t rows);

}  // namespace velmora::execution
