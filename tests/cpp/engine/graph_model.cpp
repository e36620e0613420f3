/*
 * Keeps a plain in-memory model of a graph beside a VelmoraDB so that a randomized test can check
 * the database against it. random_op draws a change that fits the model's current graph, and
 * run_op performs it on the database and returns an Outcome. expected_flag reads from the model,
 * before the change, what a deletion or removal should report. apply_op then brings the model up
 * to date using the ids the database handed back. Both sides render to the same canonical text
 * (sorted nodes, then sorted edges, then a count of property keys), so one string comparison
 * checks the whole graph.
 */
#include "graph_model.h"

#include <algorithm>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/transaction.h"

namespace velmora::engine::testing {

using common::Value;

namespace {

// Properties come out in key order, as std::map keeps them, each followed by a comma, so equal
// maps give equal text; an empty map gives "{}".
std::string props_text(const std::map<std::string, Value>& props) {
  std::string s = "{";
  for (const auto& [k, v] : props) s += k + ":" + v.debug_string() + ",";
  return s + "}";
}

// Example: id 3 with labels {A, B} and no properties gives "node 3 [A,B,] {}" and a newline; the
// label set is sorted, so the order labels were added in does not matter.
std::string node_line(uint64_t id, const GraphModel::Node& n) {
  std::string s = "node " + std::to_string(id) + " [";
  for (const auto& l : n.labels) s += l + ",";
  return s + "] " + props_text(n.props) + "\n";
}

// Example: edge 7 from node 1 to node 2 of type T without properties gives "edge 7 1->2 :T {}" and
// a newline.
std::string edge_line(uint64_t id, const GraphModel::Edge& e) {
  return "edge " + std::to_string(id) + " " + std::to_string(e.src) + "->" + std::to_string(e.dst) + " :" + e.type +
         " " + props_text(e.props) + "\n";
}

// Returns a uniformly chosen key by walking from begin(), in linear time; the map must not be
// empty, since size() - 1 would wrap, and every caller checks that first.
template <class Map>
typename Map::key_type pick(const Map& map, std::mt19937_64& rng) {
  auto it = map.begin();
  std::advance(it, std::uniform_int_distribution<size_t>(0, map.size() - 1)(rng));
  return it->first;
}

// Six value kinds with equal odds: null, integers from -500 to 499, floats in steps of 0.125 up to
// 12.375, strings "s0" to "s49", booleans, and a two-element list.
Value random_value(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return Value::null();
    case 1: return Value::int64(static_cast<int64_t>(rng() % 1000) - 500);
    case 2: return Value::float64(static_cast<double>(rng() % 100) / 8.0);
    case 3: return Value::string("s" + std::to_string(rng() % 50));
    case 4: return Value::boolean(rng() % 2);
    default: return Value::list({Value::int64(static_cast<int64_t>(rng() % 9)), Value::string("x")});
  }
}

// Only six keys, k0 to k5, so writes often hit a key a node or edge already has and overwrite it.
std::string random_key(std::mt19937_64& rng) { return "k" + std::to_string(rng() % 6); }

}  // namespace

// The last line counts node keys and edge keys separately, so one name used on both nodes and
// edges counts twice.
std::string GraphModel::canonical() const {
  std::string out;
  for (const auto& [id, n] : nodes) out += node_line(id, n);
  for (const auto& [id, e] : edges) out += edge_line(id, e);
  return out + "keys " + std::to_string(node_keys.size() + edge_keys.size()) + "\n";
}

// Scans every raw id below the store's next id and skips those that get_node or get_edge does not
// return, so deleted ids leave no line; filling a GraphModel makes the output sort exactly as
// GraphModel::canonical does, while the key count comes from the store.
std::string canonical(const VelmoraDB& db) {
  GraphModel m;
  const core::LpgStore& store = *db.store();
  for (uint64_t raw = 0; raw < store.next_node_id().value; ++raw) {
    auto node = db.get_node(common::NodeId(raw));
    if (!node) continue;
    GraphModel::Node& n = m.nodes[raw];
    for (const auto& l : node->labels) n.labels.insert(l.str());
    for (const auto& p : node->properties) n.props[p.key.str()] = p.value;
  }
  for (uint64_t raw = 0; raw < store.next_edge_id().value; ++raw) {
    auto edge = db.get_edge(common::EdgeId(raw));
    if (!edge) continue;
    GraphModel::Edge& e = m.edges[raw];
    e.src = edge->src.value;
    e.dst = edge->dst.value;
    e.type = edge->edge_type.str();
    for (const auto& p : edge->properties) e.props[p.key.str()] = p.value;
  }
  std::string out;
  for (const auto& [id, n] : m.nodes) out += node_line(id, n);
  for (const auto& [id, e] : m.edges) out += edge_line(id, e);
  return out + "keys " + std::to_string(store.property_key_count()) + "\n";
}

