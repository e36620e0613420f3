#include "velmora/core/graph/store_image.h"

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>

#include "velmora/core/index/equality_key.h"

namespace velmora::core {

using common::Error;
using common::Result;
using common::Status;

namespace {

Error broken(const std::string& rule) {
  return Error::storage(common::StorageError{common::StorageError::Kind::Corruption, rule});
}

// The ids of the entities written, learnt in ascending order: a bit per id
// below a bound that follows the number of entities, a sorted list above it.
class IdMembership {
 public:
  explicit IdMembership(uint64_t count, uint64_t next_id)
      : limit_(std::min(next_id, 64 * (count + 65536))), bits_((limit_ + 63) / 64, 0) {}

  void add(std::span<const uint64_t> ids) {
    for (uint64_t id : ids) {
      if (id < limit_) bits_[id / 64] |= uint64_t{1} << (id % 64);
      else far_.push_back(id);
    }
  }
  bool contains(uint64_t id) const {
    if (id < limit_) return (bits_[id / 64] >> (id % 64)) & 1;
    return std::binary_search(far_.begin(), far_.end(), id);
  }

 private:
  uint64_t limit_;
  std::vector<uint64_t> bits_;
  std::vector<uint64_t> far_;  // ascending, as they come
};

// The values of every key of one storage, those of entities that are not
// written left out; a key without a value left goes out once, empty.
template <class Storage>
Status export_values(const Storage& storage, bool of_edges, const IdMembership& live, ImageSink& sink,
                     ImageCopy copy) {
  std::vector<std::string> keys;
  VELMORA_TRY(copy([&] { keys = storage.keys(); }));
  for (std::string& key : keys) {
    ImageValues piece;
    piece.of_edges = of_edges;
    piece.key = std::move(key);
    bool sent = false;
    std::vector<uint64_t> ids;
    std::vector<common::Value> values;
    for (std::optional<uint64_t> from = 0; from;) {
      ids.clear();
      values.clear();
      size_t bytes = 0;
      while (from && ids.size() < kImagePieceSize && bytes < kImagePieceBytes) {
        const size_t before = ids.size();
        VELMORA_TRY(copy([&] {
          from = storage.copy_values(piece.key, *from, kImageCopySize, ids, values, kImagePieceBytes - bytes);
        }));
        for (size_t i = before; i < values.size(); ++i) bytes += long_value_bytes(values[i]);
      }
      piece.ids.clear();
      piece.values.clear();
      for (size_t i = 0; i < ids.size(); ++i) {
        if (!live.contains(ids[i])) continue;
        piece.ids.push_back(ids[i]);
        piece.values.push_back(std::move(values[i]));
      }
      if (piece.ids.empty()) continue;
      VELMORA_TRY(sink.values(piece));
      sent = true;
    }
    if (!sent) {
      piece.ids.clear();
      piece.values.clear();
      VELMORA_TRY(sink.values(piece));
    }
  }
  return {};
}

}  // namespace

Status export_store_image(const LpgStore& store, ImageSummary summary, const ImageView& view, ImageSink& sink,
                          ImageCopy copy) {
  IdMembership live_nodes(summary.node_count, summary.next_node_id);
  IdMembership live_edges(summary.edge_count, summary.next_edge_id);
  VELMORA_TRY(sink.summary(std::move(summary)));

  ImageNodes nodes;
  for (std::optional<uint64_t> from = 0; from;) {
    nodes.clear();
    while (from && nodes.size() < kImagePieceSize) {
      VELMORA_TRY(copy([&] { from = store.export_image_nodes(view, *from, kImageCopySize, nodes); }));
    }
    if (nodes.size() == 0) continue;
    live_nodes.add(nodes.ids);
    VELMORA_TRY(sink.nodes(nodes));
  }
  ImageEdges edges;
  for (std::optional<uint64_t> from = 0; from;) {
    edges.clear();
    while (from && edges.size() < kImagePieceSize) {
      VELMORA_TRY(copy([&] { from = store.export_image_edges(view, *from, kImageCopySize, edges); }));
    }
    if (edges.size() == 0) continue;
    live_edges.add(edges.ids);
    VELMORA_TRY(sink.edges(edges));
  }
  ImageLists lists;
  for (bool incoming : {false, true}) {
    if (incoming && !store.has_backward_adjacency()) break;
    for (std::optional<uint64_t> from = 0; from;) {
      lists.clear();
      while (from && lists.edges.size() < kImagePieceSize) {
        VELMORA_TRY(copy([&] {
          from = store.export_image_lists(incoming, *from, kImageCopySize,
                                          [&](uint64_t id) { return live_edges.contains(id); }, lists);
        }));
      }
      if (lists.size() == 0) continue;
      VELMORA_TRY(sink.lists(lists));
    }
  }
  VELMORA_TRY(export_values(store.node_properties(), false, live_nodes, sink, copy));
  return export_values(store.edge_properties(), true, live_edges, sink, copy);
}

Status export_store_image(const LpgStore& store, const ImageSummary& base, ImageSink& sink) {
  ImageSummary summary;
  summary.epoch = base.epoch;
  summary.covered = base.covered;
  store.export_image_summary(summary);
  ImageView view;
  view.epoch = store.current_epoch();
  return export_store_image(store, std::move(summary), view, sink, [](absl::FunctionRef<void()> read) -> Status {
    read();
    return {};
  });
}

// ---- Loading ----

namespace {

// Pieces handed to the workers come back to the reader once done with: their
// columns keep their length and room, so reading the next piece into them
// neither allocates nor clears memory.
template <class Piece>
class PiecePool {
 public:
  // A piece holding what `from` held; `from` gets the columns of one given
  // back (or none).
  std::shared_ptr<Piece> take(Piece& from) {
    std::unique_ptr<Piece> piece;
    {
      std::lock_guard guard(mutex_);
      if (!free_.empty()) {
        piece = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!piece) piece = std::make_unique<Piece>();
    std::swap(*piece, from);
    return std::shared_ptr<Piece>(piece.release(), [this](Piece* done) {
      std::unique_ptr<Piece> given(done);
      {
        std::lock_guard guard(mutex_);
        if (free_.size() < kKept) free_.push_back(std::move(given));
      }
      // Past those kept, freed here, on the worker done with it, rather
      // than all at once by the reader when loading ends.
    });
  }

 private:
  // Pieces kept for the reader to read into: enough while workers keep up.
  static constexpr size_t kKept = 8;

  std::mutex mutex_;
  std::vector<std::unique_ptr<Piece>> free_;
};

// Whether a piece keeps the rules the loader checks, found in one pass
// without a branch per entry (most pieces do); a piece that does not is
// checked rule by rule to name the first one broken.
bool edges_keep_rules(const ImageEdges& edges, std::optional<uint64_t> last, uint64_t next_id, uint64_t types) {
  const size_t n = edges.size();
  if (n == 0) return true;
  bool broken = last && edges.ids[0] <= *last;
  for (size_t k = 1; k < n; ++k) broken |= edges.ids[k] <= edges.ids[k - 1];
  for (size_t k = 0; k < n; ++k) {
    broken |= (edges.ids[k] >= next_id) | (edges.src[k] >= common::kEntityIdLimit) |
              (edges.dst[k] >= common::kEntityIdLimit) | (edges.types[k] >= types);
  }
  return !broken;
}

bool lists_keep_rules(const ImageLists& lists, std::optional<uint64_t> last_key, uint64_t types) {
  bool broken = false;
  for (uint32_t type : lists.types) broken |= type >= types;
  uint64_t begin = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    const uint64_t key = lists.keys[i], end = lists.ends[i];
    if ((last_key && key <= *last_key) || end <= begin || end > lists.edges.size()) return false;
    last_key = key;
    for (uint64_t at = begin + 1; at < end; ++at) broken |= lists.edges[at] <= lists.edges[at - 1];
    begin = end;
  }
  return !broken;
}

}  // namespace

struct StoreImageLoader::Workers {
  // Pieces a worker holds in hand before the reader waits for it: enough
  // for the reader to go on to the later kinds of pieces (each worker's
  // kind comes in one run of the file) while the earlier ones are laid in.
  static constexpr size_t kQueued = 1024;

