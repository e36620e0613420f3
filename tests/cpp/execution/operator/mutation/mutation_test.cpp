/*
 * Tests the mutation operators (CreateNode, CreateEdge, Merge, DeleteNode, DeleteEdge, AddLabel,
 * RemoveLabel, SetProperty) against an LpgStore. Each operator writes through a WriteTarget that
 * holds the fixture's store, its ChangeRecorder and a WriteView. ReplayOperator children feed
 * prepared chunks, and the tests check the output rows, the store's state and the recorded
 * changes. Transaction views decide which entities a write can see, and changes accumulate in one
 * recorder for the whole of each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "execution/support/operator_test_support.h"
#include "velmora/execution/operator/mutation/counting_mutation.h"
#include "velmora/execution/operator/mutation/create_operators.h"
#include "velmora/execution/operator/mutation/merge_operator.h"
#include "velmora/execution/operator/scan/scan_operator.h"
#include "velmora/execution/operator/mutation/set_property_operator.h"
#include "velmora/core/graph/lpg_store.h"

namespace velmora::execution {
namespace {

using common::NodeId;
using common::EdgeId;
using common::EpochId;
using common::LogicalType;
using common::TxId;
using common::Value;
using K = LogicalType::Kind;
using testing::drain;
using testing::make_chunk;
using testing::ReplayOperator;

// The fixture holds one store and one change recorder shared by every operator a test builds.
class Mutation : public ::testing::Test {
 protected:
  // node makes a committed node at epoch 0 as the system transaction, visible to every view used
  // here.
  NodeId node(std::initializer_list<std::string_view> labels = {}) {
    return store->create_node_versioned(labels, EpochId(0), common::kSystemTx);
  }
  static Value id(uint64_t v) { return Value::int64(static_cast<int64_t>(v)); }
  // replay wraps a single chunk, with an optional selection, in a child that returns it once.
  static OperatorPtr replay(std::vector<LogicalType> types, std::vector<std::vector<Value>> rows,
                            std::optional<std::vector<uint16_t>> sel = {}) {
    std::vector<std::optional<DataChunk>> chunks;
    chunks.push_back(make_chunk(types, rows, std::move(sel)));
    return std::make_unique<ReplayOperator>(std::move(chunks));
  }

  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  // The writes of the operators under test go here, through `view`.
  WriteTarget target(WriteView view = WriteView{EpochId(0)}) { return WriteTarget{store, changes, view}; }

  // Tests read the recorded changes through changes->changes; entries are never cleared within a
  // test.
  ChangeRecorder change_list;
  ChangeRecorder* changes = &change_list;
};

// With a null child, the operator creates exactly one node per run.
TEST_F(Mutation, ChildlessCreateNodeOnceThenAgainAfterReset) {
  CreateNodeOperator::Options o;
  auto& node = o.nodes.emplace_back();
  node.labels = {"P"};
  node.properties.emplace_back("k", PropertySource::constant(Value::int64(1)));
  // With no input row, the column-sourced property is left out, so the recorded creation carries
  // only k.
  node.properties.emplace_back("skipped", PropertySource::column(0));
  CreateNodeOperator create(target(), nullptr, o);
  EXPECT_EQ(create.output_types(), std::vector<LogicalType>{K::Node});
  auto d = drain(create);
  ASSERT_EQ(d.rows.size(), 1u);
  const std::string first = d.rows[0];
  // Reset makes the operator run again, which creates a second node with a new id.
  create.reset();
  d = drain(create);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_NE(d.rows[0], first);
  EXPECT_EQ(store->node_count(), 2u);
  ASSERT_EQ(changes->changes.size(), 2u);
  const auto& made = std::get<change::NodeCreated>(changes->changes[0]);
  EXPECT_EQ(made.labels, (std::vector<std::string>{"P"}));
  ASSERT_EQ(made.properties.size(), 1u);
  EXPECT_FALSE(store->get_node_property(made.id, "skipped").has_value());
  EXPECT_EQ(create.name(), "CreateNode");
}

// Only the selected rows 1 and 3 (values 11 and 13) create nodes.
TEST_F(Mutation, CreateNodePerSelectedRow) {
  CreateNodeOperator::Options o;
  auto& node = o.nodes.emplace_back();
  node.properties.emplace_back("v", PropertySource::column(0));
  // Column 9 is beyond the chunk, which gives an absent or null property rather than an error.
  node.properties.emplace_back("far", PropertySource::column(9));
  // output_column 1 appends the created node's id after the input's single column.
  o.output_column = 1;
  CreateNodeOperator create(target(), replay({K::Int64}, {{Value::int64(10)}, {Value::int64(11)}, {Value::int64(12)},
                                                       {Value::int64(13)}, {Value::int64(14)}},
                                          std::vector<uint16_t>{1, 3}),
                            o);
  EXPECT_EQ(create.output_types(), (std::vector<LogicalType>{K::Int64, K::Node}));
  auto r = create.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  const DataChunk& out = **r;
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(out.columns[0].get_value(0)->debug_string(), "Int64(11)");
  EXPECT_EQ(out.columns[0].get_value(1)->debug_string(), "Int64(13)");
  // The second output row belongs to input value 13.
  auto created = out.columns[1].get_node_id(1);
  ASSERT_TRUE(created);
  EXPECT_EQ(store->get_node_property(*created, "v")->debug_string(), "Int64(13)");
  auto far = store->get_node_property(*created, "far");
  EXPECT_TRUE(!far || far->is_null());
}

TEST_F(Mutation, CreateEdgeErrorsAndPartialProgress) {
  auto a = node(), b = node();
  auto make = [&](OperatorPtr child, size_t from = 0, size_t to = 1, std::optional<size_t> edge_column = {}) {
    CreateEdgeOperator::Options o;
    o.edge_type = "T";
    o.from_column = from;
    o.to_column = to;
    o.edge_column = edge_column;
    return CreateEdgeOperator(target(), std::move(child), o);
  };
  struct Case {
    std::vector<Value> row;
    size_t from;
    std::string error;
  };
  // In order: a from column outside the row, a null from id, a from id that is not an integer, and
  // a to id with no node.
  const std::vector<Case> cases = {
      {{id(a.value), id(b.value), Value()}, 7, "Invalid value: Column not found: from column 7"},
      {{Value(), id(b.value), Value()}, 0, "Query error: execution error: Cannot create an edge from or to a null node"},
      {{Value::string("x"), id(b.value), Value()}, 0, "Type mismatch: expected Int64 (node ID), found String(\"x\")"},
      {{id(a.value), id(999), Value()}, 0, "Node not found: 999"},
  };
  for (const auto& c : cases) {
    auto op = make(replay({K::Any, K::Any, K::Any}, {c.row}), c.from);
    EXPECT_EQ(drain(op).error, c.error);
  }
  auto to_missing = make(replay({K::Int64}, {{id(a.value)}}));
  EXPECT_EQ(drain(to_missing).error, "Invalid value: Column not found: to column 1");
  // None of the failing inputs created an edge.
  EXPECT_EQ(store->edge_count(), 0u);

  // The third of five rows fails: the first two edges stay.
  std::vector<std::vector<Value>> rows(5, {id(a.value), id(b.value)});
  rows[2][1] = Value::string("bad");
  // edge_column 2 appends an Edge column after the two input columns.
  auto partial = make(replay({K::Int64, K::Any}, rows), 0, 1, 2);
  EXPECT_EQ(partial.output_types(), (std::vector<LogicalType>{K::Int64, K::Any, K::Edge}));
  // Rows 0 and 1 have already created edges when row 2 fails. Those edges stay, and both creations
  // are recorded.
  EXPECT_EQ(drain(partial).error, "Type mismatch: expected Int64 (node ID), found String(\"bad\")");
  EXPECT_EQ(store->edge_count(), 2u);
  EXPECT_EQ(changes->changes.size(), 2u);

  // Without edge_column, the output is the input's columns unchanged.
  auto plain = make(replay({K::Int64, K::Int64}, {{id(a.value), id(b.value)}}));
  auto d = drain(plain);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(d.rows[0], id(a.value).debug_string() + "|" + id(b.value).debug_string());
  EXPECT_EQ(plain.output_types(), (std::vector<LogicalType>{K::Int64, K::Int64}));
}

TEST_F(Mutation, CreateEdgeNeedsEndsVisibleToItsTransaction) {
  // This node is visible only to transaction 9.
  auto mine = store->create_node_versioned({}, EpochId(5), TxId(9));
  auto b = node();
  CreateEdgeOperator::Options o;
  o.edge_type = "T";
  o.from_column = 0;
  o.to_column = 1;
  CreateEdgeOperator own(target({EpochId(1), TxId(9)}), replay({K::Int64, K::Int64}, {{id(mine.value), id(b.value)}}),
                         o);
  EXPECT_FALSE(drain(own).error);
  // The ends are reversed, and the error names the node that transaction 10 cannot see.
  CreateEdgeOperator other(target({EpochId(1), TxId(10)}), replay({K::Int64, K::Int64}, {{id(b.value), id(mine.value)}}), o);
  EXPECT_EQ(drain(other).error, "Node not found: " + std::to_string(mine.value));
}

TEST_F(Mutation, Merge) {
  auto ann = node({"Person"});
  store->set_node_property(ann, "name", Value::string("Ann"));
  store->set_node_property(ann, "age", Value::float64(30.0));
  // A merge returns exactly one row, holding the node id in column 0, then ends.
  auto run = [&](MergeOperator::Options o, WriteView view = WriteView{EpochId(0)}) {
    MergeOperator merge(target(view), std::move(o));
    auto r = merge.next();
    EXPECT_TRUE(r.ok() && r->has_value());
    auto again = merge.next();
    EXPECT_TRUE(again.ok() && !again->has_value());
    return *(*r)->columns[0].get_node_id(0);
  };
  // Ann is found by label and name, so only on_match is applied.
  MergeOperator::Options match;
  match.labels = {"Person"};
  match.match_properties = {{"name", Value::string("Ann")}};
  match.on_match = {{"seen", Value::boolean(true)}};
  match.on_create = {{"created", Value::boolean(true)}};
  EXPECT_EQ(run(match), ann);
  EXPECT_TRUE(store->get_node_property(ann, "seen").has_value());
  EXPECT_FALSE(store->get_node_property(ann, "created").has_value());

  // The stored age is Float64, so the Int64 pattern finds no node and a new one is created.
  MergeOperator::Options int_age;
  int_age.labels = {"Person"};
  int_age.match_properties = {{"age", Value::int64(30)}};
  EXPECT_NE(run(int_age), ann);  // Int64 30 is not Float64 30.0

  MergeOperator::Options override_name;
  override_name.labels = {"Fresh"};
  override_name.match_properties = {{"name", Value::string("A")}};
  // on_create overrides the matched name value on the new node, and the new label is registered in
  // the store.
  override_name.on_create = {{"name", Value::string("B")}};
  auto created = run(override_name);
  EXPECT_EQ(store->get_node_property(created, "name")->as_string(), "B");
  EXPECT_TRUE(store->find_label_id("Fresh").has_value());

  // Under a transaction: what the merge created goes with a rollback.
  MergeOperator::Options in_tx;
  in_tx.labels = {"Temp"};
  auto temp = run(in_tx, WriteView{EpochId(0), TxId(42)});
  EXPECT_TRUE(store->is_node_visible(temp, EpochId(0), TxId(42)));
  store->discard_uncommitted_versions(TxId(42));
  EXPECT_FALSE(store->is_node_visible(temp, EpochId(0), TxId(42)));
  // changes[0] is the "seen" write from the first merge, and changes[1] is the creation from the
  // second merge; the recorder keeps both across runs.
  EXPECT_TRUE(std::holds_alternative<change::PropertyWritten>(changes->changes[0]));
  EXPECT_TRUE(std::holds_alternative<change::NodeCreated>(changes->changes[1]));
}

TEST_F(Mutation, DeleteCountsOnceAtTheEnd) {
  for (int i = 0; i < 5000; ++i) node();
  // A full scan of the 5000 nodes feeds the detaching delete.
  DeleteNodeOperator del(target(), std::make_unique<ScanOperator>(store, std::nullopt, EpochId(0), std::nullopt), 0,
                         true);
  auto d = drain(del);
  // A single count row comes at the end, not one per input chunk.
  EXPECT_EQ(d.rows, (std::vector<std::string>{"Int64(5000)"}));
  EXPECT_EQ(store->node_count(), 0u);
  EXPECT_EQ(changes->changes.size(), 5000u);

  DeleteNodeOperator none(target(), std::make_unique<ReplayOperator>(std::vector<std::optional<DataChunk>>{}), 0,
                          true);
  // An empty input still reports a count of 0.
  EXPECT_EQ(drain(none).rows, (std::vector<std::string>{"Int64(0)"}));
  EXPECT_EQ(none.name(), "DeleteNode");
  EXPECT_EQ(none.output_types(), std::vector<LogicalType>{K::Int64});
}

TEST_F(Mutation, DeleteNodeDetachAndRepeats) {
  auto a = node(), b = node();
  auto e1 = store->create_edge_versioned(a, b, "T", EpochId(0), common::kSystemTx);
  auto e2 = store->create_edge_versioned(b, a, "T", EpochId(0), common::kSystemTx);
  // a appears twice: the second row finds a already deleted and is not counted.
  DeleteNodeOperator del(target(), replay({K::Node}, {{id(a.value)}, {id(a.value)}}), 0, true);
  EXPECT_EQ(drain(del).rows, (std::vector<std::string>{"Int64(1)"}));
  EXPECT_FALSE(store->is_edge_visible_at(e1, EpochId(0)));
  EXPECT_FALSE(store->is_edge_visible_at(e2, EpochId(0)));
  size_t edges = 0, nodes = 0;
  for (const auto& c : changes->changes) {
    edges += std::holds_alternative<change::EdgeDeleted>(c);
    nodes += std::holds_alternative<change::NodeDeleted>(c);
  }
  // The detaching delete records each of the two edges and then the node.
  EXPECT_EQ(edges, 2u);
  EXPECT_EQ(nodes, 1u);

  DeleteEdgeOperator del_edge(target(), replay({K::Edge}, {{id(e1.value)}}), 0);
  // e1 went with a's detaching delete, so deleting it counts 0.
  EXPECT_EQ(drain(del_edge).rows, (std::vector<std::string>{"Int64(0)"}));  // already gone
}

TEST_F(Mutation, IdColumnErrors) {
  struct Case {
    std::function<OperatorPtr(OperatorPtr)> make;
    std::vector<Value> row;
    std::string error;
  };
  const WriteTarget s = target();
  // Each case feeds one Any row; the messages name the role of the column (node, edge or entity).
  const std::vector<Case> cases = {
      {[s](OperatorPtr c) { return std::make_unique<DeleteNodeOperator>(s, std::move(c), 0, true); },
       {Value::string("n")}, "Type mismatch: expected Int64 (node ID), found String(\"n\")"},
      {[s](OperatorPtr c) { return std::make_unique<DeleteNodeOperator>(s, std::move(c), 3, true); },
       {Value::int64(0)}, "Invalid value: Column not found: node column 3"},
      {[s](OperatorPtr c) { return std::make_unique<DeleteEdgeOperator>(s, std::move(c), 0); },
       {Value::string("e")}, "Type mismatch: expected Int64 (edge ID), found String(\"e\")"},
      {[s](OperatorPtr c) { return std::make_unique<AddLabelOperator>(s, std::vector<std::string>{"A"}, std::move(c), 1); },
       {Value::int64(0)}, "Invalid value: Column not found: node column 1"},
      {[s](OperatorPtr c) { return std::make_unique<RemoveLabelOperator>(s, std::vector<std::string>{"A"}, std::move(c), 0); },
       {Value::float64(1.0)}, "Type mismatch: expected Int64 (node ID), found Float64(1)"},
      {[s](OperatorPtr c) { return std::make_unique<SetPropertyOperator>(s, PropertyList{}, std::move(c), 2, false); },
       {Value::int64(0)}, "Invalid value: Column not found: entity column 2"},
      {[s](OperatorPtr c) { return std::make_unique<SetPropertyOperator>(s, PropertyList{}, std::move(c), 0, false); },
       {Value::boolean(true)}, "Type mismatch: expected Int64 (entity ID), found Bool(true)"},
  };
  for (const auto& c : cases) {
    auto op = c.make(replay({K::Any}, {c.row}));
    EXPECT_EQ(drain(*op).error, c.error);
  }
}

// A Null id (an optional match that found nothing) names no entity: the row
// changes nothing and reports nothing, and the statement goes on.
TEST_F(Mutation, NullIdsChangeNothing) {
  auto a = node({"A"});
  auto b = node();
  auto e = store->create_edge_versioned(a, b, "T", EpochId(0), common::kSystemTx);
  store->set_node_property(a, "w", Value::int64(1));
  PropertyList props;
  props.emplace_back("w", PropertySource::constant(Value::int64(2)));
  const WriteTarget s = target();
  struct Case {
    const char* name;
    K column;
    std::function<OperatorPtr(OperatorPtr)> make;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"DeleteNode", K::Node,
       [&](OperatorPtr in) { return std::make_unique<DeleteNodeOperator>(s, std::move(in), 0, true); },
       {"Int64(0)"}},
      {"DeleteEdge", K::Edge,
       [&](OperatorPtr in) { return std::make_unique<DeleteEdgeOperator>(s, std::move(in), 0); },
       {"Int64(0)"}},
      {"AddLabel", K::Node,
       [&](OperatorPtr in) { return std::make_unique<AddLabelOperator>(s, std::vector<std::string>{"B"}, std::move(in), 0); },
       {"Int64(0)"}},
      {"RemoveLabel", K::Node,
       [&](OperatorPtr in) { return std::make_unique<RemoveLabelOperator>(s, std::vector<std::string>{"A"}, std::move(in), 0); },
       {"Int64(0)"}},
      {"SetProperty on nodes", K::Node,
       [&](OperatorPtr in) { return std::make_unique<SetPropertyOperator>(s, props, std::move(in), 0, false); },
       {"Null", "Null"}},
      {"SetProperty on edges", K::Edge,
       [&](OperatorPtr in) { return std::make_unique<SetPropertyOperator>(s, props, std::move(in), 0, true); },
       {"Null", "Null"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // Two Null ids per case. The counting operators still report a count of 0, and SetProperty
    // passes both rows through.
    auto op = t.make(replay({t.column}, {{Value()}, {Value()}}));
    auto d = drain(*op);
    EXPECT_FALSE(d.error) << *d.error;
    EXPECT_EQ(d.rows, t.rows);
    // Nothing is recorded in any case, so the shared recorder stays empty from case to case.
    EXPECT_TRUE(changes->changes.empty());
    EXPECT_EQ(store->node_count(), 2u);
    EXPECT_EQ(store->edge_count(), 1u);
    EXPECT_TRUE(store->node_has_label(a, "A"));
    EXPECT_FALSE(store->node_has_label(a, "B"));
    EXPECT_EQ(store->get_node_property(a, "w")->as_int64(), 1);
    EXPECT_FALSE(store->get_edge_property(e, "w"));
  }
}

TEST_F(Mutation, Labels) {
  auto a = node({"A"});
  // A is already on the node, so only B is added and recorded.
  AddLabelOperator add(target(), {"A", "B"}, replay({K::Node}, {{id(a.value)}}), 0);
  EXPECT_EQ(drain(add).rows, (std::vector<std::string>{"Int64(1)"}));
  // C was never on the node, so only the removal of A is recorded.
  RemoveLabelOperator remove(target(), {"A", "C"}, replay({K::Node}, {{id(a.value)}}), 0);
  EXPECT_EQ(drain(remove).rows, (std::vector<std::string>{"Int64(1)"}));
  EXPECT_EQ(add.name(), "AddLabel");
  EXPECT_EQ(remove.name(), "RemoveLabel");
  ASSERT_EQ(changes->changes.size(), 2u);
  EXPECT_EQ(std::get<change::LabelAdded>(changes->changes[0]).label, "B");
  EXPECT_EQ(std::get<change::LabelRemoved>(changes->changes[1]).label, "A");
}

// Property and label writes look through the statement's view, as creation
// and deletion do: a node transaction 9 made at epoch 5 is there for a view
// of transaction 9 at epoch 0, and not for one of transaction 10.
TEST_F(Mutation, PropertyAndLabelWritesTakeTheStatementsView) {
  // This node is visible only to transaction 9. The loop runs transaction 10 first, so its writes
  // must leave no trace.
  const NodeId own = store->create_node_versioned({}, EpochId(5), TxId(9));
  PropertyList props;
  props.emplace_back("k", PropertySource::constant(Value::int64(1)));
  for (TxId tx : {TxId(10), TxId(9)}) {
    const WriteView view{EpochId(0), tx};
    SetPropertyOperator set(target(view), props, replay({K::Node}, {{id(own.value)}}), 0, false);
    // Transaction 10 cannot see the node: the write succeeds with no error and changes nothing.
    ASSERT_FALSE(drain(set).error);
    AddLabelOperator add(target(view), {"L"}, replay({K::Node}, {{id(own.value)}}), 0);
    EXPECT_EQ(drain(add).rows, (std::vector<std::string>{tx == TxId(9) ? "Int64(1)" : "Int64(0)"}));
    EXPECT_EQ(store->get_node_property(own, "k").has_value(), tx == TxId(9));
    EXPECT_EQ(store->node_has_label(own, "L"), tx == TxId(9));
  }
}

TEST_F(Mutation, SetPropertyOnNodesAndEdges) {
  auto a = node(), b = node();
  auto e = store->create_edge_versioned(a, b, "T", EpochId(0), common::kSystemTx);
  store->set_node_property(a, "w", Value::int64(1));
  PropertyList props;
  props.emplace_back("w", PropertySource::column(1));
  props.emplace_back("far", PropertySource::column(7));
  // The selection {1} leaves only the a row (value 6); b keeps no w.
  SetPropertyOperator on_nodes(target(), props,
                               replay({K::Node, K::Int64}, {{id(b.value), Value::int64(5)},
                                                             {id(a.value), Value::int64(6)}},
                                      std::vector<uint16_t>{1}),
                               0, false);
  EXPECT_EQ(on_nodes.output_types(), (std::vector<LogicalType>{K::Node, K::Int64}));
  auto d = drain(on_nodes);
  EXPECT_EQ(d.rows, (std::vector<std::string>{id(a.value).debug_string() + "|Int64(6)"}));
  EXPECT_EQ(store->get_node_property(a, "w")->as_int64(), 6);
  EXPECT_FALSE(store->get_node_property(b, "w").has_value());
  // An edge column writes the edge's property even when the flag says node.
  SetPropertyOperator on_edge(target(), props, replay({K::Edge, K::Int64}, {{id(e.value), Value::int64(9)}}), 0,
                              false);
  EXPECT_FALSE(drain(on_edge).error);
  EXPECT_EQ(store->get_edge_property(e, "w")->as_int64(), 9);
  // Each of the two writes records one PropertyWritten per listed property, so index 0 is a's w
  // (previously 1) and index 2 is the first write on the edge.
  ASSERT_EQ(changes->changes.size(), 4u);
  const auto& first = std::get<change::PropertyWritten>(changes->changes[0]);
  EXPECT_EQ(first.previous->as_int64(), 1);
  const auto& edge_write = std::get<change::PropertyWritten>(changes->changes[2]);
  EXPECT_TRUE(edge_write.is_edge);
  EXPECT_FALSE(edge_write.previous.has_value());
  EXPECT_EQ(on_edge.name(), "SetProperty");
}

}  // namespace
}  // namespace velmora::execution