// Draws a kind, and where that kind cannot apply to the model (no node, no edge, no property to
// remove) draws again; without `statements` only the first eight kinds, the direct calls, come up.
// CreateNode and Insert always fit, so the loop ends.
Op random_op(const GraphModel& model, std::mt19937_64& rng, bool statements) {
  static const char* kLabels[] = {"A", "B", "C"};
  Op op;
  for (;;) {
    op.kind = static_cast<Op::Kind>(rng() % (statements ? 11 : 8));
    // These guard the removal kinds, whose do-while loops below would never end without a node or
    // edge that has a property.
    const bool has_node_props = std::any_of(model.nodes.begin(), model.nodes.end(),
                                            [](const auto& n) { return !n.second.props.empty(); });
    const bool has_edge_props = std::any_of(model.edges.begin(), model.edges.end(),
                                            [](const auto& e) { return !e.second.props.empty(); });
    switch (op.kind) {
      case Op::Kind::CreateNode:
        // Each of the three labels is added with odds one in three, independently, so a node may
        // have none.
        for (const char* l : kLabels)
          if (rng() % 3 == 0) op.labels.push_back(l);
        op.with_props = rng() % 2;
        if (op.with_props)
          for (uint64_t i = rng() % 4; i > 0; --i) op.props.emplace_back(random_key(rng), random_value(rng));
        return op;
      case Op::Kind::CreateEdge:
        if (model.nodes.empty()) continue;
        // Source and target are drawn independently, so self-loops occur.
        op.a = pick(model.nodes, rng);
        op.b = pick(model.nodes, rng);
        op.labels = {rng() % 2 ? "T" : "U"};
        op.with_props = rng() % 2;
        if (op.with_props)
          for (uint64_t i = rng() % 3; i > 0; --i) op.props.emplace_back(random_key(rng), random_value(rng));
        return op;
      case Op::Kind::DeleteNode:
        if (model.nodes.empty()) continue;
        // One time in eight the id is 100000 to 100004 instead of a picked one, so the deletion
        // may name an id the model does not hold; expected_flag then expects false.
        op.a = rng() % 8 == 0 ? 100000 + rng() % 5 : pick(model.nodes, rng);
        return op;
      case Op::Kind::DeleteEdge:
        if (model.edges.empty()) continue;
        op.a = rng() % 8 == 0 ? 100000 + rng() % 5 : pick(model.edges, rng);
        return op;
      case Op::Kind::SetNodeProperty:
        if (model.nodes.empty()) continue;
        op.a = pick(model.nodes, rng);
        op.props.emplace_back(random_key(rng), random_value(rng));
        return op;
      case Op::Kind::SetEdgeProperty:
        if (model.edges.empty()) continue;
        op.a = pick(model.edges, rng);
        op.props.emplace_back(random_key(rng), random_value(rng));
        return op;
      case Op::Kind::RemoveNodeProperty: {
        if (!has_node_props) continue;
        uint64_t id;
        // Redraws until it lands on a node with properties; has_node_props guarantees that one
        // exists.
        do id = pick(model.nodes, rng);
        while (model.nodes.at(id).props.empty());
        const auto& props = model.nodes.at(id).props;
        op.a = id;
        // Three times in four the key is one the node has; otherwise it is any key, which may be
        // absent, so the removal is expected to report nothing.
        op.props.emplace_back(rng() % 4 == 0 ? random_key(rng) : pick(props, rng), Value::null());
        return op;
      }
      case Op::Kind::Insert:
        // One or two inserted nodes, each with an sid from 0 to 7.
        for (uint64_t i = 1 + rng() % 2; i > 0; --i) op.steps.push_back({true, int64_t(rng() % 8)});
        return op;
      case Op::Kind::Delete:
        if (rng() % 4 != 0) continue;  // it empties the graph: now and then only
        op.steps.push_back({false, 0});
        return op;
      case Op::Kind::Transaction: {
        size_t inserts = 0;
        for (uint64_t i = 1 + rng() % 4; i > 0; --i) {
          // About one step in eight deletes every node instead of inserting; the insert count is
          // capped at kMaxCreated.
          const bool insert = inserts < kMaxCreated && rng() % 8 != 0;
          inserts += insert;
          op.steps.push_back({insert, int64_t(rng() % 8)});
        }
        // Two transactions in three commit; the rest roll back.
        op.commit = rng() % 3 != 0;
        return op;
      }
      case Op::Kind::RemoveEdgeProperty: {
        if (!has_edge_props) continue;
        uint64_t id;
        do id = pick(model.edges, rng);
        while (model.edges.at(id).props.empty());
        const auto& props = model.edges.at(id).props;
        op.a = id;
        op.props.emplace_back(rng() % 4 == 0 ? random_key(rng) : pick(props, rng), Value::null());
        return op;
      }
    }
  }
}

