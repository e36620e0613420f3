// SUMs of an edge property taken along the hop (per node, as the edges are
// walked) against the same queries planned row by row: random graphs whose
// edge values are missing, null, integers (some near the 64-bit limits),
// floats, texts and booleans, factors of every kind on the nodes and in
// parameters, both directions, kept operator trees called again with other
// values. Integer sums agree exactly (an overflow fails alike), float sums
// up to the order of their additions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "random_graph.h"
#include "sqlite_mirror.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::pipeline_test {
namespace {

using common::Value;
using Row = std::vector<Value>;

// Both bounds are inclusive: between(rng, 0, 2) yields 0, 1 or 2, the range the Mix draw uses.
int between(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(std::mt19937_64& rng, double p) { return std::bernoulli_distribution(p)(rng); }
// Picks one element uniformly at random, so v must not be empty.
template <class T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& v) {
  return v[static_cast<size_t>(between(rng, 0, static_cast<int>(v.size()) - 1))];
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// What a graph's values are made of: small integers; numbers of both kinds
// with nulls, texts and booleans; integers near the limits (sums and products
// that overflow).
enum class Mix { Small, Mixed, Huge };

// nullopt means the edge gets no q at all, which differs from Value::null(), which sets q to null.
// In Huge, kMax plus kMax / 2 + 7 and kMin plus kMin / 3 both leave the 64-bit range, so two such
// edges summed overflow.
std::vector<std::optional<Value>> edge_values(Mix mix) {
  switch (mix) {
    case Mix::Small: return {std::nullopt, Value::int64(1), Value::int64(2), Value::int64(5), Value::int64(-3)};
    case Mix::Mixed:
      return {std::nullopt, Value::null(), Value::int64(3), Value::int64(-1), Value::float64(2.5),
              Value::float64(-0.25), Value::string("4"), Value::boolean(true)};
    case Mix::Huge:
      return {std::nullopt,           Value::int64(kMax),     Value::int64(kMax / 2 + 7), Value::int64(kMin),
              Value::int64(kMin / 3), Value::int64(1),        Value::int64(-2),           Value::string("x")};
  }
  // Reached only for a Mix value outside the three enumerators.
  return {};
}

// Every mix has a missing factor, zero, a positive and a negative integer. Mixed and Huge add a
// float, a numeric text and null, and Huge adds two large integers.
std::vector<std::optional<Value>> factor_values(Mix mix) {
  std::vector<std::optional<Value>> out = {std::nullopt, Value::int64(0), Value::int64(3), Value::int64(-2)};
  if (mix != Mix::Small) {
    out.push_back(Value::float64(1.5));
    out.push_back(Value::string("2"));
    out.push_back(Value::null());
  }
  if (mix == Mix::Huge) {
    out.push_back(Value::int64(kMax / 4));
    out.push_back(Value::int64(kMin));
    // After the erase, Huge holds nullopt, 0, 3, -2, "2", null, kMax / 4 and kMin, with no
    // Float64. For example, kMin times the edge value -2 does not fit in 64 bits.
    std::erase_if(out, [](const auto& v) { return v && v->is(Value::Kind::Float64); });
  }
  return out;
}

// Keeps the generated shape, the store built from it with q and f set, and the mix those values
// came from, which random_query uses to choose $k.
struct Graph {
  RandomGraph shape;
  std::shared_ptr<core::LpgStore> store;
  Mix mix;
};

// The draws on rng come in a fixed order: the shape, the mix, one draw per edge, then one per
// node. Each seed therefore rebuilds the same graph and values. incoming decides whether the store
// lists incoming edges.
Graph random_graph(std::mt19937_64& rng, bool incoming) {
  Graph g{RandomGraph::generate(rng), nullptr, static_cast<Mix>(between(rng, 0, 2))};
  g.store = g.shape.new_store(incoming);
  const auto qs = edge_values(g.mix);
  const auto fs = factor_values(g.mix);
  for (const auto& e : g.shape.edges) {
    if (auto v = pick(rng, qs)) g.store->set_edge_property(common::EdgeId(e.id), "q", *v);
  }
  for (const auto& n : g.shape.nodes) {
    if (auto v = pick(rng, fs)) g.store->set_node_property(common::NodeId(n.id), "f", *v);
  }
  return g;
}

// params is set only when the text uses $k.
struct Query {
  std::string text;
  size_t keys = 0;  // the leading columns that group; the rest are aggregates
  std::optional<engine::QueryParams> params;
};

// t is the hop's edge type and s the type of the extra hop in the two-hop forms. Each end gets a
// label half the time.
Query random_query(std::mt19937_64& rng, const Graph& g) {
  const std::string t = pick(rng, g.shape.edge_types);
  const std::string s = pick(rng, g.shape.edge_types);
  auto label = [&] { return chance(rng, 0.5) ? ":" + pick(rng, g.shape.labels) : std::string(); };
  const std::string a = "(a" + label() + ")", b = "(b" + label() + ")";
  // The hop from a to b, written either way round, now and then undirected.
  std::string hop;
  // Cases 0 and 1 each have a one-in-five chance. The other three write a left-to-right arrow.
  // Both arrow forms bind a as the source and b as the target.
  switch (between(rng, 0, 4)) {
    case 0: hop = b + "<-[e:" + t + "]-" + a; break;
    case 1: hop = a + "-[e:" + t + "]-" + b; break;
    default: hop = a + "-[e:" + t + "]->" + b; break;
  }
  Query q;
  const std::string factor = pick(rng, std::vector<std::string>{"b.f", "$k", "b.f * 2", "b.x"});
  // The factor goes on either side of e.q, so an overflow or a type mismatch is met in both
  // operand orders.
  const std::string product = chance(rng, 0.5) ? factor + " * e.q" : "e.q * " + factor;
  // There are seven forms, each with a one-in-seven chance; case 5 falls to default. keys counts
  // the grouping columns at the front of RETURN. Forms without grouping keep it at 0 and return a
  // single row.
  switch (between(rng, 0, 6)) {
    case 6:
      // Grouped by a value the rows compute.
      q.text = "MATCH " + hop + " WITH b.x % 3 AS k, e, " + product + " AS v RETURN k, sum(v), count(e)";
      q.keys = 1;
      break;
    case 0: q.text = "MATCH " + hop + " RETURN sum(e.q)"; break;
    case 1:
      q.text = "MATCH " + hop + " RETURN b, sum(e.q), count(e)";
      q.keys = 1;
      break;
    case 2:
      // Adds a hop from b to c and groups by c.x, so several c nodes may share one group.
      q.text = "MATCH " + hop + "-[:" + s + "]->(c) WITH c, " + product + " AS v RETURN c.x, sum(v)";
      q.keys = 1;
      break;
    case 3:
      // Mixes aggregates in one grouping: the summed product, a sum of the bare node factor, a
      // count and a min.
      q.text = "MATCH " + hop + "-[:" + s + "]->(c) WITH c, b, e, " + product +
               " AS v RETURN c, sum(v), sum(b.f), count(e), min(b.x)";
      q.keys = 1;
      break;
    case 4:
      // Groups by b.name, which several nodes may share, and adds a second sum over e.q alone.
      q.text = "MATCH " + hop + " WITH b, " + product + " AS v, e.q AS w RETURN b.name, sum(v), sum(w)";
      q.keys = 1;
      break;
    default: q.text = "MATCH " + hop + " WITH " + product + " AS v RETURN sum(v)"; break;
  }
  if (q.text.find("$k") != std::string::npos) {
    std::vector<Value> ks = {Value::int64(2), Value::int64(-1), Value::float64(0.5), Value::null(),
                             Value::string("3"), Value::int64(kMax / 3)};
    // The two smaller mixes drop kMax / 3. Huge instead removes 0.5 at index 2, so like its
    // factors it has no float.
    if (g.mix != Mix::Huge) ks.pop_back();
    if (g.mix == Mix::Huge) ks.erase(ks.begin() + 2);
    q.params = engine::QueryParams{{"k", pick(rng, ks)}};
  }
  return q;
}

// The rows, or the error's text.
struct Outcome {
  // Empty when the statement failed, in which case error holds its text. On success error stays
  // empty.
  std::optional<std::vector<Row>> rows;
  std::string error;
};

// The options are assigned onto the session itself, so they stay in effect until the next run sets
// them again.
Outcome run(engine::Session& session, const Query& q, const query::PlanOptions& options) {
  session.plan_options() = options;
  auto result = q.params ? session.execute_with_params(q.text, *q.params) : session.execute(q.text);
  if (!result.ok()) return {std::nullopt, result.error().to_string()};
  return {result->rows, {}};
}

// Two floats count as equal within 1e-9 of the larger magnitude, or within 1e-9 absolute below 1.
// For example, 1e12 and 1e12 + 500 agree, since 500 ≤ 1000. Two NaNs are equal. Any other pair, an
// Int64 against a Float64 included, must give the same cell_text.
bool same_cell(const Value& a, const Value& b) {
  if (a.is(Value::Kind::Float64) && b.is(Value::Kind::Float64)) {
    const double x = a.as_float64(), y = b.as_float64();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
  }
  return cell_text(a) == cell_text(b);
}

// Rows in the order of their group keys; aggregates compared as same_cell does.
testing::AssertionResult same_rows(std::vector<Row> got, std::vector<Row> want, size_t keys) {
  // Joins the texts of the first keys cells with "|". With keys = 0 every row gets the empty key,
  // but those queries return a single row, so order does not matter.
  auto key_text = [&](const Row& r) {
    std::string t;
    for (size_t i = 0; i < keys && i < r.size(); ++i) t += cell_text(r[i]) + "|";
    return t;
  };
  auto by_key = [&](const Row& x, const Row& y) { return key_text(x) < key_text(y); };
  std::sort(got.begin(), got.end(), by_key);
  std::sort(want.begin(), want.end(), by_key);
  auto show = [](const std::vector<Row>& rows) {
    std::string out;
    for (const auto& r : rows) {
      out += " ";
      for (const auto& v : r) out += " " + cell_text(v);
      out += "\n";
    }
    return out;
  };
  // Rows must match in count, in width and in every cell. On failure both sides are printed in
  // sorted order.
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) {
    same = got[i].size() == want[i].size();
    for (size_t c = 0; same && c < got[i].size(); ++c) same = same_cell(got[i][c], want[i][c]);
  }
  if (same) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got:\n" << show(got) << "row by row:\n" << show(want);
}

TEST(SummedHopTest, SumsAlongTheHopAgreeWithTheRows) {
  // Row by row along the hop (grouped by node first where that pays).
  query::PlanOptions without;
  without.summed_hops = false;
  query::PlanOptions kept_off;
  kept_off.keep_operators = false;
  kept_off.reuse_prepared = false;
  for (int seed = 1; seed <= 40; ++seed) {
    // Each seed gives a fixed generator, so the seed in the trace reproduces a failing graph and
    // query.
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 7919);
    // Seeds divisible by 4 build stores without incoming edge lists.
    const bool incoming = seed % 4 != 0;
    Graph g = random_graph(rng, incoming);
    auto tm = std::make_shared<engine::TransactionManager>();
    // The three sessions share one store and one transaction manager. session runs every variant
    // in turn, so whatever it keeps carries over between them. plain_session and rows_session each
    // only ever run under one set of options.
    engine::Session session(g.store, tm), plain_session(g.store, tm), rows_session(g.store, tm);
    for (int i = 0; i < 25; ++i) {
      const Query q = random_query(rng, g);
      SCOPED_TRACE("graph " + std::to_string(seed) + " (mix " + std::to_string(static_cast<int>(g.mix)) + ")\n  " +
                   q.text + (q.params ? "  k = " + cell_text(q.params->begin()->second) : std::string()));
      // These are the two references: the plan with every option off, and the plan with only
      // summed hops off.
      const Outcome plain = run(plain_session, q, query::PlanOptions::none());
      const Outcome rows = run(rows_session, q, without);
      // "default again" repeats the default options after the "not kept" run, so the same text is
      // called a second time under them.
      const std::pair<const char*, query::PlanOptions> variants[] = {
          {"default", {}}, {"not kept", kept_off}, {"default again", {}}};
      for (const auto& [variant, options] : variants) {
        SCOPED_TRACE(variant);
        const Outcome got = run(session, q, options);
        // got must agree with each reference: the same error text, and when the reference
        // succeeded, the same rows as same_rows judges them.
        for (const Outcome* want : {&plain, &rows}) {
          // When the error texts differ, the message lists the reference's rows, if it had any.
          ASSERT_EQ(got.error, want->error) << (want->rows ? [&] {
            std::string t;
            for (const auto& r : *want->rows) {
              for (const auto& v : r) t += cell_text(v) + " ";
              t += "\n";
            }
            return t;
          }() : std::string());
          if (want->rows) {
            ASSERT_TRUE(same_rows(*got.rows, *want->rows, q.keys));
          }
        }
      }
    }
  }
}

