#pragma once

#include <cstdint>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "velmora/common/value.h"
#include "velmora/query/query_result.h"

namespace velmora::engine {

// Query parameters: the name (without the dollar sign) to its value (the
// query layer's ParameterMap).
using QueryParams = absl::flat_hash_map<std::string, common::Value>;
// The rows a statement produced, as the query layer makes them.
using QueryResult = query::QueryResult;

// Takes the nodes and edges a statement's rows name, one at a time, as the
// statement reads them: a caller that converts each at once holds no batch of
// them. `start` begins the statement's entities.
class EntitySink {
 public:
  virtual void start() = 0;
  virtual void node(core::Node&& node) = 0;
  virtual void edge(core::Edge&& edge) = 0;

 protected:
  ~EntitySink() = default;
};

// Whether a statement also reads the nodes and edges its rows name, from the
// state its rows come from: into its result (QueryResult::nodes and ::edges),
// or handed to a sink as they are read.
class EntityLookup {
 public:
  enum Mode : uint8_t { kNone, kInResult };
  EntityLookup(Mode mode) : mode_(mode) {}  // NOLINT: a mode reads as a lookup
  explicit EntityLookup(EntitySink& sink) : mode_(kInResult), sink_(&sink) {}

  bool wanted() const noexcept { return mode_ == kInResult; }
  EntitySink* sink() const noexcept { return sink_; }

 private:
  Mode mode_;
  EntitySink* sink_ = nullptr;
};

}  // namespace velmora::engine
