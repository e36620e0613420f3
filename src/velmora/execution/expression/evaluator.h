#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/error.h"
#include "velmora/common/value.h"
#include "velmora/execution/expression/expression.h"
#include "velmora/execution/expression/graph_reader.h"
#include "velmora/execution/expression/regex_cache.h"
#include "velmora/execution/expression/variable_columns.h"
#include "velmora/execution/operator/run_binding.h"
#include "velmora/execution/vector/data_chunk.h"
#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {

// An expression bound to input column positions and to the graph reads, and
// evaluated over the rows of a chunk.
//
// Evaluation yields a value (possibly Null) or none when something cannot be
// computed (a variable without a column, operands of the wrong kinds, a node
// that is not visible, a missing property, ...); it never fails. Rows are
// evaluated a chunk at a time: graph reads of a batch of rows take the
// store's locks once, and sub-expressions that some rows do not need (the
// branches of CASE, the later arguments of coalesce) are evaluated only for
// the rows that need them.
class ExpressionEvaluator {
 public:
  using Values = std::vector<std::optional<common::Value>>;

  ExpressionEvaluator(Expression expression, const VariableColumns& columns, GraphReader graph);

  const Expression& expression() const noexcept { return expression_; }
  const GraphReader& graph() const noexcept { return graph_; }

  // Binds the evaluator to another run: its reads take the run's view, its
  // parameter literals the run's values, and label tests of labels unknown
  // so far look their label up again.
  void rearm(const RunBinding& run);

  // out[i]: the value at physical row rows[i] of `chunk`.
  void evaluate(const DataChunk& chunk, std::span<const uint32_t> rows, Values& out);
  std::optional<common::Value> evaluate(const DataChunk& chunk, size_t row);
  // Appends to `passed`, in order, the rows of `rows` whose value is Bool(true).
  void select(const DataChunk& chunk, std::span<const uint32_t> rows, std::vector<uint32_t>& passed);
  // Appends the value of every row of `rows` to `out`; none as Null.
  void append_to(const DataChunk& chunk, std::span<const uint32_t> rows, ValueVector& out);

  // The error that ends the statement, met by the evaluations since the
  // evaluator was made or rearmed: an integer overflow. The value that met
  // it is none, and evaluation goes on; the operator reports the error.
  std::optional<common::Error> fault() const;
  // The fault, which is then forgotten.
  std::optional<common::Error> take_fault();

  // The value of an expression that reads no row and no graph; none when it
  // does, or when it cannot be computed (1 / 0, an integer overflow, ...),
  // an overflow also set in `fault` when given.
  static std::optional<common::Value> evaluate_constant(const Expression& expression,
                                                        std::optional<common::Error>* fault = nullptr);

 private:
  void bind(Expression& e, const VariableColumns& columns);
  void eval(const Expression& e, const DataChunk& chunk, std::span<const uint32_t> rows, Values& out);
  void eval_property(const Expression::Property& p, const DataChunk& chunk, std::span<const uint32_t> rows,
                     Values& out);
  void eval_binary(const Expression::Binary& b, const DataChunk& chunk, std::span<const uint32_t> rows,
                   Values& out);
  void eval_function(const Expression::FunctionCall& f, const DataChunk& chunk, std::span<const uint32_t> rows,
                     Values& out);
  void eval_case(const Expression::Case& c, const DataChunk& chunk, std::span<const uint32_t> rows, Values& out);
  void eval_comprehension(const Expression::ListComprehension& c, const DataChunk& chunk,
                          std::span<const uint32_t> rows, Values& out);
  std::optional<common::Value> eval_element(const Expression& e, std::string_view variable,
                                            const common::Value& element);
  // f(i, value) for every rows[i] holding a visible node (edge) of `column`
  // with the property, its value read in place: one batched store read.
  template <class F>
  void visit_property(const Expression::Property& p, const ValueVector& column, std::span<const uint32_t> rows,
                      F&& f);
  // Rows of `rows` passing a comparison of a node or edge property with a
  // constant, without copying the property values.
  bool select_property_comparison(const Expression::Binary& b, const DataChunk& chunk,
                                  std::span<const uint32_t> rows, std::vector<uint32_t>& passed);
  void select_rows(const Expression& e, const DataChunk& chunk, std::span<const uint32_t> rows,
                   std::vector<uint32_t>& passed);
  // out[i]: 1 when the node at rows[i] carries the test's label, 0 when it
  // does not, kNoValue when the row holds no visible node.
  static constexpr int8_t kNoValue = -1;
  void label_test(const Expression::LabelTest& t, const DataChunk& chunk, std::span<const uint32_t> rows,
                  std::vector<int8_t>& out);

  Expression expression_;
  GraphReader graph_;
  RegexCache regexes_;
  OverflowNote overflow_;
  // What rearm changes, found at its first call: the parameter literals and
  // the label tests without a label id (nodes of expression_). A copied or
  // moved evaluator finds them anew.
  struct RearmTargets {
    bool found = false;
    std::vector<Expression::Literal*> parameters;
    std::vector<Expression::LabelTest*> unknown_labels;

    RearmTargets() = default;
    RearmTargets(const RearmTargets&) noexcept {}
    RearmTargets& operator=(const RearmTargets&) noexcept {
      found = false;
      parameters.clear();
      unknown_labels.clear();
      return *this;
    }
  };
  RearmTargets rearm_targets_;
  // Scratch of the batched property reads.
  std::vector<common::NodeId> ids_;
  std::vector<common::EdgeId> edge_ids_;
  std::vector<uint32_t> positions_;
  std::vector<int8_t> tested_;
  std::vector<uint8_t> pass_;
};

// Reads identifiers out of a chunk's columns the way expressions do: a valid
// row of node (edge) id storage; none otherwise.
std::optional<common::NodeId> node_id_at(const DataChunk& chunk, Expression::Column column, size_t row);
std::optional<common::EdgeId> edge_id_at(const DataChunk& chunk, Expression::Column column, size_t row);

}  // namespace velmora::execution