  // Set on the node worker once every node piece is in: laying out a node's
  // liveness reads the lists, so the lists wait for it.
  std::promise<void> nodes_in;
  std::shared_future<void> nodes_done = nodes_in.get_future().share();
  bool nodes_signalled = false;  // the reader's

  std::mutex failure_mutex;
  uint64_t posted = 0;  // the reader's
  // The failure of the earliest job posted that failed.
  std::optional<std::pair<uint64_t, std::string>> failure;
  std::exception_ptr thrown;

  // Room for the edge records made ahead, once the summary is in.
  std::shared_ptr<ImageEdgeLoad::EdgeRoom> edge_room;
  // Stops making it once the edges are all in.
  void edges_in() {
    if (edge_room) LpgStore::stop_image_edge_room(*edge_room);
  }

  PiecePool<ImageNodes> node_pieces;
  PiecePool<ImageEdges> edge_pieces;
  PiecePool<ImageLists> list_pieces;
  PiecePool<ImageValues> value_pieces;

  // Last, so that they stop before what their jobs use.
  SerialWorker nodes{kQueued};  // and then the tally of the edges' ends
  SerialWorker edges{kQueued};
  SerialWorker outgoing{kQueued};
  SerialWorker incoming{kQueued};
  SerialWorker node_values{kQueued};
  SerialWorker edge_values{kQueued};
  // The equality indexes the summary lists, from the node values of their
  // keys; made only when it lists any. Its jobs wait for node values jobs
  // and the node worker: it stops first.
  std::unique_ptr<SerialWorker> indexes;
};

StoreImageLoader::StoreImageLoader(LpgStore& store) : store_(store), workers_(std::make_unique<Workers>()) {}

StoreImageLoader::~StoreImageLoader() {
  // The jobs in hand finish before what they use goes.
  workers_->edges_in();
  workers_.reset();
}

void StoreImageLoader::post(SerialWorker& worker, std::function<std::optional<std::string>()> job) {
  Workers& w = *workers_;
  const uint64_t order = w.posted++;
  worker.post([&w, order, job = std::move(job)] {
    std::optional<std::string> failed;
    std::exception_ptr thrown;
    try {
      failed = job();
    } catch (...) {
      thrown = std::current_exception();
    }
    if (!failed && !thrown) return;
    std::lock_guard guard(w.failure_mutex);
    if (thrown && !w.thrown) w.thrown = thrown;
    if (failed && (!w.failure || order < w.failure->first)) w.failure.emplace(order, std::move(*failed));
  });
}

std::optional<std::string> StoreImageLoader::drain() {
  Workers& w = *workers_;
  for (SerialWorker* worker : {&w.nodes, &w.edges, &w.outgoing, &w.incoming, &w.node_values, &w.edge_values,
                               w.indexes.get()}) {
    if (worker) worker->drain();
  }
  std::lock_guard guard(w.failure_mutex);
  if (w.thrown) std::rethrow_exception(std::exchange(w.thrown, nullptr));
  if (w.failure) return w.failure->second;
  return std::nullopt;
}

Status StoreImageLoader::summary(ImageSummary summary) {
  if (stage_ != Stage::Summary) return broken("a second summary");
  if (summary.label_used.size() != summary.labels.size()) return broken("label usage does not match the labels");
  if (summary.next_node_id > common::kEntityIdLimit || summary.next_edge_id > common::kEntityIdLimit) {
    return broken("an id counter beyond the identifier range");
  }
  for (size_t i = 0; i < summary.equality_indexes.size(); ++i) {
    const ImageSummary::EqualityIndex& index = summary.equality_indexes[i];
    if (index.label >= summary.labels.size()) return broken("an equality index of a label beyond the dictionary");
    const auto begin = summary.equality_indexes.begin();
    if (std::find(begin, begin + i, index) != begin + i) return broken("an equality index listed twice");
  }
  if (!store_.load_image_dictionaries(summary)) return broken("a label or edge-type name repeats");
  // The edge table's room is made on the edge values' worker, idle until
  // the values come (after every edge).
  Workers& w = *workers_;
  w.edge_room = LpgStore::plan_image_edge_room(summary);
  post(w.edge_values, [room = w.edge_room] {
    LpgStore::make_image_edge_room(*room);
    return std::nullopt;
  });
  summary_ = std::move(summary);
  if (!summary_.equality_indexes.empty()) {
    // Each listed index is made at once, empty: it is filled as the values
    // of its key come, and stays empty when none come.
    for (const ImageSummary::EqualityIndex& index : summary_.equality_indexes) {
      auto at = std::find_if(indexed_keys_.begin(), indexed_keys_.end(),
                             [&](const auto& k) { return k.first == index.key; });
      if (at == indexed_keys_.end()) at = indexed_keys_.insert(at, {index.key, {}});
      at->second.push_back(index.label);
    }
    workers_->indexes = std::make_unique<SerialWorker>(Workers::kQueued);
    post(*workers_->indexes, [this] {
      for (const ImageSummary::EqualityIndex& index : summary_.equality_indexes) {
        store_.load_image_equality(index.label, index.key, {}, {});
      }
      return std::nullopt;
    });
  }
  stage_ = Stage::Nodes;
  return {};
}

void StoreImageLoader::signal_nodes() {
  Workers& w = *workers_;
  if (w.nodes_signalled) return;
  w.nodes_signalled = true;
  w.nodes.post([&w] { w.nodes_in.set_value(); });
}

Status StoreImageLoader::nodes(ImageNodes& nodes) {
  if (stage_ != Stage::Nodes) return broken("nodes out of place");
  if (nodes.label_ends.size() != nodes.ids.size()) return broken("node label lists do not match the nodes");
  uint32_t begin = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const uint64_t id = nodes.ids[i];
    if ((last_node_ && id <= *last_node_) || id >= summary_.next_node_id) {
      return broken("node id " + std::to_string(id) + " out of order or beyond the counter");
    }
    last_node_ = id;
    const uint32_t end = nodes.label_ends[i];
    if (end < begin || end > nodes.labels.size()) return broken("node label lists do not match the labels");
    for (uint32_t at = begin; at < end; ++at) {
      const uint32_t l = nodes.labels[at];
      if (l >= summary_.labels.size() || (at > begin && l <= nodes.labels[at - 1])) {
        return broken("node " + std::to_string(id) + " carries a label id out of order or beyond the dictionary");
      }
    }
    begin = end;
  }
  if (begin != nodes.labels.size()) return broken("node label lists do not match the labels");
  std::shared_ptr<ImageNodes> piece = workers_->node_pieces.take(nodes);
  post(workers_->nodes, [this, piece] {
    store_.load_image_nodes(*piece);
    return std::nullopt;
  });
  return {};
}

