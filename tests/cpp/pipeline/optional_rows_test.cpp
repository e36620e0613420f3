// OPTIONAL MATCH continuing earlier rows, against SQLite: random small graphs,
// random optional chains of one to three hops that meet the earlier rows' node
// at either end or inside, with and without WITH before them, with conditions
// of their own or reading the earlier rows, and a second optional match that
// continues the first. The rows must not depend on whether the optional side
// is matched from the rows that reach it or on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "random_graph.h"
#include "sqlite_mirror.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::pipeline_test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

int draw(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(std::mt19937_64& rng, double p) { return std::bernoulli_distribution(p)(rng); }
template <class T>
const T& one_of(std::mt19937_64& rng, const std::vector<T>& v) {
  return v[static_cast<size_t>(draw(rng, 0, static_cast<int>(v.size()) - 1))];
}

struct Case {
  std::string gql;
  std::string sql;
};

// One hop of the optional chain, written from node i-1 to node i.
struct Hop {
  int direction = 0;  // 0 ->, 1 <-, 2 undirected
  std::string type;   // empty: any type
};

// The SQL table of hop i as written, its ends and its type test.
std::string hop_table(const Hop& h, int i, std::string& from, std::string& to, std::vector<std::string>& tests) {
  const std::string e = "e" + std::to_string(i);
  if (h.direction == 2) {
    from = e + ".s";
    to = e + ".d";
    if (!h.type.empty()) tests.push_back(e + ".type = '" + h.type + "'");
    return "UND " + e;
  }
  from = e + (h.direction == 0 ? ".src" : ".dst");
  to = e + (h.direction == 0 ? ".dst" : ".src");
  return (h.type.empty() ? std::string("edges") : h.type) + " " + e;
}

std::string all_of_them(const std::vector<std::string>& tests) {
  std::string out;
  for (const auto& t : tests) out += (out.empty() ? "" : " AND ") + t;
  return out;
}

Case make_case(std::mt19937_64& rng, const RandomGraph& g) {
  // The rows before: nodes of a label (or any) with a condition on x, through
  // WITH (a WHERE stands only after the MATCH clauses before the first WITH),
  // or written in the pattern, then also with a hop to a node w of their own.
  const bool labelled = chance(rng, 0.4);
  const std::string label = labelled ? one_of(rng, g.labels) : "";
  const int form = draw(rng, 0, 2);  // 0 WHERE and WITH, 1 a property map, 2 a map and a hop to w
  const bool equality = form != 0 || chance(rng, 0.6);
  const std::string k = std::to_string(draw(rng, 0, 9));
  const std::string w_type = one_of(rng, g.edge_types);

  // The optional chain: nodes n0..nH, a0 at `at`, the others b1, b2, ...
  const int hops = draw(rng, 1, 3);
  const int at = chance(rng, 0.6) ? 0 : draw(rng, 0, hops);
  std::vector<std::string> names;
  for (int i = 0, b = 1; i <= hops; ++i) names.push_back(i == at ? "a0" : "b" + std::to_string(b++));
  std::vector<Hop> chain;
  for (int i = 0; i < hops; ++i) {
    Hop h;
    h.direction = draw(rng, 0, 2);
    if (chance(rng, 0.6)) h.type = one_of(rng, g.edge_types);
    chain.push_back(h);
  }
  const int far = at == hops ? 0 : hops;
  const std::string last = names[static_cast<size_t>(far)];
  // Its condition (only without WITH): none, on its own node, or reading the
  // rows' a0 (which it binds too) or w (which it does not).
  const int condition = form == 0 ? 0 : draw(rng, 0, form == 2 ? 3 : 2);
  const std::string bound = draw(rng, 0, 1) ? "2" : "5";
  // A second optional match continuing the first from its last node (where
  // no WHERE follows the first).
  const bool second = condition == 0 && chance(rng, 0.3);
  const std::string second_type = one_of(rng, g.edge_types);
  const bool counted = chance(rng, 0.6);
  const std::string keys = form == 2 ? "a0, w" : "a0";

  Case c;
  c.gql = "MATCH (a0" + (labelled ? ":" + label : std::string());
  if (form == 0) {
    c.gql += ") WHERE a0.x " + std::string(equality ? "= " : "< ") + k + " WITH a0";
  } else {
    c.gql += " {x: " + k + "})";
    if (form == 2) c.gql += "-[:" + w_type + "]->(w)";
  }
  c.gql += " OPTIONAL MATCH (" + names[0] + ")";
  for (int i = 0; i < hops; ++i) {
    const Hop& h = chain[static_cast<size_t>(i)];
    const std::string edge = "[" + (h.type.empty() ? "" : ":" + h.type) + "]";
    const std::string next = "(" + names[static_cast<size_t>(i + 1)] + ")";
    if (h.direction == 0) c.gql += "-" + edge + "->" + next;
    else if (h.direction == 1) c.gql += "<-" + edge + "-" + next;
    else c.gql += "-" + edge + "-" + next;
  }
  if (second) c.gql += " OPTIONAL MATCH (" + last + ")-[:" + second_type + "]->(z)";
  const std::string far_x = "p.x" + std::to_string(far);
  std::string sql_condition;
  switch (condition) {
    case 1:
      c.gql += " WHERE " + last + ".x > " + bound;
      sql_condition = " AND " + far_x + " > " + bound;
      break;
    case 2:
      c.gql += " WHERE " + last + ".x > a0.x";
      sql_condition = " AND " + far_x + " > l.x";
      break;
    case 3:
      c.gql += " WHERE " + last + ".x <= w.x";
      sql_condition = " AND " + far_x + " <= l.wx";
      break;
    default: break;
  }
  if (counted) {
    c.gql += " RETURN " + keys + ", count(" + last + ") AS c" + (second ? ", count(z) AS cz" : "");
  } else {
    c.gql += " RETURN " + keys + ", " + last + (second ? ", z" : "");
  }

  // SQL: the rows before, left-joined to the chain's paths (p0..pH, x0..xH).
  std::string left = "SELECT n.id AS a0, n.x AS x";
  left += form == 2 ? ", w.id AS w, w.x AS wx FROM nodes n" : " FROM nodes n";
  if (labelled) left += " JOIN " + label + " lab ON lab.id = n.id";
  if (form == 2) left += " JOIN " + w_type + " we ON we.src = n.id JOIN nodes w ON w.id = we.dst";
  left += " WHERE n.x " + std::string(equality ? "= " : "< ") + k;
  std::string select;
  std::string from;
  std::string where;
  std::string prev_to;
  for (int i = 0; i < hops; ++i) {
    std::string f, t;
    std::vector<std::string> tests;
    const std::string table = hop_table(chain[static_cast<size_t>(i)], i, f, t, tests);
    if (i > 0) tests.insert(tests.begin(), f + " = " + prev_to);
    if (i == 0) {
      from = " FROM " + table;
      where = all_of_them(tests);
      select = "SELECT " + f + " AS p0";
    } else {
      from += " JOIN " + table + " ON " + all_of_them(tests);
    }
    select += ", " + t + " AS p" + std::to_string(i + 1);
    prev_to = t;
  }
  from += where.empty() ? "" : " WHERE " + where;
  std::string path = "SELECT q.*";
  for (int i = 0; i <= hops; ++i) path += ", x" + std::to_string(i) + ".x AS x" + std::to_string(i);
  path += " FROM (" + select + from + ") q";
  for (int i = 0; i <= hops; ++i) {
    path += " JOIN nodes x" + std::to_string(i) + " ON x" + std::to_string(i) + ".id = q.p" + std::to_string(i);
  }
  const std::string last_col = "p.p" + std::to_string(far);
  const std::string sql_keys = form == 2 ? "l.a0, l.w" : "l.a0";
  std::string joined = "(" + left + ") l LEFT JOIN (" + path + ") p ON p.p" + std::to_string(at) + " = l.a0" +
                       sql_condition;
  if (second) joined += " LEFT JOIN " + second_type + " z ON z.src = " + last_col;
  if (counted) {
    c.sql = "SELECT " + sql_keys + ", COUNT(" + last_col + ")" + (second ? ", COUNT(z.dst)" : "") + " FROM " +
            joined + " GROUP BY " + sql_keys;
  } else {
    c.sql = "SELECT " + sql_keys + ", " + last_col + (second ? ", z.dst" : "") + " FROM " + joined;
  }
  return c;
}

std::string show(const Rows& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += "  (";
    for (size_t i = 0; i < r.size(); ++i) out += (i ? ", " : "") + r[i];
    out += ")\n";
  }
  return out;
}

