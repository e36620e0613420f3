/*
 * Checks that every variable a logical plan uses is bound below it, walking the operator tree
 * bottom-up with explicit work stacks. bind_tree visits operators in post-order and keeps one
 * BindingContext per finished child on a second stack. At each operator it merges the children's
 * contexts left to right, then bind_one runs that operator's checks and adds or narrows names.
 * validate walks an expression the same way, checking each variable reference against the context.
 * It binds each subquery plan through bind_tree in a fresh context seeded with the current names.
 * BindingContext keeps names in binding order, scanning them linearly while there are few and
 * switching to a hash index once there are more than kLinear.
 */
#include "velmora/query/binder.h"

#include "absl/container/inlined_vector.h"
#include <utility>
#include <variant>

#include "velmora/query/logical_plan_names.h"
#include "velmora/query/logical_plan_parts.h"

namespace velmora::query {

using common::Error;
using common::LogicalType;
using common::Result;
using common::Status;
using E = LogicalExpression;

// With at most kLinear (8) names this is a linear scan and index_ is not read; past that, index_
// holds every name. A missing name gives kAbsent.
size_t BindingContext::position(std::string_view name) const {
  if (infos_.size() <= kLinear) {
    for (size_t i = 0; i < infos_.size(); ++i) {
      if (infos_[i].name == name) return i;
    }
    return kAbsent;
  }
  auto it = index_.find(absl::string_view(name.data(), name.size()));
  return it == index_.end() ? kAbsent : it->second;
}

void BindingContext::add_variable(const std::string& name, VariableInfo info) {
  // The stored name is forced to match the key, so a copied info (a projected `n AS m`) is found
  // and listed as m.
  if (info.name != name) info.name = name;
  const size_t at = position(name);
  // A rebound name keeps its first position and only its info is replaced, so index_ needs no
  // update.
  if (at != kAbsent) {
    infos_[at] = std::move(info);
    return;
  }
  infos_.push_back(std::move(info));
  // When the ninth name arrives, index_ is filled with all nine at once; after that each new name
  // is indexed alone. Below nine, index_ stays empty.
  if (infos_.size() == kLinear + 1) {
    for (size_t i = 0; i < infos_.size(); ++i) index_.emplace(infos_[i].name, i);
  } else if (infos_.size() > kLinear + 1) {
    index_.emplace(name, infos_.size() - 1);
  }
}

const VariableInfo* BindingContext::find(std::string_view name) const {
  const size_t at = position(name);
  return at == kAbsent ? nullptr : &infos_[at];
}

std::vector<std::string> BindingContext::order() const {
  std::vector<std::string> names;
  names.reserve(infos_.size());
  for (const auto& info : infos_) names.push_back(info.name);
  return names;
}

void BindingContext::merge(BindingContext other) {
  for (auto& info : other.infos_) {
    // The name is copied first because moving `info` into add_variable's parameter would empty the
    // string a reference to info.name would see.
    const std::string name = info.name;
    add_variable(name, std::move(info));
  }
}

namespace {

Error semantic(std::string message) {
  return Error::query(common::QueryError(common::QueryErrorKind::Semantic, std::move(message)));
}

Error undefined(const std::string& name, std::string_view where) {
  std::string message = "Undefined variable '" + name + "'";
  message += where;
  return semantic(std::move(message));
}

// Fields are name, type, is_node, is_edge: node and edge infos set one flag each, any_info
// neither, so expanding from an any_info name fails.
VariableInfo node_info(const std::string& name) { return {name, LogicalType::Kind::Node, true, false}; }
VariableInfo edge_info(const std::string& name) { return {name, LogicalType::Kind::Edge, false, true}; }
VariableInfo any_info(const std::string& name) { return {name, LogicalType::any(), false, false}; }

// Names starting with "_anon_" always pass validation, bound or not.
bool generated(const std::string& name) { return name.size() >= 6 && name.compare(0, 6, "_anon_") == 0; }

Status bind_tree(const LogicalOperator& root, const BindingContext* outer, BindingContext& out);

Status validate(const E& root, const BindingContext& ctx) {
  absl::InlinedVector<const E*, 32> work{&root};
  absl::InlinedVector<const E*, 8> parts;
  while (!work.empty()) {
    const E& e = *work.back();
    work.pop_back();
    // `where` is appended to the message, e.g. "Undefined variable 'n' in property access".
    auto check = [&](const std::string& name, std::string_view where) -> Status {
      if (ctx.contains(name) || generated(name)) return {};
      return undefined(name, where);
    };
    switch (e.kind()) {
      case E::Kind::Variable: VELMORA_TRY(check(std::get<E::Variable>(e.data).name, "")); break;
      case E::Kind::Property:
        VELMORA_TRY(check(std::get<E::Property>(e.data).variable, " in property access"));
        break;
      case E::Kind::Labels: VELMORA_TRY(check(std::get<E::Labels>(e.data).variable, " in function")); break;
      case E::Kind::Type: VELMORA_TRY(check(std::get<E::Type>(e.data).variable, " in function")); break;
      case E::Kind::Id: VELMORA_TRY(check(std::get<E::Id>(e.data).variable, " in function")); break;
      default: break;
    }
    // Parts left to right. A subquery plan is bound on its own, seeing the
    // names visible here; what it binds stays inside it.
    parts.clear();
    // Holds the first subquery failure; later plans of the same expression are skipped once one
    // fails. Each plan binds into its own `inside`, which is dropped, so its names never leak out.
    Status subquery;
    for_each_part(
        e,
        [&](const LogicalOperator& plan) {
          if (!subquery.ok()) return;
          BindingContext inside;
          subquery = bind_tree(plan, &ctx, inside);
        },
        [&](const E& part) { parts.push_back(&part); });
    // Subquery plans of an expression are bound before its parts are checked, so their failure is
    // reported first.
    VELMORA_TRY(std::move(subquery));
    // Parts are pushed reversed so the leftmost pops next, keeping errors in left-to-right order.
    work.insert(work.end(), parts.rbegin(), parts.rend());
  }
  return {};
}

Status validate_pairs(const PropertyList& list, const BindingContext& ctx) {
  for (const auto& [key, value] : list) VELMORA_TRY(validate(value, ctx));
  return {};
}

Status require(const BindingContext& ctx, const std::string& name, std::string_view where) {
  return ctx.contains(name) ? Status() : undefined(name, where);
}

// The operator's own checks and bindings, its children's names in `ctx`.
Status bind_one(const LogicalOperator& op, BindingContext& ctx) {
  return std::visit(
      [&](const auto& p) -> Status {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, NodeScanOp>) {
          ctx.add_variable(p.variable, node_info(p.variable));
        } else if constexpr (std::is_same_v<T, EdgeScanOp>) {
          ctx.add_variable(p.variable, edge_info(p.variable));
        } else if constexpr (std::is_same_v<T, ExpandOp>) {
          // The source must be bound as a node: a name from UNWIND or BIND carries any_info and
          // fails with "is not a node".
          const VariableInfo* from = ctx.find(p.from_variable);
          if (!from) return undefined(p.from_variable, " in EXPAND");
          if (!from->is_node) {
            return semantic("Variable '" + p.from_variable + "' is not a node, cannot expand from it");
          }
          if (p.edge_variable) ctx.add_variable(*p.edge_variable, edge_info(*p.edge_variable));
          ctx.add_variable(p.to_variable, node_info(p.to_variable));
        } else if constexpr (std::is_same_v<T, FilterOp>) {
          return validate(p.predicate, ctx);
        } else if constexpr (std::is_same_v<T, ProjectOp>) {
          // Only the projected columns stay visible.
          BindingContext out;
          // Every projection is checked against the incoming names, not against columns projected
          // earlier in the same list.
          for (const auto& item : p.projections) {
            VELMORA_TRY(validate(item.expression, ctx));
            std::string name = item.alias ? *item.alias : default_column_name(item.expression);
            VariableInfo info = any_info(name);
            // A bare variable projected keeps its source info (node, edge) under the new name;
            // anything else becomes an untyped column.
            if (const auto* v = std::get_if<E::Variable>(&item.expression.data)) {
              if (const VariableInfo* source = ctx.find(v->name)) {
                info = *source;
                info.name = name;
              }
            }
            out.add_variable(name, std::move(info));
          }
          // Replacing ctx hides every name not projected from the operators above.
          ctx = std::move(out);
        } else if constexpr (std::is_same_v<T, JoinOp>) {
          for (const auto& c : p.conditions) {
            VELMORA_TRY(validate(c.left, ctx));
            VELMORA_TRY(validate(c.right, ctx));
          }
        } else if constexpr (std::is_same_v<T, AggregateOp>) {
          // Only the grouping keys and the aggregates stay visible.
          BindingContext out;
          for (const auto& key : p.group_by) {
            VELMORA_TRY(validate(key, ctx));
            std::string name = default_column_name(key);
            VariableInfo info = any_info(name);
            if (const auto* v = std::get_if<E::Variable>(&key.data)) {
              // add_variable renames the copied info to the column name.
              if (const VariableInfo* source = ctx.find(v->name)) info = *source;
            }
            out.add_variable(name, std::move(info));
          }
          for (const auto& a : p.aggregates) {
            if (a.expression) VELMORA_TRY(validate(*a.expression, ctx));
            // An aggregate without an alias adds no visible name.
            if (a.alias) out.add_variable(*a.alias, any_info(*a.alias));
          }
          ctx = std::move(out);
        } else if constexpr (std::is_same_v<T, SortOp>) {
          for (const auto& k : p.keys) VELMORA_TRY(validate(k.expression, ctx));
        } else if constexpr (std::is_same_v<T, LimitOp> || std::is_same_v<T, SkipOp>) {
          // The count may be a plain value rather than an expression; only an expression is
          // validated.
          if (const auto* e = std::get_if<E>(&p.count)) return validate(*e, ctx);
        } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
          for (const auto& n : p.nodes) {
            // Each node is bound before its properties are checked, so they may read that node and
            // nodes created earlier in the list.
            ctx.add_variable(n.variable, node_info(n.variable));
            VELMORA_TRY(validate_pairs(n.properties, ctx));
          }
          return common::Status{};
        } else if constexpr (std::is_same_v<T, CreateEdgeOp>) {
          // The endpoints only need to be bound; unlike EXPAND, they are not required to be nodes.
          if (!ctx.contains(p.from_variable)) {
            return semantic("Undefined source variable '" + p.from_variable + "' in CREATE EDGE");
          }
          if (!ctx.contains(p.to_variable)) {
            return semantic("Undefined target variable '" + p.to_variable + "' in CREATE EDGE");
          }
          if (p.variable) ctx.add_variable(*p.variable, edge_info(*p.variable));
          return validate_pairs(p.properties, ctx);
        } else if constexpr (std::is_same_v<T, DeleteNodeOp> || std::is_same_v<T, DeleteEdgeOp>) {
          return require(ctx, p.variable, " in DELETE");
        } else if constexpr (std::is_same_v<T, SetPropertyOp>) {
          VELMORA_TRY(require(ctx, p.variable, " in SET"));
          return validate_pairs(p.properties, ctx);
        } else if constexpr (std::is_same_v<T, AddLabelOp>) {
          return require(ctx, p.variable, " in SET labels");
        } else if constexpr (std::is_same_v<T, RemoveLabelOp>) {
          return require(ctx, p.variable, " in REMOVE labels");
        } else if constexpr (std::is_same_v<T, ReturnOp>) {
          for (const auto& item : p.items) VELMORA_TRY(validate(item.expression, ctx));
        } else if constexpr (std::is_same_v<T, TripleScanOp>) {
          auto record = [&](const TripleComponent& c) {
            const auto* v = std::get_if<TripleComponent::Variable>(&c.data);
            // Only new names are added, so a component reusing a node variable keeps its node info
            // instead of becoming untyped.
            if (v && !ctx.contains(v->name)) ctx.add_variable(v->name, any_info(v->name));
          };
          record(p.subject);
          record(p.predicate);
          record(p.object);
          if (p.graph) record(*p.graph);
        } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
          if (p.condition) return validate(*p.condition, ctx);
        } else if constexpr (std::is_same_v<T, BindOp> || std::is_same_v<T, UnwindOp>) {
          // The expression is checked before its variable is added, so it cannot read that
          // variable unless it was bound below.
          VELMORA_TRY(validate(p.expression, ctx));
          ctx.add_variable(p.variable, any_info(p.variable));
        } else if constexpr (std::is_same_v<T, MergeOp>) {
          VELMORA_TRY(validate_pairs(p.match_properties, ctx));
          VELMORA_TRY(validate_pairs(p.on_create, ctx));
          VELMORA_TRY(validate_pairs(p.on_match, ctx));
          // All property lists are checked before the merged node is bound, so they cannot read it
          // unless it was already bound below.
          ctx.add_variable(p.variable, node_info(p.variable));
        }
        // Distinct, Empty, Union, AntiJoin: their children's names.
        return {};
      },
      op.data);
}

