#include "velmora/engine/change_log.h"

#include <type_traits>
#include <variant>

namespace velmora::engine {

namespace change = execution::change;

bool has_record_kind(const execution::Change& c) {
  return !std::holds_alternative<change::LabelAdded>(c) && !std::holds_alternative<change::LabelRemoved>(c);
}

bool append_change_records(std::span<const execution::Change> changes, std::vector<wal::WalRecord>& out) {
  size_t needed = 0;
  for (const execution::Change& c : changes) {
    if (!has_record_kind(c)) return false;
    if (const auto* n = std::get_if<change::NodeCreated>(&c)) needed += n->properties.size();
    if (const auto* e = std::get_if<change::EdgeCreated>(&c)) needed += e->properties.size();
    ++needed;
  }
  out.reserve(out.size() + needed);
  for (const execution::Change& c : changes) {
    std::visit(
        [&out](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, change::NodeCreated>) {
            out.emplace_back(wal::CreateNode{x.id, x.labels});
            for (const auto& [key, value] : x.properties) out.emplace_back(wal::SetNodeProperty{x.id, key, value});
          } else if constexpr (std::is_same_v<T, change::EdgeCreated>) {
            out.emplace_back(wal::CreateEdge{x.id, x.src, x.dst, x.edge_type});
            for (const auto& [key, value] : x.properties) out.emplace_back(wal::SetEdgeProperty{x.id, key, value});
          } else if constexpr (std::is_same_v<T, change::NodeDeleted>) {
            out.emplace_back(wal::DeleteNode{x.id});
          } else if constexpr (std::is_same_v<T, change::EdgeDeleted>) {
            out.emplace_back(wal::DeleteEdge{x.id});
          } else if constexpr (std::is_same_v<T, change::PropertyWritten>) {
            if (x.is_edge) {
              out.emplace_back(wal::SetEdgeProperty{common::EdgeId(x.id), x.key, x.value});
            } else {
              out.emplace_back(wal::SetNodeProperty{common::NodeId(x.id), x.key, x.value});
            }
          }
        },
        c);
  }
  return true;
}

}  // namespace velmora::engine
