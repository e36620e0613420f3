/*
 * Renders logical operators and expressions as nested text records without recursing on the call
 * stack. Each node is flattened into a list of pieces, and a Writer keeps a stack of pending
 * pieces. It expands an operator or expression piece into that node's own pieces only when the
 * piece is popped. Pieces builds one node's list through chained calls, Record adds the braces and
 * the separators between fields, and node_pieces chooses the fields for each kind. Every
 * append_display entry seeds a Writer with a single piece and appends the finished text to out.
 */
#include "velmora/query/plan_display.h"

#include <string_view>
#include <variant>
#include <vector>

#include "velmora/common/text.h"

namespace velmora::query {

namespace {

using E = LogicalExpression;

// A piece of the output: text written as is, a text to quote, a value, or a
// node whose own pieces are made when it is reached.
struct Quoted {
  // Kept apart from raw text so that the Writer passes it to common::append_quoted instead of
  // appending it as is.
  std::string_view text;
};
using Piece = std::variant<std::string_view, std::string, Quoted, const common::Value*,
                           const LogicalOperator*, const LogicalExpression*>;

// Collects the pieces of one node, in output order.
class Pieces {
 public:
  // Holds a reference to the caller's vector. Every method appends to it and returns *this, so
  // chained calls produce pieces in output order.
  explicit Pieces(std::vector<Piece>& out) : out_(out) {}

  Pieces& raw(std::string_view text) {
    // Stores only a view, so the text must stay alive until the Writer has written it.
    out_.emplace_back(text);
    return *this;
  }
  Pieces& quoted(std::string_view text) {
    out_.emplace_back(Quoted{text});
    return *this;
  }
  Pieces& number(uint64_t n) {
    // Formatted now so that the piece owns its std::string; a view of a temporary would dangle by
    // the time it is written.
    out_.emplace_back(std::to_string(n));
    return *this;
  }
  Pieces& boolean(bool b) { return raw(b ? "true" : "false"); }
  Pieces& value(const common::Value& v) {
    // Stores a pointer, not a copy: the value is written with append_debug only when popped, so it
    // must outlive the Writer's run.
    out_.emplace_back(&v);
    return *this;
  }
  Pieces& op(const LogicalOperator& o) {
    // Not expanded here. The Writer calls node_pieces for this operator when the piece is popped,
    // which keeps deep trees off the call stack.
    out_.emplace_back(&o);
    return *this;
  }
  Pieces& expr(const LogicalExpression& e) {
    out_.emplace_back(&e);
    return *this;
  }

  // Optional values: "None" or "Some(...)".
  Pieces& opt_quoted(const std::optional<std::string>& text) {
    // For a name a this yields the pieces Some(, a quoted, and ). For no name it yields None.
    return text ? raw("Some(").quoted(*text).raw(")") : raw("None");
  }
  Pieces& opt_number(const std::optional<uint32_t>& n) {
    return n ? raw("Some(").number(*n).raw(")") : raw("None");
  }
  Pieces& opt_op(const OperatorPtr& o) { return o ? raw("Some(").op(*o).raw(")") : raw("None"); }
  Pieces& opt_expr(const ExpressionPtr& e) { return e ? raw("Some(").expr(*e).raw(")") : raw("None"); }
  Pieces& opt_expr(const std::optional<LogicalExpression>& e) {
    return e ? raw("Some(").expr(*e).raw(")") : raw("None");
  }
  // A required child that a moved-from tree may lack.
  Pieces& child(const OperatorPtr& o) { return o ? op(*o) : raw("Empty"); }
  // A null expression prints as Literal(Null).
  Pieces& child(const ExpressionPtr& e) { return e ? expr(*e) : raw("Literal(Null)"); }

