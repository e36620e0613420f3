#pragma once

#include <cstdint>

namespace velmora::common {

// Which edges of a node a step follows: those leaving it, those entering it,
// or both (leaving ones first).
enum class EdgeDirection : uint8_t { Outgoing = 0, Incoming = 1, Both = 2 };

}  // namespace velmora::common