// A kept tree called with another factor, after the values changed and in a
// transaction that changes them: each call sums what it sees.
TEST(SummedHopTest, KeptTreesSumWhatEachCallSees) {
  // Uses an empty store built by hand, so every expected sum below can be traced from the values
  // set here.
  auto store = core::LpgStore::with_config({});
  engine::Session session(store, std::make_shared<engine::TransactionManager>());
  const common::EpochId epoch(0);
  // Creates a node with one label at epoch 0 under the system transaction and sets one property on
  // it.
  auto node = [&](const char* label, const char* key, Value v) {
    const std::vector<std::string> labels = {label};
    const common::NodeId id(store->create_node_versioned(std::span<const std::string>(labels), epoch,
                                                         common::kSystemTx).value);
    store->set_node_property(id, key, std::move(v));
    return id;
  };
  const common::NodeId p1 = node("P", "name", Value::string("p1")), p2 = node("P", "name", Value::string("p2"));
  const common::NodeId u1 = node("U", "n", Value::int64(1)), u2 = node("U", "n", Value::int64(2));
  std::vector<common::EdgeId> edges;
  // The edges are u1→p1 (q 10), u2→p1 (q 20) and u1→p2 (q 10). p1 has two edges totalling 30 and
  // p2 has one of 10. edges keeps them in this order for the updates below.
  for (auto [u, p, q] : {std::tuple{u1, p1, 10}, std::tuple{u2, p1, 20}, std::tuple{u1, p2, 10}}) {
    edges.emplace_back(store->create_edge_versioned(u, p, "B", epoch, common::kSystemTx).value);
    store->set_edge_property(edges.back(), "q", Value::int64(q));
  }
  // One text is run with different $k, so a kept tree is called again with new parameters.
  const char* text = "MATCH (u:U)-[e:B]->(p:P) WITH p, e, $k * e.q AS v RETURN p.name, sum(v), count(e)";
  // Sorts the rows by the name cell and joins each as "name sum count; ", so each call compares as
  // one string.
  auto sums = [&](const Value& k) {
    auto r = session.execute_with_params(text, engine::QueryParams{{"k", k}});
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    std::vector<Row> rows = r.ok() ? r->rows : std::vector<Row>{};
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return cell_text(a[0]) < cell_text(b[0]); });
    std::string out;
    for (const auto& row : rows) out += cell_text(row[0]) + " " + cell_text(row[1]) + " " + cell_text(row[2]) + "; ";
    return out;
  };
  // With k = 2, p1 sums 2*10 + 2*20 = 60 over two edges and p2 sums 2*10 = 20.
  EXPECT_EQ(sums(Value::int64(2)), "s:p1 i:60 i:2; s:p2 i:20 i:1; ");
  EXPECT_EQ(sums(Value::int64(-1)), "s:p1 i:-30 i:2; s:p2 i:-10 i:1; ");
  // A float factor makes float sums: 0.5*30 = 15, printed as f:15.
  EXPECT_EQ(sums(Value::float64(0.5)), "s:p1 f:15 i:2; s:p2 f:5 i:1; ");
  // Nothing to add gives the sum of no values.
  EXPECT_EQ(sums(Value::null()), "s:p1 i:0 i:2; s:p2 i:0 i:1; ");
  // The q of u2→p1 becomes text. With k = 1, p1 then sums only the 10 from u1→p1, yet still counts
  // 2 edges.
  store->set_edge_property(edges[1], "q", Value::string("text"));
  EXPECT_EQ(sums(Value::int64(1)), "s:p1 i:10 i:2; s:p2 i:10 i:1; ");
  // A product that overflows ends the statement, as it does row by row; so
  // does a total that does not fit.
  store->set_edge_property(edges[0], "q", Value::int64(int64_t{1} << 62));
  store->set_edge_property(edges[2], "q", Value::int64(int64_t{1} << 62));
  // With k = 1 each group has one numeric term, 2^62, which fits.
  EXPECT_EQ(sums(Value::int64(1)), "s:p1 i:4611686018427387904 i:2; s:p2 i:4611686018427387904 i:1; ");
  // With k = 2 the product is 2 * 2^62 = 2^63, one past the largest int64, so the statement fails
  // in the multiplication and returns no rows.
  auto product = session.execute_with_params(text, engine::QueryParams{{"k", Value::int64(2)}});
  ASSERT_FALSE(product.ok());
  EXPECT_EQ(product.error().to_string(), "Query error: execution error: Integer overflow in *");
  // Neither total is grouped, so both add 2^62 + 2^62 = 2^63 across the two groups' edges. That
  // does not fit, and the error names SUM.
  for (const char* total : {"MATCH (u:U)-[e:B]->(p:P) RETURN sum(e.q)",
                            "MATCH (u:U)-[e:B]->(p:P) WITH $k * e.q AS v RETURN sum(v)"}) {
    auto r = session.execute_with_params(total, engine::QueryParams{{"k", Value::int64(1)}});
    ASSERT_FALSE(r.ok()) << total;
    EXPECT_NE(r.error().to_string().find("Integer overflow in SUM"), std::string::npos) << r.error().to_string();
  }
}

}  // namespace
}  // namespace velmora::pipeline_test
