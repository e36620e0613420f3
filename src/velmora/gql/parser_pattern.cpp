// Graph patterns: nodes and the edge steps between them.
#include <string>
#include <utility>

#include "velmora/gql/parser.h"

namespace velmora::gql {

namespace {

// True for each token that can open an edge step. parse_pattern uses it twice: once to choose
// between a lone node and a path, and again as the loop condition that reads step after step.
bool starts_step(TokenKind kind) noexcept {
  return kind == TokenKind::Minus || kind == TokenKind::Arrow || kind == TokenKind::LeftArrow ||
         kind == TokenKind::DoubleDash;
}

}  // namespace

// Reads an optional plain-name variable and then any number of `:name` entries, where keywords are
// also accepted after a colon. It returns true when nothing is read, as for `()`. It fails with
// `missing` only when a colon has no name after it.
bool Parser::parse_variable_and_names(std::optional<std::string>& variable,
                                      std::vector<std::string>& names, std::string_view missing) {
  if (at_name()) variable.emplace(take_name());
  while (accept(TokenKind::Colon)) {
    if (!at_name_or_keyword()) return fail(missing);
    names.push_back(take_name());
  }
  return true;
}

bool Parser::parse_node_pattern(NodePattern& out) {
  if (!expect(TokenKind::LParen)) return false;
  if (!parse_variable_and_names(out.variable, out.labels, "Expected label name")) return false;
  if (accept(TokenKind::LBrace)) {
    if (!at(TokenKind::RBrace)) {
      do {
        if (!at_name_or_keyword()) return fail("Expected property name");
        // The pair is appended first and its expression is then parsed in place, so the value is
        // never moved. A key written twice gives two entries.
        auto& entry = out.properties.emplace_back(take_name(), Expression());
        Expression& value = entry.second;
        if (!expect(TokenKind::Colon) || !parse_expression(value)) return false;
      } while (accept(TokenKind::Comma));
    }
    if (!expect(TokenKind::RBrace)) return false;
  }
  return expect(TokenKind::RParen);
}

// Several edge types mean "any of them", written [:A:B] or [:A|B] (a bar
// only between types: the lexer leaves it as a one-character error token).
bool Parser::parse_edge_bracket(EdgePattern& edge) {
  if (!expect(TokenKind::LBracket) ||
      !parse_variable_and_names(edge.variable, edge.types, "Expected edge type")) {
    return false;
  }
  // This loop runs only once at least one type has been read. A bar or a further colon then adds
  // another type. For `[:A|B]`, parse_variable_and_names takes A and stops at the `|` error token,
  // then this loop takes B. For `[e|B]`, the type list is empty, so the bar is left and
  // expect(RBracket) fails.
  while (!edge.types.empty() && (at(TokenKind::Colon) || (at(TokenKind::Error) && current_.text == "|"))) {
    advance();
    if (!at_name_or_keyword()) return fail("Expected edge type");
    edge.types.push_back(take_name());
  }
  return expect(TokenKind::RBracket);
}

bool Parser::parse_pattern(Pattern& out) {
  NodePattern start;
  if (!parse_node_pattern(start)) return false;
  // With no step after the first node, the pattern is that node alone, not a path with zero edges.
  if (!starts_step(current_.kind)) {
    out.data = std::move(start);
    return true;
  }
  PathPattern& path = out.data.emplace<PathPattern>();
  path.start = std::move(start);
  while (starts_step(current_.kind)) {
    EdgePattern& edge = path.edges.emplace_back();
    // The kind is saved before advance() because advance() replaces current_.
    const TokenKind step = current_.kind;
    advance();
    switch (step) {
      case TokenKind::Arrow:
        edge.direction = EdgeDirection::Outgoing;
        break;
      case TokenKind::DoubleDash:
        edge.direction = EdgeDirection::Both;
        break;
      // A single minus may be followed by a bracket. It must then be closed by `-` (Both) or `->`
      // (Outgoing). Anything else is an error.
      case TokenKind::Minus:
        if (at(TokenKind::LBracket) && !parse_edge_bracket(edge)) return false;
        if (accept(TokenKind::Minus)) {
          edge.direction = EdgeDirection::Both;
        } else if (accept(TokenKind::Arrow)) {
          edge.direction = EdgeDirection::Outgoing;
        } else {
          return fail("Expected -> or - after edge pattern");
        }
        break;
      default:  // LeftArrow
        // After `<-` the closing minus is optional, so `<-[e]-(b)`, `<-[e](b)` and `<-(b)` are all
        // accepted as Incoming.
        if (at(TokenKind::LBracket) && !parse_edge_bracket(edge)) return false;
        accept(TokenKind::Minus);
        edge.direction = EdgeDirection::Incoming;
        break;
    }
    // Each step ends with its target node. The loop continues only while another step token
    // follows that node.
    if (!parse_node_pattern(edge.target)) return false;
  }
  return true;
}

}  // namespace velmora::gql
