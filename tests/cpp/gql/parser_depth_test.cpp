#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gql_test_util.h"

namespace velmora::gql {
namespace {

using testing::query_of;

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Height of an expression tree, counting EXISTS subqueries through their
// property values and conditions.
size_t height(const Expression& e);

size_t height(const QueryStatement& q) {
  size_t h = 0;
  auto node = [&](const NodePattern& n) {
    for (const auto& [key, value] : n.properties) h = std::max(h, height(value));
  };
  for (const auto& clause : q.match_clauses) {
    for (const auto& p : clause.patterns) {
      if (const auto* n = std::get_if<NodePattern>(&p.data)) {
        node(*n);
      } else {
        const auto& path = std::get<PathPattern>(p.data);
        node(path.start);
        for (const auto& edge : path.edges) node(edge.target);
      }
    }
  }
  if (q.where_clause) h = std::max(h, height(q.where_clause->expression));
  return h;
}

size_t height(const Expression& e) {
  size_t below = 0;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Expression::Binary>) {
          below = std::max(height(*v.left), height(*v.right));
        } else if constexpr (std::is_same_v<T, Expression::Unary>) {
          below = height(*v.operand);
        } else if constexpr (std::is_same_v<T, Expression::FunctionCall>) {
          for (const auto& a : v.args) below = std::max(below, height(a));
        } else if constexpr (std::is_same_v<T, Expression::List>) {
          for (const auto& a : v.items) below = std::max(below, height(a));
        } else if constexpr (std::is_same_v<T, Expression::Exists>) {
          below = height(*v.query);
        }
      },
      e.data);
  return below + 1;
}

const std::string kPrefix = "MATCH (n) RETURN ";

struct DeepCase {
  const char* name;
  std::string opening;  // repeated
  std::string inner;
  std::string closing;  // repeated
};

const DeepCase kNestings[] = {
    {"parentheses", "(", "1", ")"},
    {"NOT", "NOT ", "x", ""},
    {"minus", "- ", "1", ""},
    {"lists", "[", "1", "]"},
    {"calls", "f(", "1", ")"},
    {"mixed", "-[NOT (f(", "1", "))]"},
    {"EXISTS", "EXISTS { MATCH (m {a: ", "1", "}) }"},
    {"EXISTS in WHERE", "EXISTS { MATCH (m) WHERE ", "true", " }"},
};

// Nesting the parser accepts builds a tree within the bound; much deeper
// nesting stops with a positioned syntax error at the token where the bound
// is passed, and nothing overflows the stack, neither in parsing nor when the
// partial tree is dropped.
TEST(ParserDepth, NestingIsBounded) {
  for (const auto& c : kNestings) {
    SCOPED_TRACE(c.name);
    const std::string ok = kPrefix + repeat(c.opening, 40) + c.inner + repeat(c.closing, 40);
    auto parsed = Parser(ok).parse();
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    EXPECT_LE(height(query_of(*parsed).return_clause.items[0].expression), kMaxNestingDepth);

    const size_t n = 100'000;
    const std::string deep = kPrefix + repeat(c.opening, n) + c.inner + repeat(c.closing, n);
    common::QueryError e = testing::parse_error(deep);
    EXPECT_EQ(e.message, "Query is nested too deeply");
    ASSERT_TRUE(e.span.has_value());
    EXPECT_GT(e.span->start, kPrefix.size());
    EXPECT_LE(e.span->start, kPrefix.size() + c.opening.size() * kMaxNestingDepth);
    EXPECT_LE(e.span->end, deep.size());
  }
}

TEST(ParserDepth, TwoHundredParenthesesParse) {
  auto parsed = Parser(kPrefix + repeat("(", 200) + "1" + repeat(")", 200)).parse();
  EXPECT_TRUE(parsed.ok());
  auto prefix_ops = Parser(kPrefix + repeat("NOT ", 200) + "x").parse();
  EXPECT_TRUE(prefix_ops.ok());
}

// The exact token at which the bound is passed.
TEST(ParserDepth, ErrorSitsAtTheTokenPastTheBound) {
  const std::string parens = kPrefix + repeat("(", 1000) + "1" + repeat(")", 1000);
  common::QueryError e = testing::parse_error(parens);
  EXPECT_EQ(e.span->start, kPrefix.size() + kMaxNestingDepth);
  EXPECT_EQ(e.span->column, kPrefix.size() + kMaxNestingDepth + 1);

  // In `1 + 1 + ...` every operator adds a level above all before it.
  const std::string chain = kPrefix + "1" + repeat(" + 1", 1000);
  common::QueryError c = testing::parse_error(chain);
  EXPECT_EQ(c.message, "Query is nested too deeply");
  EXPECT_EQ(c.span->start, kPrefix.size() + 2 + 4 * (kMaxNestingDepth - 1));
  EXPECT_EQ(chain.substr(c.span->start, 1), "+");
}