  template <class T, class F>
  Pieces& list(const std::vector<T>& items, F each) {
    // Example: three items give [, item, ", ", item, ", ", item, ]. An empty vector gives [].
    raw("[");
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) raw(", ");
      each(*this, items[i]);
    }
    return raw("]");
  }
  Pieces& strings(const std::vector<std::string>& items) {
    return list(items, [](Pieces& p, const std::string& s) { p.quoted(s); });
  }
  Pieces& exprs(const std::vector<LogicalExpression>& items) {
    return list(items, [](Pieces& p, const LogicalExpression& e) { p.expr(e); });
  }
  Pieces& properties(const PropertyList& items) {
    // Each entry is written as a parenthesised pair: its quoted key, then its expression.
    return list(items, [](Pieces& p, const auto& entry) {
      p.raw("(").quoted(entry.first).raw(", ").expr(entry.second).raw(")");
    });
  }
  Pieces& count(const RowCount& c) {
    // A RowCount holds either a fixed number or an expression. Anything that is not the number is
    // read as the expression.
    if (const auto* n = std::get_if<uint64_t>(&c)) return number(*n);
    return expr(std::get<LogicalExpression>(c));
  }

  Pieces& projection(const Projection& item) {
    return raw("Projection { expression: ").expr(item.expression).raw(", alias: ").opt_quoted(item.alias).raw(" }");
  }
  Pieces& return_item(const ReturnItem& item) {
    return raw("ReturnItem { expression: ").expr(item.expression).raw(", alias: ").opt_quoted(item.alias).raw(" }");
  }
  Pieces& sort_key(const SortKey& key) {
    return raw("SortKey { expression: ").expr(key.expression).raw(", order: ").raw(name_of(key.order)).raw(" }");
  }
  Pieces& aggregate(const AggregateExpr& a) {
    return raw("AggregateExpr { function: ")
        .raw(name_of(a.function))
        .raw(", expression: ")
        .opt_expr(a.expression)
        .raw(", distinct: ")
        .boolean(a.distinct)
        .raw(", alias: ")
        .opt_quoted(a.alias)
        .raw(" }");
  }
  Pieces& condition(const JoinCondition& c) {
    return raw("JoinCondition { left: ").expr(c.left).raw(", right: ").expr(c.right).raw(" }");
  }
  Pieces& triple(const TripleComponent& t) {
    // Variable and Iri return inside the switch. Literal breaks out to the return below it.
    switch (t.kind()) {
      case TripleComponent::Kind::Variable:
        return raw("Variable(").quoted(std::get<TripleComponent::Variable>(t.data).name).raw(")");
      case TripleComponent::Kind::Iri:
        return raw("Iri(").quoted(std::get<TripleComponent::Iri>(t.data).iri).raw(")");
      case TripleComponent::Kind::Literal:
        break;
    }
    return raw("Literal(").value(std::get<TripleComponent::Literal>(t.data).value).raw(")");
  }

 private:
  std::vector<Piece>& out_;
};

// "Name { " ... " }" with ", " between the fields.
class Record {
 public:
  // Writes the name and the opening brace on construction. end must be called once after the last
  // field, since nothing closes the record automatically.
  Record(Pieces& p, std::string_view name) : p_(p) { p_.raw(name).raw(" { "); }
  Pieces& field(std::string_view name) {
    // Only the first field skips the separator, so fields come out as a: x, b: y.
    if (!first_) p_.raw(", ");
    first_ = false;
    // Returns the shared Pieces, so the field's value can be chained straight after its name.
    return p_.raw(name).raw(": ");
  }
  void end() { p_.raw(" }"); }

 private:
  Pieces& p_;
  bool first_ = true;
};

std::string_view payload_name(LogicalOperator::Kind kind) noexcept {
  // Indexed by the kind's underlying value, so this array's order has to follow the enumerators of
  // LogicalOperator::Kind one for one.
  static constexpr std::string_view kNames[] = {
      "NodeScanOp",  "EdgeScanOp",   "ExpandOp",     "FilterOp",      "ProjectOp",  "JoinOp",
      "AggregateOp", "LimitOp",      "SkipOp",       "SortOp",        "DistinctOp", "CreateNodeOp",
      "CreateEdgeOp", "DeleteNodeOp", "DeleteEdgeOp", "SetPropertyOp", "AddLabelOp", "RemoveLabelOp",
      "ReturnOp",    "",             "TripleScanOp", "UnionOp",       "LeftJoinOp", "AntiJoinOp",
      "BindOp",      "UnwindOp",     "MergeOp"};
  return kNames[static_cast<size_t>(kind)];
}