constexpr int kGraphs = 60;
constexpr int kGraphsPerCase = 10;
constexpr int kQueriesPerGraph = 25;

class OptionalRowsTest : public ::testing::TestWithParam<int> {};

TEST_P(OptionalRowsTest, OptionalChainsAgreeWithSqlite) {
  query::PlanOptions alone;
  alone.optional_from_rows = false;
  query::PlanOptions written;
  written.order_patterns = false;
  query::PlanOptions uncounted;
  uncounted.count_from_walk = false;
  const std::pair<const char*, query::PlanOptions> variants[] = {{"default plans", {}},
                                                                 {"optional side on its own", alone},
                                                                 {"written order", written},
                                                                 {"counting rows", uncounted},
                                                                 {"plain plans", query::PlanOptions::none()}};
  const int first_graph = GetParam() * kGraphsPerCase + 1;
  for (int seed = first_graph; seed < first_graph + kGraphsPerCase; ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 4099);
    RandomGraph graph = RandomGraph::generate(rng);
    // A store without incoming lists walks an undirected edge from its
    // source only: there each query is held to its plain plan instead.
    const bool incoming = seed % 4 != 0;
    auto store = graph.new_store(incoming);
    SqliteMirror sql(graph);
    engine::Session session(store, std::make_shared<engine::TransactionManager>());
    for (int q = 0; q < kQueriesPerGraph; ++q) {
      const Case c = make_case(rng, graph);
      auto run = [&](const query::PlanOptions& options) {
        session.plan_options() = options;
        auto result = session.execute(c.gql);
        EXPECT_TRUE(result.ok()) << result.error().to_string();
        Rows got;
        if (!result.ok()) return got;
        for (const auto& row : result->rows) {
          std::vector<std::string> cells;
          for (const auto& v : row) cells.push_back(cell_text(v));
          got.push_back(std::move(cells));
        }
        std::sort(got.begin(), got.end());
        return got;
      };
      Rows want;
      if (incoming) {
        want = sql.query(c.sql);
        std::sort(want.begin(), want.end());
        ASSERT_FALSE(!want.empty() && !want[0].empty() && want[0][0].starts_with("sql error")) << c.sql << "\n"
                                                                                               << want[0][0];
      } else {
        want = run(query::PlanOptions::none());
      }
      for (const auto& [variant, options] : variants) {
        SCOPED_TRACE("graph " + std::to_string(seed) + ", " + variant + "\n  " + c.gql + "\n  " + c.sql);
        const Rows got = run(options);
        ASSERT_EQ(got, want) << "engine:\n" << show(got) << (incoming ? "sqlite:\n" : "plain plan:\n") << show(want);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, OptionalRowsTest, ::testing::Range(0, kGraphs / kGraphsPerCase),
                         [](const ::testing::TestParamInfo<int>& info) {
                           const int first = info.param * kGraphsPerCase + 1;
                           return "graphs_" + std::to_string(first) + "_to_" +
                                  std::to_string(first + kGraphsPerCase - 1);
                         });

}  // namespace
}  // namespace velmora::pipeline_test
