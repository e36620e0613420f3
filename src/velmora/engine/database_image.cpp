// Graph images: written in the background once the log since the last one
// has grown enough that replaying it costs more than loading one, and on
// close when the log since the newest one is worth it.
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "velmora/common/diagnostics.h"
#include "velmora/engine/database.h"
#include "velmora/engine/graph_image.h"

namespace velmora::engine {

using common::EpochId;
using common::Error;
using common::Status;
using common::TxId;

namespace {

// Replaying log bytes costs some fifteen times as much as loading as many
// image bytes (a shop graph of 6.3M creations: its 293 MB log replays in
// 11.7 s, its 158 MB image loads in 0.4 s).
constexpr uint64_t kReplayCost = 15;

// The log since the newest image that starts the next one, as a share of
// that image's size, and at least: with replay costing per byte five to
// fifteen times loading, an open after a crash then replays its tail in
// about the time the image loads (a citation graph of 1.5M nodes and 4.5M
// edges, and a graph of 300k nodes and 3M edges: the open after a crash
// took 6.6 and 10 times the clean one when an image waited for the larger of
// the image and a log file), while a small graph under many changes is
// written out every few MiB at most.
constexpr uint64_t kImageShare = 6;
constexpr uint64_t kLeastImageTail = 8ull << 20;

// How long an image waits, at most, before it looks again whether the
// transactions holding uncommitted changes have ended.
constexpr std::chrono::milliseconds kLongestWait(20);

void warn_image_failed(const Error& error) {
  common::emit_diagnostic(common::DiagnosticLevel::Warn, kDatabaseTarget,
                          "Failed to write graph image: " + error.to_string());
}

Error image_stopped() { return Error::internal("the graph image was stopped"); }

}  // namespace

wal::FileSystem& VelmoraDB::file_system() const noexcept {
  return config_.file_system ? *config_.file_system : wal::posix_file_system();
}

Status VelmoraDB::write_image_locked() {
  if (!wal_ || !claims_.empty() || !config_.graph_images) return {};
  follow_epoch();
  const EpochId epoch = current_epoch();
  try {
    VELMORA_ASSIGN_OR_RETURN(wal::LogPosition start, wal_->start_image());
    VELMORA_ASSIGN_OR_RETURN(uint64_t length, write_graph_image(file_system(), wal_->dir(), *store_, epoch, start));
    return wal_->record_image(wal::ImageRef{start, length}, epoch, TxId(tx_manager_->next_tx_id().value - 1));
  } catch (const std::exception& e) {
    // Out of memory, say: the log holds everything all the same, and a
    // temporary file left behind goes with the next image.
    return Error::internal(std::string("writing a graph image: ") + e.what());
  }
}

void VelmoraDB::image_if_due_locked() noexcept {
  if (!wal_ || !config_.graph_images) return;
  if (image_job_) {
    if (!image_job_->done()) return;  // one at a time
    const Status st = image_job_->finish();
    const bool stopped = image_job_->stopped();
    image_job_.reset();
    if (!stopped) image_job_ended_locked(st);
  }
  // A transaction's uncommitted changes are in the store but in no log: the
  // view an image takes must not hold them.
  if (!claims_.empty()) return;
  // The tail an open after a crash replays stays below that (plus what comes
  // while an image is written).
  const uint64_t due =
      std::max(std::min(wal_->max_log_size(), kLeastImageTail), wal_->image_length() / kImageShare);
  const uint64_t since = wal_->bytes_since_image();
  if (since < due || (image_failed_at_ && since < *image_failed_at_ + due)) return;
  start_image_job_locked();
}

void VelmoraDB::start_image_job_locked() {
  const uint64_t since = wal_->bytes_since_image();
  try {
    // The log is cut where the view is taken: the image holds exactly what
    // the files before the cut hold, and every record after it stays.
    follow_epoch();
    const common::Result<std::optional<wal::LogPosition>> cut = wal_->try_start_image();
    if (!cut.ok()) {
      image_failed_at_ = since;
      warn_image_failed(cut.error());
      return;
    }
    if (!*cut) return;  // the log's next file is not made yet: a later call starts it
    const EpochId epoch = current_epoch();
    core::ImageSummary summary;
    summary.covered = core::LogPosition{(*cut)->sequence, (*cut)->offset};
    store_->export_image_summary(summary);  // its counts are those at `epoch`
    TransactionManager::Open open = tx_manager_->open_transactions();
    const TxId tx(open.next - 1);
    core::ImageView view;
    view.epoch = epoch;
    view.open_from = open.next;
    view.open = std::move(open.active);
    // The view's epoch is pinned, so that nothing deleted after it is given
    // back while the image is written; every write from here on is made at
    // a later epoch, which the view does not see.
    core::ReaderEpochs::Pin pin = store_->readers().pin([&] { return epoch; });
    const EpochId next(epoch.value + 1);
    tx_manager_->raise_epoch_to(next);
    follow_epoch();
    summary.epoch = next;
    image_job_ = std::make_unique<ImageJob>(
        [this, store = store_, wal = wal_, summary = std::move(summary), view = std::move(view), pin = std::move(pin),
         start = **cut, next, tx](std::atomic<bool>& stop) mutable -> Status {
          // Each piece is copied under the write mutex, so that no copy sees a
          // statement half done, and only while no transaction holds
          // uncommitted changes; callers wait at most for one piece.
          auto copy = [&](absl::FunctionRef<void()> read) -> Status {
            for (std::chrono::milliseconds wait(1);; wait = std::min(2 * wait, kLongestWait)) {
              if (stop.load(std::memory_order_relaxed)) return image_stopped();
              {
                std::lock_guard lock(write_mutex_);
                if (claims_.empty()) {
                  read();
                  return {};
                }
                // A close waiting for the image does not wait for transactions too.
                if (closing_.load(std::memory_order_relaxed)) {
                  stop.store(true, std::memory_order_relaxed);
                  return image_stopped();
                }
              }
              std::this_thread::sleep_for(wait);
            }
          };
          // The file the log goes on in, after the image, is on the disk
          // before the image is.
          VELMORA_TRY(wal->image_cut_on_disk());
          common::Result<uint64_t> length =
              write_graph_image(file_system(), wal->dir(), *store, std::move(summary), view, copy);
          pin.release();
          if (!length.ok()) return std::move(length).error();
          return wal->record_image(wal::ImageRef{start, *length}, next, tx);
        });
  } catch (const std::exception& e) {
    // No thread to be had, or out of memory: the log holds everything.
    image_failed_at_ = since;
    warn_image_failed(Error::internal(std::string("writing a graph image: ") + e.what()));
  }
}

void VelmoraDB::image_job_ended_locked(const Status& status) {
  if (status.ok()) {
    image_failed_at_.reset();
    return;
  }
  image_failed_at_ = wal_ ? wal_->bytes_since_image() : 0;
  warn_image_failed(status.error());
}

Status VelmoraDB::wait_for_image_locked(std::unique_lock<std::mutex>& lock, bool stop) {
  Status outcome;
  while (image_job_) {
    if (!image_job_->here()) {
      // The parent's, copied by a fork that did not copy its thread: the
      // parent finishes it; this process lets the copy go untouched.
      image_job_.reset();
      continue;
    }
    if (stop) image_job_->stop();
    std::unique_ptr<ImageJob> job = std::move(image_job_);
    lock.unlock();
    const Status st = job->finish();
    const bool stopped = job->stopped();
    job.reset();
    lock.lock();
    // A stopped image (a close that did not wait for transactions) is no failure.
    if (!stopped) {
      image_job_ended_locked(st);
      outcome = st;
    }
  }
  return outcome;
}

void VelmoraDB::wait_for_image() {
  if (forked()) return;
  std::unique_lock lock(write_mutex_);
  if (wal_ && !image_job_) {
    // An image that is due but waits for the log's next file to be made
    // starts once it is.
    image_if_due_locked();
    if (!image_job_) {
      wal_->settle();
      image_if_due_locked();
    }
  }
  (void)wait_for_image_locked(lock, false);
}

void VelmoraDB::settle_log() {
  if (forked()) return;
  std::lock_guard lock(write_mutex_);
  if (wal_) wal_->settle();
}

bool VelmoraDB::image_due_at_close_locked() const {
  if (!wal_ || !config_.graph_images || !claims_.empty()) return false;
  const uint64_t since = wal_->bytes_since_image();
  if (since == 0) return false;
  const uint64_t image = wal_->image_length();
  return image == 0 || since >= image / kReplayCost;
}

}  // namespace velmora::engine
