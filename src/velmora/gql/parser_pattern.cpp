// Graph patterns: nodes and the edge steps between them.
#include <string>
#include <utility>

#include "velmora/gql/parser.h"

namespace velmora::gql {

using common::Result;
using common::Status;

namespace {

bool starts_step(TokenKind kind) noexcept {
  return kind == TokenKind::Minus || kind == TokenKind::Arrow || kind == TokenKind::LeftArrow ||
         kind == TokenKind::DoubleDash;
}

}  // namespace

Result<NodePattern> Parser::parse_node_pattern() {
  VELMORA_TRY(expect(TokenKind::LParen));
  NodePattern node;
  if (at(TokenKind::Identifier)) {
    node.variable.emplace(current_.text);
    advance();
  }
  while (accept(TokenKind::Colon)) {
    if (!at(TokenKind::Identifier)) return error("Expected label name");
    node.labels.emplace_back(current_.text);
    advance();
  }
  if (accept(TokenKind::LBrace)) {
    if (!at(TokenKind::RBrace)) {
      do {
        if (!at(TokenKind::Identifier)) return error("Expected property name");
        std::string key(current_.text);
        advance();
        VELMORA_TRY(expect(TokenKind::Colon));
        VELMORA_ASSIGN_OR_RETURN(auto value, parse_expression());
        node.properties.emplace_back(std::move(key), std::move(value));
      } while (accept(TokenKind::Comma));
    }
    VELMORA_TRY(expect(TokenKind::RBrace));
  }
  VELMORA_TRY(expect(TokenKind::RParen));
  return node;
}

Status Parser::parse_edge_bracket(EdgePattern& edge) {
  VELMORA_TRY(expect(TokenKind::LBracket));
  if (at(TokenKind::Identifier)) {
    edge.variable.emplace(current_.text);
    advance();
  }
  while (accept(TokenKind::Colon)) {
    if (!at(TokenKind::Identifier)) return error("Expected edge type");
    edge.types.emplace_back(current_.text);
    advance();
  }
  return expect(TokenKind::RBracket);
}

Result<Pattern> Parser::parse_pattern() {
  VELMORA_ASSIGN_OR_RETURN(auto start, parse_node_pattern());
  if (!starts_step(current_.kind)) return Pattern{std::move(start)};
  PathPattern path{std::move(start), {}, std::nullopt};
  while (starts_step(current_.kind)) {
    EdgePattern edge;
    const TokenKind step = current_.kind;
    advance();
    switch (step) {
      case TokenKind::Arrow:
        edge.direction = EdgeDirection::Outgoing;
        break;
      case TokenKind::DoubleDash:
        edge.direction = EdgeDirection::Both;
        break;
      case TokenKind::Minus:
        if (at(TokenKind::LBracket)) VELMORA_TRY(parse_edge_bracket(edge));
        if (accept(TokenKind::Minus)) {
          edge.direction = EdgeDirection::Both;
        } else if (accept(TokenKind::Arrow)) {
          edge.direction = EdgeDirection::Outgoing;
        } else {
          return error("Expected -> or - after edge pattern");
        }
        break;
      default:  // LeftArrow
        if (at(TokenKind::LBracket)) VELMORA_TRY(parse_edge_bracket(edge));
        accept(TokenKind::Minus);
        edge.direction = EdgeDirection::Incoming;
        break;
    }
    VELMORA_ASSIGN_OR_RETURN(edge.target, parse_node_pattern());
    path.edges.push_back(std::move(edge));
  }
  return Pattern{std::move(path)};
}

}  // namespace velmora::gql
