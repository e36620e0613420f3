#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmora/common/ids.h"
#include "velmora/common/value.h"

namespace velmora::execution {

class ChangeRecorder;

// What binds an operator tree to one run of its statement: the view every
// read takes (the graph at `epoch`, with the changes of `tx` when given),
// the recorder every write goes through (null for a statement that does not
// write), and the values of the statement's parameters by slot. A tree built
// for one run serves the next once Operator::rearm has bound it to it.
struct RunBinding {
  common::EpochId epoch;
  std::optional<common::TxId> tx;
  ChangeRecorder* recorder = nullptr;
  // values[slot - 1]: the value of parameter slot `slot` (see
  // Expression::Literal::parameter_slot); the caller keeps them alive for the run.
  std::span<const common::Value* const> values;

  const common::Value& value(uint32_t slot) const { return *values[slot - 1]; }
};

}  // namespace velmora::execution
