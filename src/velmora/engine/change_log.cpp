/*
 * Turns a batch of execution changes into WAL records, or straight into encoded frames. Each
 * created node or edge becomes its create record followed by one property record per property, and
 * every other change becomes one record. pass copies values out of a const span and moves them out
 * of a mutable one. encode_changes emits the same records in the same order. A label change, which
 * has no record kind, fails the whole batch, so either every record of a batch is written or none
 * is.
 */
#include "velmora/engine/change_log.h"

#include <type_traits>
#include <variant>

#include "velmora/wal/frame.h"

namespace velmora::engine {

namespace change = execution::change;

bool has_record_kind(const execution::Change& c) {
  // Only label additions and removals have no WAL record.
  return !std::holds_alternative<change::LabelAdded>(c) && !std::holds_alternative<change::LabelRemoved>(c);
}

namespace {

// A TxCommit frame: the length, the kind and tx id varints, the checksum.
constexpr size_t kCommitFrameRoom = 32;

// Copies (const changes) or moves (mutable ones) the labels and values.
template <class T>
decltype(auto) pass(T& x) {
  // A const change gives a const lvalue, so the emplace copies; a mutable one gives an rvalue, so
  // it moves.
  if constexpr (std::is_const_v<T>) {
    return static_cast<const std::remove_const_t<T>&>(x);
  } else {
    return std::move(x);
  }
}

template <class C, class Out>
bool append_records(std::span<C> changes, Out& out) {
  size_t needed = 0;
  for (const execution::Change& c : changes) {
    // Checked in the counting pass, before anything is appended, so a failed batch leaves out
    // unchanged.
    if (!has_record_kind(c)) return false;
    if (const auto* n = std::get_if<change::NodeCreated>(&c)) needed += n->properties.size();
    if (const auto* e = std::get_if<change::EdgeCreated>(&c)) needed += e->properties.size();
    // E.g. a node created with 3 properties needs 4 records.
    ++needed;
  }
  out.reserve(out.size() + needed);
  for (C& c : changes) {
    std::visit(
        [&out](auto& x) {
          using T = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<T, change::NodeCreated>) {
            out.emplace_back(wal::CreateNode{x.id, pass(x.labels)});
            // The key is copied; only the value goes through pass.
            for (auto& [key, value] : x.properties) out.emplace_back(wal::SetNodeProperty{x.id, key, pass(value)});
          } else if constexpr (std::is_same_v<T, change::EdgeCreated>) {
            out.emplace_back(wal::CreateEdge{x.id, x.src, x.dst, x.edge_type});
            for (auto& [key, value] : x.properties) out.emplace_back(wal::SetEdgeProperty{x.id, key, pass(value)});
          } else if constexpr (std::is_same_v<T, change::NodeDeleted>) {
            out.emplace_back(wal::DeleteNode{x.id});
          } else if constexpr (std::is_same_v<T, change::EdgeDeleted>) {
            out.emplace_back(wal::DeleteEdge{x.id});
          } else if constexpr (std::is_same_v<T, change::PropertyWritten>) {
            if (x.is_edge) {
              // The change holds a bare id; is_edge picks whether it becomes an edge or a node id.
              out.emplace_back(wal::SetEdgeProperty{common::EdgeId(x.id), x.key, pass(x.value)});
            } else {
              out.emplace_back(wal::SetNodeProperty{common::NodeId(x.id), x.key, pass(x.value)});
            }
          } else if constexpr (std::is_same_v<T, change::PropertyRemoved>) {
            if (x.is_edge) {
              out.emplace_back(wal::RemoveEdgeProperty{common::EdgeId(x.id), x.key});
            } else {
              out.emplace_back(wal::RemoveNodeProperty{common::NodeId(x.id), x.key});
            }
          }
        },
        c);
  }
  return true;
}

}  // namespace

// A const span, so the records copy the values.
bool append_change_records(std::span<const execution::Change> changes, std::vector<wal::WalRecord>& out) {
  return append_records(changes, out);
}

// A mutable span: the values are moved into the records, and the changes cannot be used for them
// afterwards.
bool take_change_records(std::span<execution::Change> changes, std::vector<wal::WalRecord>& out) {
  return append_records(changes, out);
}

bool take_change_records(std::span<execution::Change> changes, RecordGroup& out) {
  return append_records(changes, out);
}

void encode_changes(std::span<const execution::Change> changes, EncodedChanges& out) {
  // Once a call has failed, later calls do nothing, so out never holds a batch with a gap in it.
  if (!out.complete) return;
  // Where this call's frames begin, so a failure can cut them all off.
  const size_t start = out.frames.size();
  try {
    wal::FrameBuilder frames(out.frames);
    for (const execution::Change& c : changes) {
      if (!has_record_kind(c)) {
        // Also drops frames already added for earlier changes of this batch.
        out.frames.resize(start);
        out.complete = false;
        return;
      }
      // The records append_change_records makes, in its order.
      std::visit(
          [&frames](const auto& x) {
            using T = std::remove_cvref_t<decltype(x)>;
            if constexpr (std::is_same_v<T, change::NodeCreated>) {
              frames.add([&](wal::RecordEncoder& r) { r.create_node(x.id.value, x.labels); });
              for (const auto& [key, value] : x.properties) {
                frames.add([&](wal::RecordEncoder& r) { r.set_property(false, x.id.value, key, value); });
              }
            } else if constexpr (std::is_same_v<T, change::EdgeCreated>) {
              frames.add([&](wal::RecordEncoder& r) {
                r.create_edge(x.id.value, x.src.value, x.dst.value, x.edge_type);
              });
              for (const auto& [key, value] : x.properties) {
                frames.add([&](wal::RecordEncoder& r) { r.set_property(true, x.id.value, key, value); });
              }
            } else if constexpr (std::is_same_v<T, change::NodeDeleted>) {
              frames.add([&](wal::RecordEncoder& r) { r.delete_entity(false, x.id.value); });
            } else if constexpr (std::is_same_v<T, change::EdgeDeleted>) {
              frames.add([&](wal::RecordEncoder& r) { r.delete_entity(true, x.id.value); });
            } else if constexpr (std::is_same_v<T, change::PropertyWritten>) {
              frames.add([&](wal::RecordEncoder& r) { r.set_property(x.is_edge, x.id, x.key, x.value); });
            } else if constexpr (std::is_same_v<T, change::PropertyRemoved>) {
              frames.add([&](wal::RecordEncoder& r) { r.remove_property(x.is_edge, x.id, x.key); });
            }
          },
          c);
      // Checked after each change, so the first failed frame ends the batch.
      if (frames.failed()) {
        out.frames.resize(start);
        out.complete = false;
        return;
      }
    }
    // Room for the commit's own frame, so that closing the group never copies
    // the frames to a larger buffer.
    out.frames.reserve(out.frames.size() + kCommitFrameRoom);
    // The count is raised only once the whole batch is encoded.
    out.count += frames.count();
  } catch (...) {
    // Trims this call's frames before the exception goes on to the caller.
    out.frames.resize(start);  // all or nothing
    throw;
  }
}

}  // namespace velmora::engine
