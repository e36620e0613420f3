#include "velmora/query/query_processor.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "absl/container/inlined_vector.h"

#include "velmora/core/graph/lpg_store.h"
#include "velmora/execution/parallel/worker_pool.h"
#include "velmora/query/binder.h"
#include "velmora/query/conjunct_placement.h"
#include "velmora/query/executor.h"
#include "velmora/query/graph_figures.h"
#include "velmora/query/exists_rows.h"
#include "velmora/query/optional_rows.h"
#include "velmora/query/planner_count.h"
#include "velmora/query/pattern_order.h"
#include "velmora/query/planner.h"
#include "velmora/query/statement_cache.h"
#include "velmora/query/statement_writes.h"
#include "velmora/query/translator.h"

namespace velmora::query {

namespace {

// Values kept with a prepared plan stay small: a large list or text is
// compared on every call and held as long as the plan is kept.
bool small_value(const common::Value& v, size_t& budget) {
  using K = common::Value::Kind;
  auto spend = [&](size_t n) {
    if (n > budget) return false;
    budget -= n;
    return true;
  };
  switch (v.kind()) {
    case K::String: return spend(v.as_string().size());
    case K::Bytes: return spend(v.as_bytes().size());
    case K::List:
      if (!spend(v.as_list().size())) return false;
      for (const auto& item : v.as_list()) {
        if (!small_value(item, budget)) return false;
      }
      return true;
    case K::Map:
      if (!spend(v.as_map().size())) return false;
      for (const auto& entry : v.as_map()) {
        if (!small_value(entry.value, budget)) return false;
      }
      return true;
    default: return spend(1);
  }
}

// The store's figures as a call of a kept plan finds them: the plan's check
// and its tree's read mostly the same figures, so each one read is kept for
// the call (the names read must outlive the object: those of the figures
// checked).
class CurrentFigures final : public GraphFigures {
 public:
  explicit CurrentFigures(const core::LpgStore& store) : store_(store) {}

  double nodes() const override {
    if (nodes_ < 0) nodes_ = static_cast<double>(store_.node_count());
    return nodes_;
  }
  double nodes_with_label(std::string_view label) const override {
    return named(labels_, label, [&] { return store_.node_count_with_label(label); });
  }
  double edges() const override {
    if (edges_ < 0) edges_ = static_cast<double>(store_.edge_count());
    return edges_;
  }
  double edges_with_type(std::string_view type) const override {
    return named(types_, type, [&] { return store_.edge_count_with_type(type); });
  }
  bool lists_incoming() const override { return store_.has_backward_adjacency(); }

 private:
  using Named = absl::InlinedVector<std::pair<std::string_view, double>, 4>;

  template <class Count>
  static double named(Named& read, std::string_view name, Count&& count) {
    for (const auto& [n, v] : read) {
      if (n == name) return v;
    }
    const auto v = static_cast<double>(count());
    read.emplace_back(name, v);
    return v;
  }

