// The list of lookup indexes kept across a close that writes no graph image.
#include <algorithm>
#include <string>

#include "velmora/common/diagnostics.h"
#include "velmora/common/text.h"
#include "velmora/engine/database.h"
#include "velmora/wal/log_files.h"

namespace velmora::engine {

namespace {

// The (label name, key) of every index `store` holds.
IndexList held_indexes(const core::LpgStore& store) {
  IndexList out;
  for (auto& [label, key] : store.equality_indexes_held()) {
    if (auto name = store.label_name(label)) out.push_back(IndexName{std::string(name->view()), std::move(key)});
  }
  return out;
}

bool listed(const IndexList& list, const IndexName& index) {
  return std::find(list.begin(), list.end(), index) != list.end();
}

}  // namespace

void VelmoraDB::load_index_list() {
  wal::FileSystem& fs = file_system();
  auto read = read_index_list(fs, wal_->dir());
  IndexList named;
  if (read.ok()) {
    if (*read) named = std::move(**read);
  } else {
    // Only a hint of what to build: a list that cannot be read is left out,
    // and a damaged one removed, so that the next close can write it anew.
    const std::string path = wal::join_path(wal_->dir(), wal::kIndexListFileName);
    const bool damaged = read.error().kind() == common::Error::Kind::Serialization;
    std::string message = "Ignored the list of lookup indexes in " + common::quote(path) + ": " +
                          read.error().to_string() + (damaged ? "; it is removed" : "") +
                          ", and each index is built again by the lookups that need it";
    if (damaged) (void)fs.remove_file(path);
    common::emit_diagnostic(common::DiagnosticLevel::Warn, kDatabaseTarget, message);
    open_notes_.push_back(wal::OpenNote{wal::OpenNote::Kind::IndexListDropped, path, 0, std::move(message)});
  }
  for (const IndexName& index : named) {
    if (auto label = store_->find_label_id(index.label)) store_->build_equality_index(*label, index.key);
  }
  indexes_at_open_ = held_indexes(*store_);
  // Those the list named that the graph cannot hold yet stay listed.
  for (IndexName& index : named) {
    if (!listed(indexes_at_open_, index)) indexes_at_open_.push_back(std::move(index));
  }
}

void VelmoraDB::keep_index_list_locked() {
  IndexList list = indexes_at_open_;
  bool grew = false;
  for (IndexName& index : held_indexes(*store_)) {
    if (listed(list, index)) continue;
    list.push_back(std::move(index));
    grew = true;
  }
  if (!grew) return;
  if (common::Status st = write_index_list(file_system(), wal_->dir(), list); !st.ok()) {
    common::emit_diagnostic(common::DiagnosticLevel::Warn, kDatabaseTarget,
                            "Failed to write the list of lookup indexes: " + st.error().to_string());
    return;
  }
  indexes_at_open_ = std::move(list);
}

}  // namespace velmora::engine