Status StoreImageLoader::edges(ImageEdges& edges) {
  if (stage_ == Stage::Nodes) {
    stage_ = Stage::Edges;
    edge_load_ = std::make_unique<ImageEdgeLoad>();
    edge_load_->edge_room = workers_->edge_room;
  }
  if (stage_ != Stage::Edges) return broken("edges out of place");
  const size_t n = edges.size();
  if (edges.src.size() != n || edges.dst.size() != n || edges.types.size() != n) {
    return broken("edge columns of different lengths");
  }
  if (edges_keep_rules(edges, last_edge_, summary_.next_edge_id, summary_.edge_types.size())) {
    if (n > 0) last_edge_ = edges.ids[n - 1];
  } else {
    for (size_t k = 0; k < n; ++k) {
      const uint64_t id = edges.ids[k];
      if ((last_edge_ && id <= *last_edge_) || id >= summary_.next_edge_id) {
        return broken("edge id " + std::to_string(id) + " out of order or beyond the counter");
      }
      last_edge_ = id;
      if (edges.src[k] >= common::kEntityIdLimit || edges.dst[k] >= common::kEntityIdLimit) {
        return broken("edge " + std::to_string(id) + " ends beyond the identifier range");
      }
      if (edges.types[k] >= summary_.edge_types.size()) {
        return broken("edge " + std::to_string(id) + " has a type beyond the dictionary");
      }
    }
  }
  Workers& w = *workers_;
  signal_nodes();
  std::shared_ptr<ImageEdges> piece = w.edge_pieces.take(edges);
  post(workers_->edges, [this, piece] {
    store_.load_image_edges(*piece, *edge_load_);
    return std::nullopt;
  });
  // After every node piece: the tally reads the labels at the ends.
  post(workers_->nodes, [this, piece] {
    store_.tally_image_edge_ends(*piece, *edge_load_);
    return std::nullopt;
  });
  return {};
}

