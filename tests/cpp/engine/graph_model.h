#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/value.h"
#include "velmora/engine/database.h"

namespace velmora::engine::testing {

// A plain model of what a database holds: live nodes and edges with labels
// and properties, and the property keys ever written (the store keeps a
// column per key). canonical() gives the same text as canonical(db) when the
// two hold the same graph.
struct GraphModel {
  struct Node {
    std::set<std::string> labels;
    std::map<std::string, common::Value> props;
  };
  struct Edge {
    uint64_t src = 0;
    uint64_t dst = 0;
    std::string type;
    std::map<std::string, common::Value> props;
  };
  std::map<uint64_t, Node> nodes;
  std::map<uint64_t, Edge> edges;
  std::set<std::string> node_keys;
  std::set<std::string> edge_keys;

  std::string canonical() const;
};

// Sorted nodes, labels, properties and edges as a reader of the database sees
// them at its current epoch, and the number of property keys.
std::string canonical(const VelmoraDB& db);

// One random change through the database's direct methods, one statement, or
// one transaction of statements.
struct Op {
  enum class Kind : uint8_t {
    CreateNode, CreateEdge, DeleteNode, DeleteEdge, SetNodeProperty, SetEdgeProperty,
    RemoveNodeProperty, RemoveEdgeProperty,
    Insert,       // INSERT of nodes (:S {sid: n}), one per entry of `steps`
    Delete,       // DELETE n: every node, with its edges
    Transaction,  // `steps` inside a transaction, then commit or rollback
  };
  // A statement: insert a node with this sid, or delete every node.
  struct Step {
    bool insert = true;
    int64_t sid = 0;
  };
  Kind kind = Kind::CreateNode;
  uint64_t a = 0;  // the entity, or the source of a new edge
  uint64_t b = 0;  // the target of a new edge
  std::vector<std::string> labels;  // or the edge type in labels[0]
  std::vector<std::pair<std::string, common::Value>> props;  // a property write: props[0]
  bool with_props = false;  // create_*_with_props rather than the plain form
  std::vector<Step> steps;
  bool commit = true;  // of a transaction
};

inline constexpr size_t kMaxCreated = 6;  // nodes one Insert or Transaction op creates at most

// What a call returned: whether it succeeded, the new id, the boolean result.
struct Outcome {
  bool ok = false;
  uint64_t id = 0;
  bool flag = false;
  std::vector<uint64_t> created;  // nodes a statement or transaction created, in order
};

// A change that fits the model's graph (removals only of properties that exist).
// With `statements`, also statements and transactions (the database must run queries).
Op random_op(const GraphModel& model, std::mt19937_64& rng, bool statements = false);
Outcome run_op(VelmoraDB& db, const Op& op);
// Applies a successful call's effect; `expected` is what the call should have
// returned for a deletion or removal (checked by the caller).
void apply_op(GraphModel& model, const Op& op, const Outcome& outcome);
bool expected_flag(const GraphModel& model, const Op& op);

}  // namespace velmora::engine::testing
