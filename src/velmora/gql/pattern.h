#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/common/edge_direction.h"
#include "velmora/common/error.h"
#include "velmora/gql/expression.h"

namespace velmora::gql {

// How an edge step runs, read from the node on its left.
using common::EdgeDirection;

// ( [variable] {:label} [{key: value, ...}] )
struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  // In text order; a key written twice occurs twice.
  std::vector<std::pair<std::string, Expression>> properties;
  std::optional<common::SourceSpan> span;
};

// One edge step and the node it leads to.
struct EdgePattern {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  EdgeDirection direction = EdgeDirection::Outgoing;
  NodePattern target;
  std::optional<common::SourceSpan> span;
};

// A node followed by one or more edge steps.
struct PathPattern {
  NodePattern start;
  std::vector<EdgePattern> edges;
  std::optional<common::SourceSpan> span;
};

// A graph pattern: a single node or a path.
struct Pattern {
  enum class Kind : uint8_t { Node, Path };

  std::variant<NodePattern, PathPattern> data;

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
};

}  // namespace velmora::gql
