/*
 * Renders the tagged ids as debug text: node and edge ids print INVALID for the all-ones value,
 * while transaction and epoch ids always print the plain number, whatever its value.
 */
#include "velmora/common/ids.h"

namespace velmora::common {

namespace {
template <class Tag>
std::string debug_with_invalid(const char* name, Id<Tag> id) {
  std::string out = name;
  out += '(';
  out += id.is_valid() ? std::to_string(id.value) : std::string("INVALID");
  out += ')';
  return out;
}
}  // namespace

std::string debug_string(NodeId id) { return debug_with_invalid("NodeId", id); }
std::string debug_string(EdgeId id) { return debug_with_invalid("EdgeId", id); }
std::string debug_string(TxId id) { return "TxId(" + std::to_string(id.value) + ")"; }
std::string debug_string(EpochId id) { return "EpochId(" + std::to_string(id.value) + ")"; }

}  // namespace velmora::common
