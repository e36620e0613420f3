// Checkpoints that write the graph image: on close, and when the log since the
// last image has grown enough that replaying it costs more than loading one.
#include <algorithm>
#include <exception>
#include <string>

#include "velmora/common/diagnostics.h"
#include "velmora/engine/database.h"
#include "velmora/engine/graph_image.h"

namespace velmora::engine {

wal::FileSystem& VelmoraDB::file_system() const noexcept {
  return config_.file_system ? *config_.file_system : wal::posix_file_system();
}

common::Status VelmoraDB::write_image_locked() {
  if (!wal_ || !claims_.empty() || !config_.graph_images) return {};
  follow_epoch();
  const common::EpochId epoch = current_epoch();
  try {
    VELMORA_ASSIGN_OR_RETURN(wal::LogPosition start, wal_->start_image());
    VELMORA_ASSIGN_OR_RETURN(uint64_t length, write_graph_image(file_system(), wal_->dir(), *store_, epoch, start));
    return wal_->record_image(wal::ImageRef{start, length}, epoch, common::TxId(tx_manager_->next_tx_id().value - 1));
  } catch (const std::exception& e) {
    // Out of memory, say: the log holds everything all the same, and a
    // temporary file left behind goes with the next image.
    return common::Error::internal(std::string("writing a graph image: ") + e.what());
  }
}

void VelmoraDB::image_if_due_locked() noexcept {
  if (!wal_ || !claims_.empty() || !config_.graph_images) return;
  // Replaying log bytes costs more than loading as many image bytes (some
  // three times as much), so an image is due once the log since the last one
  // outgrew it; and not before two rotations' worth, so that a small graph
  // under many changes is not written out at every rotation.
  const uint64_t due = std::max(2 * wal_->max_log_size(), wal_->image_length());
  const uint64_t since = wal_->bytes_since_image();
  if (since < due || (image_failed_at_ && since < *image_failed_at_ + due)) return;
  const common::Status st = write_image_locked();
  if (st.ok()) {
    image_failed_at_.reset();
    return;
  }
  image_failed_at_ = since;
  common::emit_diagnostic(common::DiagnosticLevel::Warn, kDatabaseTarget,
                          "Failed to write graph image: " + st.error().to_string());
}

}  // namespace velmora::engine