// One overload per payload type, chosen by the visit in node_pieces. Each overload writes its
// fields in a fixed order: optional inputs as None or Some(...), and required ones through child.
void payload_pieces(Record& r, const NodeScanOp& o) {
  r.field("variable").quoted(o.variable);
  r.field("label").opt_quoted(o.label);
  // A scan's input may be absent, so it prints None rather than Empty.
  r.field("input").opt_op(o.input);
}
void payload_pieces(Record& r, const EdgeScanOp& o) {
  r.field("variable").quoted(o.variable);
  r.field("edge_type").opt_quoted(o.edge_type);
  r.field("input").opt_op(o.input);
}
void payload_pieces(Record& r, const ExpandOp& o) {
  r.field("from_variable").quoted(o.from_variable);
  r.field("to_variable").quoted(o.to_variable);
  r.field("edge_variable").opt_quoted(o.edge_variable);
  r.field("direction").raw(name_of(o.direction));
  r.field("edge_type").opt_quoted(o.edge_type);
  r.field("min_hops").number(o.min_hops);
  r.field("max_hops").opt_number(o.max_hops);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const FilterOp& o) {
  r.field("predicate").expr(o.predicate);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const ProjectOp& o) {
  r.field("projections").list(o.projections, [](Pieces& p, const Projection& i) { p.projection(i); });
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const JoinOp& o) {
  r.field("left").child(o.left);
  r.field("right").child(o.right);
  r.field("join_type").raw(name_of(o.join_type));
  r.field("conditions").list(o.conditions, [](Pieces& p, const JoinCondition& c) { p.condition(c); });
}
void payload_pieces(Record& r, const AggregateOp& o) {
  r.field("group_by").exprs(o.group_by);
  r.field("aggregates").list(o.aggregates, [](Pieces& p, const AggregateExpr& a) { p.aggregate(a); });
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const LimitOp& o) {
  r.field("count").count(o.count);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const SkipOp& o) {
  r.field("count").count(o.count);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const SortOp& o) {
  r.field("keys").list(o.keys, [](Pieces& p, const SortKey& k) { p.sort_key(k); });
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const DistinctOp& o) { r.field("input").child(o.input); }
void payload_pieces(Record& r, const CreateNodeOp& o) {
  r.field("nodes").list(o.nodes, [](Pieces& p, const NewNode& n) {
    p.raw("NewNode { variable: ").quoted(n.variable).raw(", labels: ").strings(n.labels);
    p.raw(", properties: ").properties(n.properties).raw(" }");
  });
  r.field("input").opt_op(o.input);
}
void payload_pieces(Record& r, const CreateEdgeOp& o) {
  r.field("variable").opt_quoted(o.variable);
  r.field("from_variable").quoted(o.from_variable);
  r.field("to_variable").quoted(o.to_variable);
  r.field("edge_type").quoted(o.edge_type);
  r.field("properties").properties(o.properties);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const DeleteNodeOp& o) {
  r.field("variable").quoted(o.variable);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const DeleteEdgeOp& o) {
  r.field("variable").quoted(o.variable);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const SetPropertyOp& o) {
  r.field("variable").quoted(o.variable);
  r.field("properties").properties(o.properties);
  r.field("replace").boolean(o.replace);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const AddLabelOp& o) {
  r.field("variable").quoted(o.variable);
  r.field("labels").strings(o.labels);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const RemoveLabelOp& o) {
  r.field("variable").quoted(o.variable);
  r.field("labels").strings(o.labels);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const ReturnOp& o) {
  r.field("items").list(o.items, [](Pieces& p, const ReturnItem& i) { p.return_item(i); });
  r.field("distinct").boolean(o.distinct);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const TripleScanOp& o) {
  r.field("subject").triple(o.subject);
  r.field("predicate").triple(o.predicate);
  r.field("object").triple(o.object);
  // The returned Pieces is kept so the optional graph can be written by hand, since Pieces has no
  // helper for an optional triple.
  Pieces& graph = r.field("graph");
  if (o.graph) {
    graph.raw("Some(").triple(*o.graph).raw(")");
  } else {
    graph.raw("None");
  }
  r.field("input").opt_op(o.input);
}
void payload_pieces(Record& r, const UnionOp& o) {
  // Union inputs are held by value, so each one is queued as an operator piece without a null
  // check.
  r.field("inputs").list(o.inputs, [](Pieces& p, const LogicalOperator& i) { p.op(i); });
}
void payload_pieces(Record& r, const LeftJoinOp& o) {
  r.field("left").child(o.left);
  r.field("right").child(o.right);
  r.field("condition").opt_expr(o.condition);
}
void payload_pieces(Record& r, const AntiJoinOp& o) {
  r.field("left").child(o.left);
  r.field("right").child(o.right);
}
void payload_pieces(Record& r, const BindOp& o) {
  r.field("expression").expr(o.expression);
  r.field("variable").quoted(o.variable);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const UnwindOp& o) {
  r.field("expression").expr(o.expression);
  r.field("variable").quoted(o.variable);
  r.field("input").child(o.input);
}
void payload_pieces(Record& r, const MergeOp& o) {
  r.field("variable").quoted(o.variable);
  r.field("labels").strings(o.labels);
  r.field("match_properties").properties(o.match_properties);
  r.field("on_create").properties(o.on_create);
  r.field("on_match").properties(o.on_match);
  r.field("input").child(o.input);
}