// Long chains of an arithmetic operator build trees as deep as they are long.
TEST(ParserDepth, LongChainsAreBounded) {
  const std::pair<const char*, const char*> chains[] = {{"1", " + 1"}, {"2", " * 2"}, {"1", " - 1"}};
  for (auto [first, next] : chains) {
    SCOPED_TRACE(next);
    const std::string ok = kPrefix + first + repeat(next, 200);
    auto parsed = Parser(ok).parse();
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    EXPECT_EQ(height(query_of(*parsed).return_clause.items[0].expression), 201u);

    const std::string deep = kPrefix + first + repeat(next, 100'000);
    EXPECT_EQ(testing::parse_error(deep).message, "Query is nested too deeply");
    const std::string in_where = "MATCH (n) WHERE " + std::string(first) + repeat(next, 100'000) + " RETURN n";
    EXPECT_EQ(testing::parse_error(in_where).message, "Query is nested too deeply");
  }
}

// A chain of OR or of AND nests nothing however long it is: it becomes a
// balanced tree of its operands, which keep their order, and short chains
// lean left as written. Real nesting inside it still counts.
TEST(ParserDepth, ChainsOfOrAndAndAreFlat) {
  for (const char* op : {" OR ", " AND "}) {
    SCOPED_TRACE(op);
    const size_t n = 100'000;
    std::string text = "MATCH (n) WHERE n.id = 0";
    for (size_t i = 1; i < n; ++i) text += op + ("n.id = " + std::to_string(i));
    auto parsed = Parser(text + " RETURN n").parse();
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    const Expression& where = query_of(*parsed).where_clause->expression;
    EXPECT_LE(height(where), 20u);
    // The operands, left to right, are the terms as written.
    std::vector<const Expression*> stack{&where};
    int64_t expected = 0;
    while (!stack.empty()) {
      const Expression* e = stack.back();
      stack.pop_back();
      const auto& b = std::get<Expression::Binary>(e->data);
      if (b.op != AstBinaryOp::Eq) {
        EXPECT_EQ(b.op, std::string_view(op) == " OR " ? AstBinaryOp::Or : AstBinaryOp::And);
        stack.push_back(b.right.get());
        stack.push_back(b.left.get());
        continue;
      }
      EXPECT_EQ(std::get<AstLiteral>(b.right->data).value().as_int64(), expected++);
    }
    EXPECT_EQ(expected, static_cast<int64_t>(n));

    const std::string nested = kPrefix + repeat("NOT ", 250) + "x" + repeat(op + std::string("x"), 100);
    EXPECT_EQ(testing::parse_error(nested).message, "Query is nested too deeply");
  }
  // Three operands: (a OR b) OR c.
  auto parsed = Parser(kPrefix + "a OR b OR c").parse();
  ASSERT_TRUE(parsed.ok());
  const auto& top = std::get<Expression::Binary>(query_of(*parsed).return_clause.items[0].expression.data);
  EXPECT_EQ(std::get<Expression::Variable>(top.right->data).name, "c");
  const auto& inner = std::get<Expression::Binary>(top.left->data);
  EXPECT_EQ(std::get<Expression::Variable>(inner.left->data).name, "a");
  EXPECT_EQ(std::get<Expression::Variable>(inner.right->data).name, "b");
}

// Nesting and chains together: whatever is accepted stays within the bound.
TEST(ParserDepth, NestedChainsStayWithinTheBound) {
  for (size_t nest : {0, 50, 150, 250}) {
    for (size_t inner : {0, 50, 150, 250}) {
      for (size_t outer : {0, 50, 150, 250}) {
        const std::string text = kPrefix + repeat("(", nest) + "1" + repeat(" + 1", inner) +
                                 repeat(")", nest) + repeat(" * 2", outer);
        auto parsed = Parser(text).parse();
        if (parsed.ok()) {
          EXPECT_LE(height(query_of(*parsed).return_clause.items[0].expression), kMaxNestingDepth);
        } else {
          EXPECT_EQ(parsed.error().query_error().message, "Query is nested too deeply");
        }
      }
    }
  }
  // An EXISTS body counts towards the height of the expression around it.
  const std::string exists =
      kPrefix + "EXISTS { MATCH (m {a: 1" + repeat(" + 1", 200) + "}) }" + repeat(" + x", 100);
  EXPECT_EQ(testing::parse_error(exists).message, "Query is nested too deeply");
}

// Queries may be parsed on worker threads with less stack than the main
// thread: the deepest nesting accepted must fit well within a few MiB, also in
// unoptimised, sanitised builds.
TEST(ParserDepth, DeepestNestingFitsASmallThreadStack) {
  struct Job {
    std::string text;
    bool stopped = false;
  };
  std::vector<Job> jobs;
  for (const auto& c : kNestings) {
    jobs.push_back({kPrefix + repeat(c.opening, 1000) + c.inner + repeat(c.closing, 1000)});
  }
  for (Job& job : jobs) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{4} << 20), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
      auto* j = static_cast<Job*>(arg);
      auto result = Parser(j->text).parse();
      j->stopped = !result.ok() && result.error().query_error().message == "Query is nested too deeply";
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.stopped) << job.text.substr(0, 60);
  }
}

// Wide input is no deeper than its longest chain: long lists, paths and item
// lists parse.
TEST(ParserDepth, WideInputParses) {
  EXPECT_TRUE(Parser(kPrefix + "[" + repeat("1, ", 100'000) + "1]").parse().ok());
  EXPECT_TRUE(Parser("MATCH (a)" + repeat("-[:T]->(b)", 50'000) + " RETURN a").parse().ok());
  EXPECT_TRUE(Parser("INSERT (a)" + repeat(", (b {x: 1})", 50'000)).parse().ok());
}

}  // namespace
}  // namespace velmora::gql