namespace {

// steps must not be empty; the first step alone chooses DELETE. Example: steps (insert, 3) and
// (insert, 5) give "INSERT (:S {sid: 3}), (:S {sid: 5})".
std::string statement_text(const std::vector<Op::Step>& steps) {
  if (!steps[0].insert) return "DELETE n";  // the dialect's DELETE: every node, detached
  std::string q = "INSERT ";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i) q += ", ";
    q += "(:S {sid: " + std::to_string(steps[i].sid) + "})";
  }
  return q;
}

// Runs one statement; its created node ids (Int64 result cells) go to `created`.
template <class Runner>
bool run_statement(Runner& runner, const std::vector<Op::Step>& steps, std::vector<uint64_t>& created) {
  auto r = runner.execute(statement_text(steps));
  // On failure `created` is left as it was; only inserts collect ids from the result.
  if (!r.ok()) return false;
  if (steps[0].insert) {
    for (const auto& row : r->rows)
      for (const auto& v : row)
        if (v.is(Value::Kind::Int64)) created.push_back(uint64_t(v.as_int64()));
  }
  return true;
}

// Mirrors a statement's effect: each insert takes the next id from `created`, in order, through
// the shared counter `next`, and at() throws if the database returned fewer ids than the steps
// insert. A delete step drops every node and each edge touching one.
void apply_steps(GraphModel& m, const std::vector<Op::Step>& steps, const std::vector<uint64_t>& created,
                 size_t& next) {
  for (const Op::Step& step : steps) {
    if (step.insert) {
      GraphModel::Node& n = m.nodes[created.at(next++)];
      n.labels.insert("S");
      n.props["sid"] = Value::int64(step.sid);
      // The key set only grows, matching the model's rule of keys ever written.
      m.node_keys.insert("sid");
      continue;
    }
    // The ids are collected before clearing, so the edge filter can still test endpoints against
    // them.
    std::set<uint64_t> gone;
    for (const auto& entry : m.nodes) gone.insert(entry.first);
    m.nodes.clear();
    std::erase_if(m.edges, [&](const auto& e) { return gone.contains(e.second.src) || gone.contains(e.second.dst); });
  }
}

}  // namespace

// Statements go to the database itself; a transaction runs each step as its own one-step statement
// on the transaction object, so `created` gathers ids across all steps, in step order.
Outcome run_op(VelmoraDB& db, const Op& op) {
  Outcome out;
  if (op.kind == Op::Kind::Insert || op.kind == Op::Kind::Delete) {
    out.ok = run_statement(db, op.steps, out.created);
    return out;
  }
  if (op.kind == Op::Kind::Transaction) {
    auto tx = db.begin_transaction();
    for (const Op::Step& step : op.steps) {
      // A failed step returns with ok false and without commit or rollback; ids already gathered
      // stay in `created`.
      if (!run_statement(*tx, std::vector<Op::Step>{step}, out.created)) return out;
    }
    // ok reports whether the chosen commit or rollback call succeeded, not which one was chosen.
    out.ok = op.commit ? tx->commit().ok() : tx->rollback().ok();
    return out;
  }
  // op.a is read as both a node id and an edge id; each case below uses the one its kind needs.
  const common::NodeId node(op.a);
  const common::EdgeId edge(op.a);
  switch (op.kind) {
    case Op::Kind::CreateNode: {
      auto r = op.with_props ? db.create_node_with_props(op.labels, op.props) : db.create_node(op.labels);
      out.ok = r.ok();
      if (r.ok()) out.id = r->value;
      break;
    }
    case Op::Kind::CreateEdge: {
      const common::NodeId dst(op.b);
      auto r = op.with_props ? db.create_edge_with_props(node, dst, op.labels[0], op.props)
                             : db.create_edge(node, dst, op.labels[0]);
      out.ok = r.ok();
      if (r.ok()) out.id = r->value;
      break;
    }
    case Op::Kind::DeleteNode: {
      auto r = db.delete_node(node);
      out.ok = r.ok();
      // flag is the call's boolean result and is false when the call failed; it is compared with
      // expected_flag.
      out.flag = r.ok() && *r;
      break;
    }
    case Op::Kind::DeleteEdge: {
      auto r = db.delete_edge(edge);
      out.ok = r.ok();
      out.flag = r.ok() && *r;
      break;
    }
    case Op::Kind::SetNodeProperty:
      out.ok = db.set_node_property(node, op.props[0].first, op.props[0].second).ok();
      break;
    case Op::Kind::SetEdgeProperty:
      out.ok = db.set_edge_property(edge, op.props[0].first, op.props[0].second).ok();
      break;
    case Op::Kind::RemoveNodeProperty: {
      auto r = db.remove_node_property(node, op.props[0].first);
      out.ok = r.ok();
      // flag is whether the removal returned a value, that is, whether the property was there.
      out.flag = r.ok() && r->has_value();
      break;
    }
    case Op::Kind::RemoveEdgeProperty: {
      auto r = db.remove_edge_property(edge, op.props[0].first);
      out.ok = r.ok();
      out.flag = r.ok() && r->has_value();
      break;
    }
    default: break;  // statements and transactions: above
  }
  return out;
}

