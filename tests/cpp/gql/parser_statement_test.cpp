/*
 * Checks the trees of whole statements. Query statements with MATCH, WITH, WHERE and RETURN,
 * INSERT and DELETE, CREATE NODE and EDGE TYPE, and the restricted body of EXISTS are all covered.
 * All MATCH clauses of a query sit in one flat list, even across WITH. Each WITH records in
 * match_clauses_before how many of them come before it, which ties later MATCHes to their place.
 * Spans are checked on the query and its clauses, and shown absent where none is set.
 */
#include <gtest/gtest.h>

#include "gql_test_util.h"

namespace velmora::gql {
namespace {

using common::SourceSpan;
using testing::parse_ok;
using testing::query_of;
using testing::show;

// With one MATCH before the WITH and one after, match_clauses_before is 1 and the list holds 2
// clauses.
TEST(ParserStatements, MatchesAfterWithJoinTheStatementList) {
  const std::string text = "MATCH (a) WITH a MATCH (a)-[:KNOWS]->(b) RETURN b";
  Statement s = parse_ok(text);
  ASSERT_EQ(s.kind(), Statement::Kind::Query);
  const QueryStatement& q = query_of(s);
  ASSERT_EQ(q.match_clauses.size(), 2u);
  ASSERT_EQ(q.with_clauses.size(), 1u);
  // The second MATCH follows the WITH.
  EXPECT_EQ(q.with_clauses[0].match_clauses_before, 1u);
  EXPECT_EQ(q.match_clauses[1].patterns[0].kind(), Pattern::Kind::Path);
  EXPECT_FALSE(q.where_clause.has_value());
  // Spans run to the end of the token after the construct, always at 1:1.
  EXPECT_EQ(q.span, (SourceSpan{0, text.size(), 1, 1}));
  // The MATCH clause ends at 14, the end of WITH, which starts at offset 10.
  EXPECT_EQ(q.match_clauses[0].span, (SourceSpan{0, 14, 1, 1}));   // ... WITH
  EXPECT_EQ(q.with_clauses[0].span, (SourceSpan{10, 22, 1, 1}));   // WITH ... MATCH
  EXPECT_EQ(q.match_clauses[1].span, (SourceSpan{17, 47, 1, 1}));  // MATCH ... RETURN
  // The RETURN clause is given no span, unlike the clauses before it.
  EXPECT_FALSE(q.return_clause.span.has_value());
  EXPECT_EQ(show(q.return_clause.items[0].expression), "b");
}

TEST(ParserStatements, KeywordsInAnyCaseGiveTheSameTree) {
  // The trees are checked field by field, so keyword case may change nothing. Without OPTIONAL, a
  // MATCH has optional false.
  for (const char* text : {"MATCH (n) RETURN n", "match (n) return n", "Match (n) Return n"}) {
    Statement s = parse_ok(text);
    const QueryStatement& q = query_of(s);
    ASSERT_EQ(q.match_clauses.size(), 1u);
    EXPECT_FALSE(q.match_clauses[0].optional);
    EXPECT_EQ(std::get<NodePattern>(q.match_clauses[0].patterns[0].data).variable, "n");
    ASSERT_EQ(q.return_clause.items.size(), 1u);
    EXPECT_EQ(show(q.return_clause.items[0].expression), "n");
  }
}

// The WHERE after the first two MATCH clauses goes on the query itself. The WHERE after WITH
// DISTINCT goes on that WITH. The two WITHs have 2 and 3 MATCH clauses before them, since the
// third MATCH lies between them.
TEST(ParserStatements, FullQuery) {
  Statement s = parse_ok(
      "MATCH (a), (b) OPTIONAL MATCH (a)->(c) WHERE a.x > 1 "
      "WITH DISTINCT a AS x, c WHERE x.y = 2 MATCH (x)--(d) "
      "WITH d "
      "RETURN DISTINCT d.name AS name, d ORDER BY d.age DESC, d.name ASC, d SKIP 1 LIMIT $lim");
  const QueryStatement& q = query_of(s);
  ASSERT_EQ(q.match_clauses.size(), 3u);
  EXPECT_EQ(q.match_clauses[0].patterns.size(), 2u);
  EXPECT_FALSE(q.match_clauses[0].optional);
  EXPECT_TRUE(q.match_clauses[1].optional);
  ASSERT_TRUE(q.where_clause.has_value());
  EXPECT_EQ(show(q.where_clause->expression), "Gt(a.x, 1)");
  EXPECT_FALSE(q.where_clause->span.has_value());

  ASSERT_EQ(q.with_clauses.size(), 2u);
  const WithClause& w = q.with_clauses[0];
  EXPECT_TRUE(w.distinct);
  ASSERT_EQ(w.items.size(), 2u);
  EXPECT_EQ(w.items[0].alias, "x");
  EXPECT_FALSE(w.items[1].alias.has_value());
  ASSERT_TRUE(w.where_clause.has_value());
  EXPECT_EQ(show(w.where_clause->expression), "Eq(x.y, 2)");
  EXPECT_FALSE(q.with_clauses[1].distinct);
  EXPECT_FALSE(q.with_clauses[1].where_clause.has_value());
  EXPECT_EQ(q.with_clauses[0].match_clauses_before, 2u);
  EXPECT_EQ(q.with_clauses[1].match_clauses_before, 3u);

  const ReturnClause& r = q.return_clause;
  EXPECT_TRUE(r.distinct);
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(show(r.items[0].expression), "d.name");
  EXPECT_EQ(r.items[0].alias, "name");
  // ORDER BY items with ASC and with no direction both read descending false.
  ASSERT_TRUE(r.order_by.has_value());
  ASSERT_EQ(r.order_by->items.size(), 3u);
  EXPECT_TRUE(r.order_by->items[0].descending);
  EXPECT_FALSE(r.order_by->items[1].descending);
  EXPECT_FALSE(r.order_by->items[2].descending);
  EXPECT_EQ(show(r.order_by->items[1].expression), "d.name");
  // SKIP and LIMIT hold expressions, so a parameter such as $lim is kept as one.
  ASSERT_TRUE(r.skip.has_value());
  EXPECT_EQ(show(*r.skip), "1");
  ASSERT_TRUE(r.limit.has_value());
  EXPECT_EQ(show(*r.limit), "$lim");
}

// SKIP may stand without LIMIT. The error table shows that SKIP after LIMIT fails, so this order
// is required.
TEST(ParserStatements, ReturnClauseMinimal) {
  Statement s = parse_ok("MATCH (n) RETURN n SKIP 2");
  const ReturnClause& r = query_of(s).return_clause;
  EXPECT_FALSE(r.distinct);
  EXPECT_FALSE(r.order_by.has_value());
  EXPECT_TRUE(r.skip.has_value());
  EXPECT_FALSE(r.limit.has_value());
}

TEST(ParserStatements, Insert) {
  // INSERT takes comma-separated patterns, and each one is a node or a path.
  Statement s = parse_ok("INSERT (a:Person {name: 'x'}), (b)");
  ASSERT_EQ(s.kind(), Statement::Kind::DataModification);
  const auto& dm = std::get<DataModificationStatement>(s.data);
  ASSERT_EQ(dm.kind(), DataModificationStatement::Kind::Insert);
  const auto& insert = std::get<InsertStatement>(dm.data);
  ASSERT_EQ(insert.patterns.size(), 2u);
  const auto& a = std::get<NodePattern>(insert.patterns[0].data);
  EXPECT_EQ(a.variable, "a");
  EXPECT_EQ(a.labels, std::vector<std::string>{"Person"});
  ASSERT_EQ(a.properties.size(), 1u);
  EXPECT_EQ(a.properties[0].first, "name");
  EXPECT_EQ(show(a.properties[0].second), "'x'");
  EXPECT_EQ(std::get<NodePattern>(insert.patterns[1].data).variable, "b");

  Statement path = parse_ok("INSERT (a)-[:T]->(b)");
  const auto& p = std::get<InsertStatement>(std::get<DataModificationStatement>(path.data).data);
  EXPECT_EQ(p.patterns[0].kind(), Pattern::Kind::Path);
}

TEST(ParserStatements, Delete) {
  // DELETE lists bare variables, and detach stays false here. DETACH DELETE fails in the error
  // table.
  Statement s = parse_ok("DELETE a, b");
  const auto& dm = std::get<DataModificationStatement>(s.data);
  ASSERT_EQ(dm.kind(), DataModificationStatement::Kind::Delete);
  const auto& del = std::get<DeleteStatement>(dm.data);
  EXPECT_EQ(del.variables, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(del.detach);
}

TEST(ParserStatements, CreateTypes) {
  // Property type names are kept as text without checking, so Whatever is accepted. NOT NULL gives
  // nullable false, and its absence gives true.
  Statement s = parse_ok("CREATE NODE TYPE Person (name STRING NOT NULL, age INT, x Whatever)");
  const auto& schema = std::get<SchemaStatement>(s.data);
  ASSERT_EQ(schema.kind(), SchemaStatement::Kind::CreateNodeType);
  const auto& node = std::get<CreateNodeTypeStatement>(schema.data);
  EXPECT_EQ(node.name, "Person");
  ASSERT_EQ(node.properties.size(), 3u);
  EXPECT_EQ(node.properties[0].name, "name");
  EXPECT_EQ(node.properties[0].type_name, "STRING");
  EXPECT_FALSE(node.properties[0].nullable);
  EXPECT_EQ(node.properties[1].type_name, "INT");
  EXPECT_TRUE(node.properties[1].nullable);
  EXPECT_EQ(node.properties[2].type_name, "Whatever");

  // Empty parentheses give an empty property list; an edge type without parentheses does too.
  Statement empty = parse_ok("create node type Person ()");
  EXPECT_TRUE(std::get<CreateNodeTypeStatement>(std::get<SchemaStatement>(empty.data).data).properties.empty());

  Statement edge = parse_ok("CREATE EDGE TYPE Knows");
  const auto& e = std::get<SchemaStatement>(edge.data);
  ASSERT_EQ(e.kind(), SchemaStatement::Kind::CreateEdgeType);
  EXPECT_EQ(std::get<CreateEdgeTypeStatement>(e.data).name, "Knows");
  EXPECT_TRUE(std::get<CreateEdgeTypeStatement>(e.data).properties.empty());
}

TEST(ParserStatements, ExistsHoldsOnlyMatchAndWhere) {
  // An EXISTS body holds only MATCH, OPTIONAL MATCH and WHERE. Its RETURN clause stays empty with
  // no DISTINCT, ORDER BY, SKIP or LIMIT. A RETURN or WITH inside the braces fails with "Expected
  // RBrace" in the error table.
  Statement s = parse_ok(
      "MATCH (n) WHERE EXISTS { MATCH (n)-[:KNOWS]->(m) OPTIONAL MATCH (m)--(k) WHERE m.age > 30 } "
      "RETURN n");
  const Expression& e = query_of(s).where_clause->expression;
  ASSERT_EQ(e.kind(), Expression::Kind::Exists);
  const QueryStatement& sub = *std::get<Expression::Exists>(e.data).query;
  ASSERT_EQ(sub.match_clauses.size(), 2u);
  EXPECT_TRUE(sub.match_clauses[1].optional);
  ASSERT_TRUE(sub.where_clause.has_value());
  EXPECT_EQ(show(sub.where_clause->expression), "Gt(m.age, 30)");
  EXPECT_TRUE(sub.with_clauses.empty());
  EXPECT_TRUE(sub.return_clause.items.empty());
  EXPECT_FALSE(sub.return_clause.distinct);
  EXPECT_FALSE(sub.return_clause.order_by || sub.return_clause.skip || sub.return_clause.limit);
  EXPECT_FALSE(sub.span.has_value());
}

}  // namespace
}  // namespace velmora::gql