Status StoreImageLoader::lists(ImageLists& lists) {
  workers_->edges_in();
  if (stage_ == Stage::Edges) stage_ = Stage::Lists;
  if (stage_ != Stage::Lists || !edge_load_) return broken("lists out of place");
  if (lists.incoming != lists_incoming_) {
    if (!lists.incoming) return broken("outgoing lists after incoming ones");
    lists_incoming_ = true;
    last_list_key_.reset();
  }
  if (lists.ends.size() != lists.keys.size() || lists.others.size() != lists.edges.size() ||
      lists.types.size() != lists.edges.size()) {
    return broken("node lists that do not match their edges");
  }
  if (lists_keep_rules(lists, last_list_key_, summary_.edge_types.size())) {
    if (lists.size() > 0) last_list_key_ = lists.keys.back();
  } else {
    for (uint32_t type : lists.types) {
      if (type >= summary_.edge_types.size()) return broken("a listed edge with a type beyond the dictionary");
    }
    uint64_t begin = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
      const uint64_t key = lists.keys[i], end = lists.ends[i];
      if (last_list_key_ && key <= *last_list_key_) {
        return broken("node " + std::to_string(key) + " listed out of order");
      }
      last_list_key_ = key;
      if (end <= begin || end > lists.edges.size()) return broken("node lists that do not match their edges");
      for (uint64_t at = begin + 1; at < end; ++at) {
        if (lists.edges[at] <= lists.edges[at - 1]) {
          return broken("node " + std::to_string(key) + " lists its edges out of order");
        }
      }
      begin = end;
    }
  }
  Workers& w = *workers_;
  std::shared_ptr<ImageLists> piece = w.list_pieces.take(lists);
  post(piece->incoming ? w.incoming : w.outgoing, [this, piece, &w] {
    w.nodes_done.wait();
    return store_.load_image_lists(*piece, *edge_load_);
  });
  return {};
}