size_t child_count(const LogicalOperator& op) {
  size_t n = 0;
  // Counts child operators only; expression parts are ignored.
  for_each_part(op, [&](const LogicalOperator&) { ++n; }, [](const E&) {});
  return n;
}

// Binds the tree at `root` into `out`; its leaves start from the names of
// `outer` when given (a subquery sees the names of the query around it).
Status bind_tree(const LogicalOperator& root, const BindingContext* outer, BindingContext& out) {
  // Post-order over the operators: a node is handled once the contexts of
  // all its children are on `done`.
  struct Frame {
    const LogicalOperator* op;
    bool children_done;
  };
  // A frame is seen twice: first it re-pushes itself marked done, then its children reversed, so
  // the leftmost child is bound first.
  absl::InlinedVector<Frame, 32> work{{&root, false}};
  absl::InlinedVector<BindingContext, 2> done;
  absl::InlinedVector<const LogicalOperator*, 4> children;
  while (!work.empty()) {
    const Frame frame = work.back();
    work.pop_back();
    if (!frame.children_done) {
      work.push_back({frame.op, true});
      children.clear();
      for_each_part(*frame.op, [&](const LogicalOperator& c) { children.push_back(&c); }, [](const E&) {});
      for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back({*it, false});
      continue;
    }
    // The children's contexts, merged in order, become this operator's.
    const size_t n = child_count(*frame.op);
    // A leaf starts from a copy of the outer names (a subquery) or from none.
    if (n == 0) {
      done.push_back(outer ? *outer : BindingContext());
    } else if (n > 1) {
      const size_t first = done.size() - n;
      for (size_t i = first + 1; i < done.size(); ++i) done[first].merge(std::move(done[i]));
      done.resize(first + 1);
    }
    // bind_one updates the entry on top, which becomes this operator's context; on failure the
    // walk stops and `out` is left untouched.
    VELMORA_TRY(bind_one(*frame.op, done.back()));
  }
  // Only the root's context remains on `done`.
  out = std::move(done.back());
  return {};
}

}  // namespace

// Leaves start with no outer names, and the result replaces whatever `context` held before.
Status Binder::bind_operator(const LogicalOperator& root) { return bind_tree(root, nullptr, context); }

Result<BindingContext> Binder::bind(const LogicalPlan& plan) {
  VELMORA_TRY(bind_operator(plan.root));
  return std::move(context);
}

// Checks against the names left by the last bind_operator or bind.
Status Binder::validate_expression(const LogicalExpression& e) const { return validate(e, context); }

}  // namespace velmora::query