  const core::LpgStore& store_;
  mutable double nodes_ = -1;  // negative: not read yet
  mutable double edges_ = -1;
  mutable Named labels_;
  mutable Named types_;
};

}  // namespace

common::Result<QueryResult> QueryProcessor::process(std::string_view query, const ParameterMap* params,
                                                    execution::ChangeRecorder& changes) const {
  VELMORA_ASSIGN_OR_RETURN(PreparedCall call, prepare(query, params));
  return run(call, changes);
}

common::Result<QueryResult> QueryProcessor::process_plan(LogicalPlan plan, const ParameterMap* params,
                                                         execution::ChangeRecorder& changes) const {
  VELMORA_ASSIGN_OR_RETURN(PreparedCall call, prepare(std::move(plan), params));
  return run(call, changes);
}

common::Result<PreparedCall> QueryProcessor::prepare(std::string_view query, const ParameterMap* params,
                                                     RunGate* gate) const {
  if (!options.reuse_prepared) {
    if (gate) gate->release();
    VELMORA_ASSIGN_OR_RETURN(LogicalPlan plan, translate(query));
    return prepare(std::move(plan), params);
  }
  const StatementCache& cache = StatementCache::process_wide();
  const uint32_t key = variant(params != nullptr);
  PreparedCall call;
  bool keep = true;
  std::shared_ptr<PreparedStatement> kept = cache.find(query, key);
  if (kept && !kept->fits(params, call.values)) kept.reset();
  std::unique_ptr<KeptTree> tree;
  std::optional<FiguresMark> mark;
  if (kept && options.keep_operators && trees) {
    if (writes_marked) mark = FiguresMark::of(*store);  // read before the figures: a write after it moves it
    tree = trees->take(*kept);
  }
  // The store stands as when a call last found the tree's figures, and its
  // plan's, to hold: they hold, unread.
  const bool unchanged = tree && mark && tree->figures_held_at == mark;
  const CurrentFigures figures(*store);
  if (kept && (unchanged || figures_hold(kept->figures, figures))) {
    call.kept = true;
    // A tree of the plan serves without the plan: no need to hold it. Only
    // a statement that may split reads the threads its tree must be for.
    if (tree && tree->fits(call.values) && (unchanged || figures_hold(tree->figures, figures)) &&
        (!may_split(*kept) ||
         (tree->threads == call_threads(call) && (!tree->split || *tree->split == SplitSettings(options))))) {
      tree->figures_held_at = mark;
      call.tree = std::move(tree);
      call.statement = std::move(kept);
      return call;
    }
    tree.reset();
    call.use = std::unique_lock(kept->in_use, std::try_to_lock);
    if (call.use.owns_lock() || kept->parameters.empty()) {
      // Without parameter slots a plan taken by another call is still read
      // by this one as it is, only without the memo.
      call.statement = std::move(kept);
      return call;
    }
    // Another call of the same text runs its plan now: this one makes its
    // own, and leaves the kept one in place.
    keep = false;
    call.kept = false;
  }
  call.values.clear();

  if (gate) gate->release();
  VELMORA_ASSIGN_OR_RETURN(LogicalPlan plan, translate(query));
  auto prepared = std::make_shared<PreparedStatement>();
  prepared->values_exact = params && names_column_by_parameter(plan.root);
  VELMORA_TRY(prepare_plan(plan, params, &prepared->parameters, &prepared->figures));
  prepared->writes = writes_graph(plan.root);
  size_t budget = 1024;
  for (const std::string& name : prepared->parameters) {
    const common::Value& value = params->at(name);
    keep = keep && small_value(value, budget);
    prepared->values.push_back(value);
  }
  prepared->plan = std::move(plan);
  // Its slots hold this call's values: it is this call's until the run ends.
  if (keep) call.use = std::unique_lock(prepared->in_use);
  if (keep) cache.keep(query, key, prepared);
  call.kept = keep && query.size() <= StatementCache::kLongestText;
  call.statement = std::move(prepared);
  return call;
}

common::Result<PreparedCall> QueryProcessor::prepare(LogicalPlan plan, const ParameterMap* params) const {
  VELMORA_TRY(prepare_plan(plan, params, nullptr, nullptr));
  auto prepared = std::make_shared<PreparedStatement>();
  prepared->writes = writes_graph(plan.root);
  prepared->plan = std::move(plan);
  PreparedCall call;
  call.statement = std::move(prepared);
  return call;
}

namespace {

// The values of a call's parameter slots: the call's own, or (a plan this
// call prepared) those the plan was prepared with.
std::span<const common::Value* const> slot_values(const PreparedCall& call, std::vector<const common::Value*>& own) {
  if (!call.values.empty() || call.statement->values.empty()) return call.values;
  for (const common::Value& v : call.statement->values) own.push_back(&v);
  return own;
}

}  // namespace

common::Result<QueryResult> QueryProcessor::run(const PreparedCall& call, execution::ChangeRecorder& changes) const {
  if (call.tree) return run_kept(call, changes);
  call.fill_slots();
  return plan_and_execute(call, changes);
}

bool QueryProcessor::worth_keeping(const PreparedCall& call, std::chrono::nanoseconds took, bool split) const {
  return options.keep_operators && trees && call.kept && trees->keeps(took, split);
}

common::Result<QueryResult> QueryProcessor::run_kept(const PreparedCall& call,
                                                     execution::ChangeRecorder& changes) const {
  std::unique_ptr<KeptTree> tree = std::move(call.tree);
  std::vector<const common::Value*> own;
  const execution::RunBinding run{viewing_epoch, tx, &changes, slot_values(call, own)};
  // Kept only once a trial showed every operator can be bound again. Every
  // path returns `result`, which is made where the caller takes it.
  const bool bound = tree->root->rearm(run);
  const auto start = std::chrono::steady_clock::now();
  common::Result<QueryResult> result =
      bound ? Executor(tree->columns, tree->types).execute(*tree->root)
            : common::Result<QueryResult>(common::Error::internal("A kept operator tree cannot be bound to the call"));
  if (!bound) return result;
  const auto took = std::chrono::steady_clock::now() - start;
  call.statement->run_length.note(took);
  if (!result.ok()) {
    release_failed_tree(std::move(tree->root), call.writes());
    return result;
  }
  result->viewing_epoch = viewing_epoch;
  result->tx = tx;
  if (worth_keeping(call, took, tree->split.has_value())) {
    // The states of its run go now, not when the next call binds it.
    if (tree->split) tree->root->reset();
    trees->give_back(call.statement, std::move(tree));
  }
  return result;
}

common::Status QueryProcessor::prepare_plan(LogicalPlan& plan, const ParameterMap* params,
                                            std::vector<std::string>* slots,
                                            std::vector<ReadFigure>* figures) const {
  // Without values a parameter the text names is missing all the same.
  const ParameterMap none;
  VELMORA_TRY(substitute_parameters(plan, params ? *params : none, slots));
  {
    Binder binder;
    VELMORA_TRY(binder.bind(plan));
  }
  if (optimizer.enable_filter_pushdown) plan = optimizer.optimize(std::move(plan));
  if (options.place_conjuncts) plan.root = place_conjuncts(std::move(plan.root));
  if (options.exists_from_rows) {
    plan.root = exists_over_rows(std::move(plan.root), options.exists_walk, store->has_backward_adjacency());
  }
  if (options.optional_from_rows) {
    const bool incoming = store->has_backward_adjacency();
    const bool counts = options.count_from_walk;
    plan.root = optional_over_rows(std::move(plan.root), [incoming, counts](const AggregateOp& op) {
      return counts && counts_optional_hop(op, incoming);
    });
  }
  if (options.order_patterns) {
    const StoreFigures store_figures(*store);
    if (figures) {
      RecordedFigures recorded(store_figures);
      plan.root = order_patterns(std::move(plan.root), recorded, options.count_from_walk,
                                 options.close_by_adjacency);
      *figures = std::move(recorded).take();
    } else {
      plan.root = order_patterns(std::move(plan.root), store_figures, options.count_from_walk,
                                 options.close_by_adjacency);
    }
  }
  return {};
}

common::Result<QueryResult> QueryProcessor::plan_and_execute(const PreparedCall& call,
                                                             execution::ChangeRecorder& changes) const {
  // The operators, which hold the recorder, end before it does.
  Planner planner(tx, store, viewing_epoch, &changes);
  planner.options = options;
  planner.count_memo = call.memo();
  PreparedStatement& statement = *call.statement;
  const size_t threads = may_split(statement) ? call_threads(call) : 1;
  VELMORA_ASSIGN_OR_RETURN(PhysicalPlan physical, planner.plan_statement(call.root(), call.writes(), threads));
  // The plan's shape, not the graph's figures, ruled out copies: the same
  // plan of it will not split either.
  if (threads > 1 && options.parallel && !planner.met_split_point()) {
    statement.never_splits.store(true, std::memory_order_relaxed);
  }

  const auto start = std::chrono::steady_clock::now();
  common::Result<QueryResult> result = Executor(physical.columns, physical.types()).execute(*physical.op);
  const auto took = std::chrono::steady_clock::now() - start;
  call.statement->run_length.note(took);
  if (!result.ok()) {
    release_failed_tree(std::move(physical.op), call.writes());
    return result;
  }
  result->viewing_epoch = viewing_epoch;
  result->tx = tx;
  if (worth_keeping(call, took, planner.split())) {
    std::vector<const common::Value*> own;
    const execution::RunBinding run{viewing_epoch, tx, &changes, slot_values(call, own)};
    // A trial binding shows whether every operator can be bound again.
    if (physical.op->rearm(run)) {
      auto tree = std::make_unique<KeptTree>();
      tree->types = physical.types();
      tree->root = std::move(physical.op);
      tree->columns = std::move(physical.columns);
      tree->figures = std::move(planner.figures);
      tree->threads = threads;
      if (planner.split()) tree->split.emplace(options);
      bool known = true;
      for (uint32_t slot : planner.fixed_slots) {
        known = known && slot <= run.values.size();
        if (known) tree->fixed.emplace_back(slot, run.value(slot));
      }
      if (known) trees->give_back(call.statement, std::move(tree));
    }
  }
  return result;
}

size_t QueryProcessor::statement_threads() const {
  return options.parallel ? execution::worker_threads(options.threads) : 1;
}

bool QueryProcessor::may_split(const PreparedStatement& statement) const {
  return !statement.writes && !statement.never_splits.load(std::memory_order_relaxed);
}

size_t QueryProcessor::call_threads(const PreparedCall& call) const {
  if (call.threads == 0) call.threads = statement_threads();
  return call.threads;
}

uint32_t QueryProcessor::variant(bool with_params) const {
  // One bit a switch, folded without a loop: every call of a kept plan
  // computes it.
  auto bit = [](bool on, unsigned at) { return static_cast<uint32_t>(on) << at; };
  return bit(with_params, 17) | bit(optimizer.enable_filter_pushdown, 16) | bit(options.place_conjuncts, 15) |
         bit(options.label_ids, 14) | bit(options.count_from_walk, 13) | bit(options.bounded_sort, 12) |
         bit(options.order_patterns, 11) | bit(options.index_seek, 10) | bit(options.weighted_aggregates, 9) |
         bit(options.exists_from_rows, 8) | bit(options.edge_end_scans, 7) | bit(options.share_exists_rows, 6) |
         bit(options.id_seek, 5) | bit(options.exists_walk, 4) | bit(options.group_by_node, 3) |
         bit(options.summed_hops, 2) | bit(options.close_by_adjacency, 1) | bit(options.parallel, 0) |
         bit(options.merge_by_node, 18) | bit(options.optional_from_rows, 19);
}

}  // namespace velmora::query
