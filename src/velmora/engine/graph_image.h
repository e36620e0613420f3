#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/common/ids.h"
#include "velmora/common/result.h"
#include "velmora/core/graph/image_content.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/core/graph/store_image.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/file_system.h"

namespace velmora::engine {

// Graph image files (their bytes: graph_image_format.h; their names:
// wal/log_files.h). An image holds the committed graph as the log holds it up
// to a position, so that opening reads it and replays only the log after it.

// Writes the image of `store` that goes on at log position `start`, with
// `epoch`, as dir/image_file_name(start.sequence): into a temporary file that
// is synced, closed, renamed into place, and the directory synced. Returns
// its length. A failure leaves no file under the image's name. Call while no
// writer changes the store and no transaction holds uncommitted changes.
common::Result<uint64_t> write_graph_image(wal::FileSystem& fs, const std::string& dir, const core::LpgStore& store,
                                           common::EpochId epoch, wal::LogPosition start);

// The same for a store that writers go on changing: what `view` holds of it,
// copied a piece at a time through `copy` (core::export_store_image), with
// `summary` taken with the view (its epoch and position set). A copy that
// fails stops the write: the temporary file is removed and the error returned.
common::Result<uint64_t> write_graph_image(wal::FileSystem& fs, const std::string& dir, const core::LpgStore& store,
                                           core::ImageSummary summary, const core::ImageView& view,
                                           core::ImageCopy copy);

// Where the image at `path` goes on in the log, read from its header and
// summary only. A file cut short or damaged there fails as load_graph_image
// does; damage further on is found by the load.
common::Result<wal::LogPosition> read_image_start(wal::FileSystem& fs, const std::string& path);

// Loads the image at `path` into `store`, a new one; `length` is the length
// checkpoint.meta records for it, if any. A file that is missing, of another
// length, cut short, damaged or of an unknown version fails with a Storage
// corruption error naming it ("Graph image \"...\" is damaged: ..."); a
// failure to read it is an I/O error naming it. The store is then to be
// dropped.
common::Result<core::ImageSummary> load_graph_image(wal::FileSystem& fs, const std::string& path,
                                                    std::optional<uint64_t> length, core::LpgStore& store);

}  // namespace velmora::engine