Status StoreImageLoader::close_edges() {
  if (edge_load_) {
    if (auto rule = store_.load_image_adjacency(*edge_load_)) return broken(*rule);
  }
  edge_load_.reset();
  stage_ = Stage::Values;
  return {};
}

Status StoreImageLoader::values(ImageValues& values) {
  workers_->edges_in();
  // The adjacency is completed at finish, once the workers are done with it.
  if (stage_ == Stage::Nodes || stage_ == Stage::Edges || stage_ == Stage::Lists) stage_ = Stage::Values;
  if (stage_ != Stage::Values) return broken("values out of place");
  if (values.values.size() != values.ids.size()) return broken("property ids and values of different lengths");
  std::vector<std::string>& seen = values.of_edges ? edge_keys_ : node_keys_;
  const bool goes_on = !seen.empty() && seen.back() == values.key && last_of_edges_ == values.of_edges;
  if (!goes_on) {
    if (std::find(seen.begin(), seen.end(), values.key) != seen.end()) {
      return broken("property key " + values.key + " comes twice");
    }
    seen.push_back(values.key);
    last_value_id_.reset();
    last_of_edges_ = values.of_edges;
  }
  for (uint64_t id : values.ids) {
    if ((last_value_id_ && id <= *last_value_id_) || id >= common::kEntityIdLimit) {
      return broken("property " + values.key + " of id " + std::to_string(id) + " out of order");
    }
    last_value_id_ = id;
  }
  // The columns go to the worker; the key and kind stay with the caller's piece.
  std::shared_ptr<ImageValues> piece = workers_->value_pieces.take(values);
  values.of_edges = piece->of_edges;
  values.key = piece->key;
  values.ids.clear();
  // Values of a key with equality indexes: the node values worker takes
  // their equality keys before it lays the values in (which moves them), and
  // the index worker files them once every node's labels are in.
  const auto indexed = piece->of_edges ? indexed_keys_.end()
                                       : std::find_if(indexed_keys_.begin(), indexed_keys_.end(),
                                                      [&](const auto& k) { return k.first == piece->key; });
  struct Keyed {
    std::vector<uint64_t> ids;
    std::vector<uint64_t> keys;
  };
  std::shared_ptr<Keyed> keyed;
  // Held by the values job alone: should it fail first, the index job
  // learns of it as a broken promise.
  std::shared_ptr<std::promise<void>> taken;
  if (indexed != indexed_keys_.end()) {
    keyed = std::make_shared<Keyed>();
    taken = std::make_shared<std::promise<void>>();
  }
  std::shared_future<void> keys_taken = taken ? taken->get_future().share() : std::shared_future<void>();
  post(piece->of_edges ? workers_->edge_values : workers_->node_values, [this, piece, keyed, taken] {
    if (keyed) {
      keyed->ids.reserve(piece->size());
      keyed->keys.reserve(piece->size());
      for (size_t i = 0; i < piece->size(); ++i) {
        if (auto k = equality_key(piece->values[i])) {
          keyed->ids.push_back(piece->ids[i]);
          keyed->keys.push_back(*k);
        }
      }
      taken->set_value();
    }
    store_.load_image_values(*piece);
    // Their room goes back to the pool, the values (and their strings) here.
    piece->values.clear();
    return std::nullopt;
  });
  if (keyed) {
    Workers& w = *workers_;
    signal_nodes();
    post(*w.indexes, [this, &w, keyed, keys_taken, labels = &indexed->second, key = piece->key] {
      keys_taken.get();
      w.nodes_done.wait();
      for (uint32_t label : *labels) store_.load_image_equality(label, key, keyed->ids, keyed->keys);
      return std::nullopt;
    });
  }
  return {};
}

Result<ImageSummary> StoreImageLoader::finish() {
  if (stage_ == Stage::Summary || stage_ == Stage::Done) return broken("no summary");
  workers_->edges_in();
  if (auto rule = drain()) return broken(*rule);
  VELMORA_TRY(close_edges());
  store_.finish_image_load(summary_);
  stage_ = Stage::Done;
  return summary_;
}

}  // namespace velmora::core
