#include "velmora/engine/graph_image.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "velmora/common/text.h"
#include "velmora/core/graph/store_image.h"
#include "velmora/engine/graph_image_format.h"
#include "velmora/wal/log_files.h"

namespace velmora::engine {

using common::Error;
using common::Result;
using common::Status;

namespace {

constexpr size_t kWriteBuffer = size_t{1} << 20;
// Reading an image: small reads (section heads, small sections) go through a
// buffer of this size; larger ones go straight to where they are wanted.
constexpr size_t kReadBuffer = size_t{64} << 10;
// Images from this size on are decoded on threads beside the reading one.
constexpr uint64_t kDecodeAlongside = uint64_t{4} << 20;

Error damaged(const std::string& path, const std::string& what) {
  return Error::storage(
      common::StorageError{common::StorageError::Kind::Corruption, "Graph image " + common::quote(path) + " " + what});
}

// The error of a load, naming the file.
Error naming(const std::string& path, const Error& error) {
  if (error.kind() == Error::Kind::Storage) return damaged(path, "is damaged: " + error.storage_error().detail);
  if (error.kind() == Error::Kind::Io) {
    common::IoError io = error.io_error();
    io.description = "reading graph image " + common::quote(path) + (io.description.empty() ? "" : ": ") +
                     io.description;
    return Error::io(std::move(io));
  }
  return damaged(path, "is damaged: " + error.to_string());
}

// Hands bytes to the file in large writes.
class BufferedOut {
 public:
  explicit BufferedOut(wal::WritableFile& file) : file_(file) { buffer_.reserve(kWriteBuffer); }
  Status write(std::string_view bytes) {
    length_ += bytes.size();
    if (buffer_.size() + bytes.size() > kWriteBuffer) VELMORA_TRY(flush());
    if (bytes.size() >= kWriteBuffer) return wal::write_all(file_, bytes);
    buffer_.append(bytes);
    return {};
  }
  Status flush() {
    Status st = wal::write_all(file_, buffer_);
    buffer_.clear();
    return st;
  }
  uint64_t length() const noexcept { return length_; }

 private:
  wal::WritableFile& file_;
  std::string buffer_;
  uint64_t length_ = 0;
};

// Takes the summary and stops the reading there.
class SummaryOnly final : public core::ImageSink {
 public:
  Status summary(core::ImageSummary summary) override {
    covered = summary.covered;
    return stop();
  }
  Status nodes(core::ImageNodes&) override { return stop(); }
  Status edges(core::ImageEdges&) override { return stop(); }
  Status lists(core::ImageLists&) override { return stop(); }
  Status values(core::ImageValues&) override { return stop(); }

  std::optional<core::LogPosition> covered;

 private:
  static Status stop() { return Error::internal("the summary was read"); }
};

}  // namespace

Result<uint64_t> write_graph_image(wal::FileSystem& fs, const std::string& dir, const core::LpgStore& store,
                                   core::ImageSummary summary, const core::ImageView& view, core::ImageCopy copy) {
  const std::string path = wal::join_path(dir, wal::image_file_name(summary.covered.sequence));
  const std::string temp = path + std::string(wal::kImageTempSuffix);
  uint64_t length = 0;
  Status st = [&]() -> Status {
    VELMORA_ASSIGN_OR_RETURN(auto file, fs.create_truncate(temp));
    BufferedOut out(*file);
    ImageEncoder encoder([&](std::string_view bytes) { return out.write(bytes); });
    VELMORA_TRY(core::export_store_image(store, std::move(summary), view, encoder, copy));
    VELMORA_TRY(encoder.finish());
    VELMORA_TRY(out.flush());
    VELMORA_TRY(file->sync());
    length = out.length();
    return {};
  }();
  if (st.ok()) st = fs.rename(temp, path);
  if (!st.ok()) {
    (void)fs.remove_file(temp);
    return std::move(st).error();
  }
  VELMORA_TRY(fs.sync_dir(dir));
  return length;
}

Result<uint64_t> write_graph_image(wal::FileSystem& fs, const std::string& dir, const core::LpgStore& store,
                                   common::EpochId epoch, wal::LogPosition start) {
  core::ImageSummary summary;
  summary.epoch = epoch;
  summary.covered = core::LogPosition{start.sequence, start.offset};
  store.export_image_summary(summary);
  core::ImageView view;
  view.epoch = store.current_epoch();
  return write_graph_image(fs, dir, store, std::move(summary), view, [](absl::FunctionRef<void()> read) -> Status {
    read();
    return {};
  });
}

Result<wal::LogPosition> read_image_start(wal::FileSystem& fs, const std::string& path) {
  auto status = fs.stat(path);
  if (!status.ok()) {
    if (wal::is_not_found(status.error())) return damaged(path, "is missing");
    return naming(path, status.error());
  }
  auto file = fs.open_read(path);
  if (!file.ok()) return naming(path, file.error());
  SummaryOnly sink;
  Status st = decode_image([&](std::span<char> out) { return (*file)->read(out); }, status->size, sink);
  if (sink.covered) return wal::LogPosition{sink.covered->sequence, sink.covered->offset};
  // Without a summary the reading ended with the file's damage.
  if (st.ok()) return damaged(path, "is damaged: no summary");
  return naming(path, st.error());
}

Result<core::ImageSummary> load_graph_image(wal::FileSystem& fs, const std::string& path,
                                            std::optional<uint64_t> length, core::LpgStore& store) {
  auto status = fs.stat(path);
  if (!status.ok()) {
    if (wal::is_not_found(status.error())) return damaged(path, "is missing");
    return naming(path, status.error());
  }
  if (length && status->size != *length) {
    return damaged(path, "holds " + std::to_string(status->size) + " bytes where " +
                             std::string(wal::kCheckpointFileName) + " records " + std::to_string(*length));
  }
  auto file = fs.open_read(path);
  if (!file.ok()) return naming(path, file.error());
  auto loader = std::make_unique<core::StoreImageLoader>(store);
  std::vector<char> buffer(kReadBuffer);
  size_t buffered = 0, at = 0;
  // Reads through a buffer, but for runs of bytes as large as it, which
  // go straight to the caller (the sections of a large image).
  auto read = [&](std::span<char> out) -> Result<size_t> {
    size_t done = 0;
    while (done < out.size()) {
      if (at == buffered) {
        if (out.size() - done >= buffer.size()) {
          VELMORA_ASSIGN_OR_RETURN(size_t n, (*file)->read(out.subspan(done)));
          if (n == 0) break;
          done += n;
          continue;
        }
        VELMORA_ASSIGN_OR_RETURN(size_t n, (*file)->read(std::span<char>(buffer)));
        if (n == 0) break;
        buffered = n;
        at = 0;
      }
      const size_t take = std::min(out.size() - done, buffered - at);
      std::copy_n(buffer.data() + at, take, out.data() + done);
      at += take;
      done += take;
    }
    return done;
  };
  // Threads pay for themselves only on images of some size.
  const unsigned decoders = status->size >= kDecodeAlongside ? kImageDecoders : 0;
  if (Status st = decode_image(read, status->size, *loader, decoders); !st.ok()) return naming(path, st.error());
  auto summary = loader->finish();
  if (!summary.ok()) return naming(path, summary.error());
  loader.reset();
#if defined(__GLIBC__)
  // The pieces passed between the reader and the loader's workers are freed
  // now: their room goes back to the system rather than staying with the
  // process.
  malloc_trim(0);
#endif
  return summary;
}

}  // namespace velmora::engine
