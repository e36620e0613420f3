#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "velmora/common/result.h"
#include "velmora/core/graph/image_content.h"
#include "velmora/core/graph/lpg_store.h"
#include "velmora/core/graph/serial_worker.h"

namespace velmora::core {

// Receives the content of an image in order: the summary once, then node
// pieces, edge pieces, the list pieces of the outgoing and then of the
// incoming index, and value pieces, each kind in ascending id order (the
// values key by key). A failure stops the stream. A sink may take the
// columns of a piece it is handed, leaving others (of any length) in their
// place.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  virtual common::Status summary(ImageSummary summary) = 0;
  virtual common::Status nodes(ImageNodes& nodes) = 0;
  virtual common::Status edges(ImageEdges& edges) = 0;
  virtual common::Status lists(ImageLists& lists) = 0;
  virtual common::Status values(ImageValues& values) = 0;
};

// Entities or values per piece handed to a sink.
inline constexpr size_t kImagePieceSize = 64 * 1024;
// Entities or values per copy out of a store that writers go on changing
// (what a writer may have to wait for).
inline constexpr size_t kImageCopySize = 4 * 1024;
// Bytes of text and byte values per piece of values, about: long values come
// in smaller pieces, so that writing an image never holds buffers large
// enough to stall the threads that go on writing.
inline constexpr size_t kImagePieceBytes = 4 << 20;

// Runs a copy of one piece out of the store; returns an error instead to
// stop the export (the copy then does not run).
using ImageCopy = absl::FunctionRef<common::Status(absl::FunctionRef<void()>)>;

// Streams the content of `store` that `view` holds to `sink`: `summary`
// (the counters, dictionaries and counts taken with the view, the epoch and
// log position the image covers), then the nodes and edges the view holds,
// their labels and property values as they stand, and the lists of the
// adjacency indexes (each node's edges in id order) keeping those edges.
// Every read of the store runs inside `copy`, kImageCopySize entities or
// values at a time: writers may change the store between copies, but no copy
// may see a change that could still be undone (a transaction's uncommitted
// one, a statement's under way).
common::Status export_store_image(const LpgStore& store, ImageSummary summary, const ImageView& view,
                                  ImageSink& sink, ImageCopy copy);

// The same for a store that no writer changes and where no transaction holds
// uncommitted changes (readers may run): everything visible at the store
// epoch, `base` giving the epoch and log position the image covers.
common::Status export_store_image(const LpgStore& store, const ImageSummary& base, ImageSink& sink);

// Builds a new, empty store from an image's content, taking the store's locks
// once per piece rather than once per entity: node and edge records as their
// pieces arrive, each node's list as its piece arrives (an index whose lists
// do not come, as in images of version 1, is built from the edge records at
// the end), property columns a piece at a time. Content that breaks the
// image's rules (ids out of order or out of range, a name id beyond its
// dictionary, a piece out of place) fails with a Storage corruption error
// naming the rule; the store must then be dropped.
//
// The pieces are checked as they arrive, and laid into the store on worker
// threads while the caller reads on: the node records and then the tally of
// the edges' ends, the edge records, the outgoing lists, the incoming lists,
// the node values and the edge values each on a worker of their own, and
// the equality indexes the summary lists (filled from the node values of
// their keys) on one more. finish() waits for them all.
class StoreImageLoader final : public ImageSink {
 public:
  explicit StoreImageLoader(LpgStore& store);
  ~StoreImageLoader() override;

  common::Status summary(ImageSummary summary) override;
  common::Status nodes(ImageNodes& nodes) override;
  common::Status edges(ImageEdges& edges) override;
  common::Status lists(ImageLists& lists) override;
  common::Status values(ImageValues& values) override;
  // Completes the store; the summary it was given.
  common::Result<ImageSummary> finish();

 private:
  enum class Stage { Summary, Nodes, Edges, Lists, Values, Done };
  struct Workers;
  common::Status close_edges();
  // Tells the node worker's waiters, once, that every node piece is posted.
  void signal_nodes();
  // Runs `job` on `worker`, keeping the first failure (by the order jobs
  // were posted in) for finish().
  void post(SerialWorker& worker, std::function<std::optional<std::string>()> job);
  // Waits for every job posted; the first failure any of them met.
  std::optional<std::string> drain();

  LpgStore& store_;
  std::unique_ptr<Workers> workers_;
  Stage stage_ = Stage::Summary;
  ImageSummary summary_;
  std::unique_ptr<ImageEdgeLoad> edge_load_;
  std::optional<uint64_t> last_node_;
  std::optional<uint64_t> last_edge_;
  // The direction and last node of the lists so far.
  bool lists_incoming_ = false;
  std::optional<uint64_t> last_list_key_;
  // The keys seen so far of nodes and of edges; the kind and last id of the current key.
  std::vector<std::string> node_keys_;
  std::vector<std::string> edge_keys_;
  std::optional<uint64_t> last_value_id_;
  bool last_of_edges_ = false;
  // The keys of the equality indexes the summary lists, each with its labels.
  std::vector<std::pair<std::string, std::vector<uint32_t>>> indexed_keys_;
};

}  // namespace velmora::core