void node_pieces(Pieces& p, const LogicalOperator& op) {
  // Empty is written bare, without a payload record.
  if (op.is(LogicalOperator::Kind::Empty)) {
    p.raw("Empty");
    return;
  }
  // The output is the kind's name, then (, the payload record and ), for example Name(NameOp {
  // field: value }).
  p.raw(name_of(op.kind())).raw("(");
  Record r(p, payload_name(op.kind()));
  std::visit(
      [&](const auto& o) {
        // A monostate payload has no overload, so it produces a record with no fields.
        if constexpr (!std::is_same_v<std::decay_t<decltype(o)>, std::monostate>) payload_pieces(r, o);
      },
      op.data);
  r.end();
  p.raw(")");
}

// Each expression alternative maps to one branch. The static_assert on the last branch makes an
// unhandled new alternative fail to compile, instead of printing as a CountSubquery.
void node_pieces(Pieces& p, const LogicalExpression& e) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, E::Literal>) {
          p.raw("Literal(").value(v.value).raw(")");
        } else if constexpr (std::is_same_v<T, E::Variable>) {
          p.raw("Variable(").quoted(v.name).raw(")");
        } else if constexpr (std::is_same_v<T, E::Property>) {
          Record r(p, "Property");
          r.field("variable").quoted(v.variable);
          r.field("property").quoted(v.property);
          r.end();
        } else if constexpr (std::is_same_v<T, E::Binary>) {
          Record r(p, "Binary");
          r.field("left").child(v.left);
          r.field("op").raw(name_of(v.op));
          r.field("right").child(v.right);
          r.end();
        } else if constexpr (std::is_same_v<T, E::Unary>) {
          Record r(p, "Unary");
          r.field("op").raw(name_of(v.op));
          r.field("operand").child(v.operand);
          r.end();
        } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
          Record r(p, "FunctionCall");
          r.field("name").quoted(v.name);
          r.field("args").exprs(v.args);
          r.end();
        } else if constexpr (std::is_same_v<T, E::List>) {
          p.raw("List(").exprs(v.items).raw(")");
        } else if constexpr (std::is_same_v<T, E::Map>) {
          p.raw("Map(").properties(v.entries).raw(")");
        } else if constexpr (std::is_same_v<T, E::IndexAccess>) {
          Record r(p, "IndexAccess");
          r.field("base").child(v.base);
          r.field("index").child(v.index);
          r.end();
        } else if constexpr (std::is_same_v<T, E::SliceAccess>) {
          Record r(p, "SliceAccess");
          r.field("base").child(v.base);
          r.field("start").opt_expr(v.start);
          r.field("end").opt_expr(v.end);
          r.end();
        } else if constexpr (std::is_same_v<T, E::Case>) {
          Record r(p, "Case");
          r.field("operand").opt_expr(v.operand);
          r.field("when_clauses").list(v.when_clauses, [](Pieces& q, const auto& wt) {
            q.raw("(").expr(wt.first).raw(", ").expr(wt.second).raw(")");
          });
          r.field("else_clause").opt_expr(v.else_clause);
          r.end();
        } else if constexpr (std::is_same_v<T, E::Parameter>) {
          p.raw("Parameter(").quoted(v.name).raw(")");
        } else if constexpr (std::is_same_v<T, E::Labels>) {
          p.raw("Labels(").quoted(v.variable).raw(")");
        } else if constexpr (std::is_same_v<T, E::Type>) {
          p.raw("Type(").quoted(v.variable).raw(")");
        } else if constexpr (std::is_same_v<T, E::Id>) {
          p.raw("Id(").quoted(v.variable).raw(")");
        } else if constexpr (std::is_same_v<T, E::ListComprehension>) {
          Record r(p, "ListComprehension");
          r.field("variable").quoted(v.variable);
          r.field("list_expr").child(v.list_expr);
          r.field("filter_expr").opt_expr(v.filter_expr);
          r.field("map_expr").child(v.map_expr);
          r.end();
        } else if constexpr (std::is_same_v<T, E::ExistsSubquery>) {
          // A subquery's plan is queued as an operator piece, so a plan inside an expression
          // expands in the same loop as the rest of the tree.
          p.raw("ExistsSubquery(").child(v.plan).raw(")");
        } else {
          static_assert(std::is_same_v<T, E::CountSubquery>);
          p.raw("CountSubquery(").child(v.plan).raw(")");
        }
      },
      e.data);
}

