/*
 * Implements CREATE for nodes and edges. Without input, CreateNodeOperator creates each pattern
 * node once from constant properties and emits one row. With input, it creates the nodes for every
 * input row: input columns before output_column are copied, and the new ids follow them.
 * CreateEdgeOperator reads both end ids from each input row, creates one edge per row, and passes
 * the row on with the new edge id in edge_column. Each chunk is written through a GraphWriter
 * taken from the target.
 */
#include "velmora/execution/operator/mutation/create_operators.h"


namespace velmora::execution {

using common::Value;

namespace {

// An edge needs two nodes: a row whose end is Null (an optional match that
// found nothing) fails the statement rather than losing the edge unseen.
OperatorError null_end() {
  return OperatorError::engine(common::Error::query(
      common::QueryError(common::QueryErrorKind::Execution, "Cannot create an edge from or to a null node")));
}

}  // namespace

CreateNodeOperator::CreateNodeOperator(WriteTarget target, OperatorPtr child, Options options)
    : target_(std::move(target)), child_(std::move(child)), o_(std::move(options)) {
  // Example: with output_column=3 and a 2-column child, the types are [t0, t1, any], followed by
  // one Node column per new node.
  for (size_t j = 0; j < o_.output_column; ++j) {
    const std::vector<common::LogicalType>* input = child_ ? &child_->output_types() : nullptr;
    types_.push_back(input && j < input->size() ? (*input)[j] : common::LogicalType::any());
  }
  types_.insert(types_.end(), o_.nodes.size(), common::LogicalType(common::LogicalType::Kind::Node));
}

OperatorResult<common::NodeId> CreateNodeOperator::create(GraphWriter& writer, const NewNode& node,
                                                          const DataChunk* input, size_t row) {
  change::Properties properties;
  for (const auto& [key, source] : node.properties) {
    // Without an input row there is nothing to read a column-sourced property from, so only
    // constant properties are set.
    if (!input && std::holds_alternative<PropertySource::Column>(source.source)) continue;
    properties.emplace_back(key, input ? source.value_for(*input, row)
                                       : std::get<PropertySource::Constant>(source.source).value);
  }
  return engine_result(writer.create_node(node.labels, std::move(properties)));
}

ChunkResult CreateNodeOperator::next_chunk() {
  GraphWriter writer = target_.writer();
  const size_t out_column = o_.output_column;
  // done_ makes the input-less form yield exactly one row and then end; reset() clears it.
  if (!child_) {
    if (done_) return end_of_stream();
    done_ = true;
    DataChunk out = DataChunk::with_capacity(types_, 1);
    for (size_t k = 0; k < o_.nodes.size(); ++k) {
      VELMORA_ASSIGN_OR_RETURN(common::NodeId id, create(writer, o_.nodes[k], nullptr, 0));
      if (out_column + k < out.columns.size()) out.columns[out_column + k].push_node_id(id);
    }
    pad_columns(out, 1);
    out.count = 1;
    return out;
  }
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
  if (!input) return end_of_stream();
  const std::vector<uint32_t> rows = input->rows();
  DataChunk out = DataChunk::with_capacity(types_, rows.size());
  // Every row creates all pattern nodes in order. An error returns at once, and nodes created
  // earlier in the chunk are not removed here.
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t k = 0; k < o_.nodes.size(); ++k) {
      VELMORA_ASSIGN_OR_RETURN(common::NodeId id, create(writer, o_.nodes[k], &*input, rows[i]));
      if (out_column + k < out.columns.size()) {
        out.columns[out_column + k].push_value(Value::int64(static_cast<int64_t>(id.value)));
      }
    }
    for (size_t j = 0; j < out.columns.size(); ++j) {
      // New-id columns were filled above. Columns before output_column copy the input cell, and
      // any other column gets a null.
      if (j >= out_column && j < out_column + o_.nodes.size()) {
        continue;
      } else if (j < out_column && j < input->columns.size()) {
        auto v = input->columns[j].get_value(rows[i]);
        // A cell that get_value cannot produce is written as a null.
        out.columns[j].push_value(v ? std::move(*v) : Value::null());
      } else {
        out.columns[j].push_null();
      }
    }
    ++out.count;
  }
  return out;
}

// Restarting the child as well as clearing done_ lets the next run create its nodes again.
void CreateNodeOperator::reset() {
  if (child_) child_->reset();
  done_ = false;
}

CreateEdgeOperator::CreateEdgeOperator(WriteTarget target, OperatorPtr child, Options options)
    : target_(std::move(target)), child_(std::move(child)), o_(std::move(options)), types_(child_->output_types()) {
  if (o_.edge_column) {
    // Example: a 2-column child with edge_column=4 resizes types_ to 5, with columns 2 and 3 typed
    // any and column 4 typed Edge.
    if (types_.size() <= *o_.edge_column) types_.resize(*o_.edge_column + 1, common::LogicalType::any());
    types_[*o_.edge_column] = common::LogicalType(common::LogicalType::Kind::Edge);
  }
}

ChunkResult CreateEdgeOperator::next_chunk() {
  VELMORA_ASSIGN_OR_RETURN(std::optional<DataChunk> input, child_->next());
  if (!input) return end_of_stream();
  const std::vector<uint32_t> rows = input->rows();
  DataChunk out = DataChunk::with_capacity(types_, rows.size());
  GraphWriter writer = target_.writer();
  auto cell = [&](size_t column, size_t row) -> std::optional<Value> {
    // A column index past the input yields none, which is reported as column-not-found rather than
    // read as a null.
    if (column >= input->columns.size()) return std::nullopt;
    return input->columns[column].get_value(row);
  };
  for (uint32_t row : rows) {
    auto from = cell(o_.from_column, row);
    if (!from) return OperatorError::column_not_found("from column " + std::to_string(o_.from_column));
    auto to = cell(o_.to_column, row);
    if (!to) return OperatorError::column_not_found("to column " + std::to_string(o_.to_column));
    if (from->is_null() || to->is_null()) return null_end();
    // Node ids travel as Int64 values; any other kind is a type mismatch.
    if (!from->is(Value::Kind::Int64)) return OperatorError::type_mismatch("Int64 (node ID)", from->debug_string());
    if (!to->is(Value::Kind::Int64)) return OperatorError::type_mismatch("Int64 (node ID)", to->debug_string());
    // The Int64 is reinterpreted as the unsigned node id.
    const common::NodeId src(static_cast<uint64_t>(from->as_int64()));
    const common::NodeId dst(static_cast<uint64_t>(to->as_int64()));
    change::Properties properties;
    for (const auto& [key, source] : o_.properties) properties.emplace_back(key, source.value_for(*input, row));
    VELMORA_ASSIGN_OR_RETURN(common::EdgeId id,
                             engine_result(writer.create_edge(src, dst, o_.edge_type, std::move(properties), true)));
    // The output row is the input row copied column by column, with the edge id in edge_column and
    // nulls past the end of the input.
    for (size_t j = 0; j < out.columns.size(); ++j) {
      if (o_.edge_column && j == *o_.edge_column) {
        out.columns[j].push_value(Value::int64(static_cast<int64_t>(id.value)));
      } else if (j < input->columns.size()) {
        auto v = input->columns[j].get_value(row);
        out.columns[j].push_value(v ? std::move(*v) : Value::null());
      } else {
        out.columns[j].push_null();
      }
    }
    ++out.count;
  }
  return out;
}

}  // namespace velmora::execution
