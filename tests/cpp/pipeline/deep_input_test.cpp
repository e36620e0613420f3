// The deepest inputs the parser and translator accept go through every pass
// (binding, push-down, substitution, planning, execution) without running out
// of stack; one level more is refused with an error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture.h"
#include "velmora/query/translator.h"

namespace velmora::pipeline_test {
namespace {

struct Shape {
  const char* what;
  std::function<std::string(int)> text;  // the query at nesting `depth`
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The deepest nesting at which `text` still translates (found by bisection).
int deepest(const std::function<std::string(int)>& text) {
  int lo = 1, hi = 4096;
  EXPECT_TRUE(query::translate(text(lo)).ok()) << text(lo);
  while (lo + 1 < hi) {
    int mid = (lo + hi) / 2;
    (query::translate(text(mid)).ok() ? lo : hi) = mid;
  }
  return lo;
}

TEST(DeepInputTest, DeepestAcceptedInputsRunThroughEveryPass) {
  const std::vector<Shape> shapes = {
      {"parentheses", [](int d) { return "MATCH (n) WHERE " + repeat("(", d) + "n.age > $a" + repeat(")", d) +
                                         " RETURN n.name"; }},
      {"negations", [](int d) { return "MATCH (n) WHERE " + repeat("NOT ", d) + "n.age > $a RETURN n.name"; }},
      {"a chain of additions",
       [](int d) { return "MATCH (n) WHERE n.age > $a" + repeat(" + 1", d) + " RETURN n.name"; }},
      {"nested lists",
       [](int d) { return "MATCH (n) WHERE n.age > $a RETURN n.name ORDER BY " + repeat("[", d) + "n.age" +
                          repeat("]", d); }},
      {"nested EXISTS",
       [](int d) {
         std::string inner = "n.age > $a";
         for (int i = 0; i < d; ++i) inner = "EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE " + inner + " }";
         return "MATCH (n) WHERE " + inner + " RETURN n.name";
       }},
      {"a long path",
       [](int d) {
         std::string path = "(n)";
         for (int i = 0; i < d; ++i) path += "-[:KNOWS]->()";
         return "MATCH " + path + " WHERE n.age > $a RETURN n.name";
       }},
      {"many MATCH clauses",
       [](int d) { return repeat("MATCH (n:Admin) ", d) + "WHERE n.age > $a RETURN n.name"; }},
  };
  Pipeline p;
  load_people(*p.store);
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const int depth = deepest(shape.text);
    EXPECT_GT(depth, 8);
    engine::QueryParams params{{"a", common::Value::int64(0)}};
    auto at_limit = p.session.execute_with_params(shape.text(depth), params);
    // Some shapes hit a planning limit of their own; none may crash.
    if (!at_limit.ok()) {
      EXPECT_EQ(at_limit.error().kind(), common::Error::Kind::Internal);
    }
    auto beyond = p.session.execute_with_params(shape.text(depth + 1), params);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().kind(), common::Error::Kind::Query) << beyond.error().to_string();
  }
}

// A chain of OR or AND nests nothing: ten thousand terms go through every
// pass, evaluation included, with the values a short chain gives.
TEST(DeepInputTest, LongChainsOfOrAndAndRunThroughEveryPass) {
  Pipeline p;
  load_people(*p.store);
  auto names = [&](const std::string& condition) {
    auto result = p.session.execute("MATCH (n:Person) WHERE " + condition + " RETURN n.name ORDER BY n.name");
    EXPECT_TRUE(result.ok()) << result.error().to_string().substr(0, 200);
    return result.ok() ? row_texts(*result) : std::vector<std::string>{};
  };
  std::string any, all;
  for (int i = 0; i < 10'000; ++i) {
    any += (i ? " OR n.age = " : "n.age = ") + std::to_string(i * 10 + 30);
    all += (i ? " AND n.age <> " : "n.age <> ") + std::to_string(i * 10 + 40);
  }
  EXPECT_EQ(names(any), (std::vector<std::string>{"String(\"Alice\")", "String(\"Bob\")"}));
  EXPECT_EQ(names(all),
            (std::vector<std::string>{"String(\"Alice\")", "String(\"Carol\")", "String(\"Dave\")"}));
  // A term without a value (only Alice has an email) leaves the chain
  // without one wherever it stands.
  EXPECT_EQ(names("n.email = n.email OR " + any), std::vector<std::string>{"String(\"Alice\")"});
  EXPECT_EQ(names(any + " OR n.email = n.email"), std::vector<std::string>{"String(\"Alice\")"});
  EXPECT_EQ(names(all + " AND n.email = n.email"), std::vector<std::string>{"String(\"Alice\")"});
}

}  // namespace
}  // namespace velmora::pipeline_test
