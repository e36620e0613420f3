#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace velmora::common {

// A 64-bit identifier; the tag keeps node, edge, transaction and epoch ids apart.
template <class Tag>
struct Id {
  static constexpr uint64_t kInvalid = std::numeric_limits<uint64_t>::max();

  uint64_t value = 0;

  constexpr Id() = default;
  constexpr explicit Id(uint64_t v) : value(v) {}

  static constexpr Id invalid() { return Id(kInvalid); }
  constexpr bool is_valid() const { return value != kInvalid; }

  friend constexpr auto operator<=>(Id, Id) = default;
  friend constexpr bool operator==(Id, Id) = default;
};

struct NodeTag {};
struct EdgeTag {};
struct TxTag {};
struct EpochTag {};

using NodeId = Id<NodeTag>;
using EdgeId = Id<EdgeTag>;
using TxId = Id<TxTag>;
using EpochId = Id<EpochTag>;

// Node and edge ids stay below 2^63, so that every id reads the same as the
// signed 64-bit integer a query result carries it in: the store's counters
// stop there and log recovery refuses a record naming a larger one.
inline constexpr uint64_t kEntityIdLimit = uint64_t{1} << 63;

// The system transaction: direct writes, log replay and MERGE create records under it.
inline constexpr TxId kSystemTx{1};

// Display: the bare number.
inline std::string to_string(NodeId id) { return std::to_string(id.value); }
inline std::string to_string(EdgeId id) { return std::to_string(id.value); }
inline std::string to_string(TxId id) { return std::to_string(id.value); }
inline std::string to_string(EpochId id) { return std::to_string(id.value); }

// Debug: "NodeId(7)", "NodeId(INVALID)", "EdgeId(..)", "TxId(..)", "EpochId(5)".
std::string debug_string(NodeId id);
std::string debug_string(EdgeId id);
std::string debug_string(TxId id);
std::string debug_string(EpochId id);

}  // namespace velmora::common

template <class Tag>
struct std::hash<velmora::common::Id<Tag>> {
  size_t operator()(velmora::common::Id<Tag> id) const noexcept {
    return std::hash<uint64_t>{}(id.value);
  }
};