// Writes the pieces in order, expanding each operator and expression into its
// own pieces when it is reached.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Seeds the stack with the pieces that first makes, then pops until the stack is empty. Each
  // node piece pushes its own pieces on top, and these are written before anything queued below
  // them, which gives depth-first output order.
  template <class F>
  void run(F first) {
    std::vector<Piece> pieces;
    Pieces p(pieces);
    first(p);
    push(pieces);
    while (!stack_.empty()) {
      // Moved out and popped before writing, because write may push onto stack_ and reallocate it.
      Piece piece = std::move(stack_.back());
      stack_.pop_back();
      std::visit([&](auto& x) { write(x); }, piece);
    }
  }

 private:
  void push(std::vector<Piece>& pieces) {
    // Pushed in reverse so that the first piece ends up on top and is written first.
    stack_.insert(stack_.end(), std::make_move_iterator(pieces.rbegin()),
                  std::make_move_iterator(pieces.rend()));
    // Cleared so that scratch_ can be reused for the next node.
    pieces.clear();
  }
  void write(std::string_view text) { out_ += text; }
  void write(const std::string& text) { out_ += text; }
  void write(const Quoted& q) { common::append_quoted(out_, q.text); }
  void write(const common::Value* v) { v->append_debug(out_); }
  template <class Node>
  void write(const Node* node) {
    // scratch_ is empty here, because every push leaves it cleared.
    Pieces p(scratch_);
    node_pieces(p, *node);
    push(scratch_);
  }

  std::string& out_;
  std::vector<Piece> stack_;
  std::vector<Piece> scratch_;
};

}  // namespace

void append_display(std::string& out, const LogicalOperator& op) {
  // The Writer is a temporary that appends to out without clearing what is already there.
  Writer(out).run([&](Pieces& p) { p.op(op); });
}
void append_display(std::string& out, const LogicalExpression& e) {
  Writer(out).run([&](Pieces& p) { p.expr(e); });
}
void append_display(std::string& out, const Projection& item) {
  Writer(out).run([&](Pieces& p) { p.projection(item); });
}
void append_display(std::string& out, const ReturnItem& item) {
  Writer(out).run([&](Pieces& p) { p.return_item(item); });
}
void append_display(std::string& out, const SortKey& key) {
  Writer(out).run([&](Pieces& p) { p.sort_key(key); });
}
void append_display(std::string& out, const AggregateExpr& aggregate) {
  Writer(out).run([&](Pieces& p) { p.aggregate(aggregate); });
}
void append_display(std::string& out, const JoinCondition& condition) {
  Writer(out).run([&](Pieces& p) { p.condition(condition); });
}
void append_display(std::string& out, const TripleComponent& component) {
  Writer(out).run([&](Pieces& p) { p.triple(component); });
}
void append_display(std::string& out, const PropertyList& properties) {
  Writer(out).run([&](Pieces& p) { p.properties(properties); });
}

}  // namespace velmora::query