// Reads the model before apply_op changes it; called afterwards, every deletion would look like a
// miss.
bool expected_flag(const GraphModel& m, const Op& op) {
  switch (op.kind) {
    case Op::Kind::DeleteNode: return m.nodes.contains(op.a);
    case Op::Kind::DeleteEdge: return m.edges.contains(op.a);
    // A missing entity yields false before at() is reached, so at() never throws here.
    case Op::Kind::RemoveNodeProperty: return m.nodes.contains(op.a) && m.nodes.at(op.a).props.contains(op.props[0].first);
    case Op::Kind::RemoveEdgeProperty: return m.edges.contains(op.a) && m.edges.at(op.a).props.contains(op.props[0].first);
    default: return false;
  }
}

// The call must have succeeded, since CreateNode and CreateEdge key the model by outcome.id.
void apply_op(GraphModel& m, const Op& op, const Outcome& outcome) {
  // Each apply starts from the first id in outcome.created.
  size_t next = 0;
  switch (op.kind) {
    case Op::Kind::Insert:
    case Op::Kind::Delete: apply_steps(m, op.steps, outcome.created, next); break;
    case Op::Kind::Transaction:
      // A rolled-back transaction leaves the model unchanged.
      if (op.commit) apply_steps(m, op.steps, outcome.created, next);
      break;
    case Op::Kind::CreateNode: {
      GraphModel::Node& n = m.nodes[outcome.id];
      n.labels.insert(op.labels.begin(), op.labels.end());
      for (const auto& [k, v] : op.props) {
        n.props[k] = v;
        m.node_keys.insert(k);
      }
      break;
    }
    case Op::Kind::CreateEdge: {
      GraphModel::Edge& e = m.edges[outcome.id];
      e.src = op.a;
      e.dst = op.b;
      e.type = op.labels[0];
      for (const auto& [k, v] : op.props) {
        e.props[k] = v;
        m.edge_keys.insert(k);
      }
      break;
    }
    case Op::Kind::DeleteNode:
      // With every edge at it.
      if (m.nodes.erase(op.a) > 0) {
        std::erase_if(m.edges, [&](const auto& e) { return e.second.src == op.a || e.second.dst == op.a; });
      }
      break;
    case Op::Kind::DeleteEdge: m.edges.erase(op.a); break;
    case Op::Kind::SetNodeProperty:
      // The key is recorded before the lookup, so it joins node_keys even when the node is
      // missing.
      m.node_keys.insert(op.props[0].first);
      if (auto it = m.nodes.find(op.a); it != m.nodes.end()) it->second.props[op.props[0].first] = op.props[0].second;
      break;
    case Op::Kind::SetEdgeProperty:
      m.edge_keys.insert(op.props[0].first);
      if (auto it = m.edges.find(op.a); it != m.edges.end()) it->second.props[op.props[0].first] = op.props[0].second;
      break;
    case Op::Kind::RemoveNodeProperty:
      // Removal never shrinks node_keys or edge_keys; a missing entity or key leaves the model as
      // it was.
      if (auto it = m.nodes.find(op.a); it != m.nodes.end()) it->second.props.erase(op.props[0].first);
      break;
    case Op::Kind::RemoveEdgeProperty:
      if (auto it = m.edges.find(op.a); it != m.edges.end()) it->second.props.erase(op.props[0].first);
      break;
  }
}

}  // namespace velmora::engine::testing
