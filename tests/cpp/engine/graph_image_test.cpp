// Graph images in the database directory: every damage of one is refused by
// name, a death at any moment of writing one (or of removing the files it
// covers) leaves a directory that opens to the same graph, directories
// written before images existed open and go on, and image + log tail give
// what the log alone gives.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "engine_test_support.h"
#include "graph_model.h"
#include "velmora/common/text.h"
#include "velmora/engine/graph_image_format.h"
#include "velmora/engine/transaction.h"
#include "velmora/wal/checkpoint_metadata.h"
#include "velmora/wal/encoding.h"
#include "velmora/wal/frame.h"
#include "velmora/wal/log_files.h"

namespace velmora::engine {
namespace {

using common::EdgeId;
using common::NodeId;
using common::Value;
using namespace testing;
using wal::testing::MemoryFileSystem;

const std::string kMeta = "/db/wal/checkpoint.meta";

std::vector<std::string> files_named(const MemoryFileSystem& fs, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> out;
  for (const std::string& f : fs.files()) {
    if (f.starts_with(prefix) && f.ends_with(suffix)) out.push_back(f);
  }
  return out;
}
std::vector<std::string> images(const MemoryFileSystem& fs) { return files_named(fs, "/db/wal/graph_", ".img"); }
std::vector<std::string> logs(const MemoryFileSystem& fs) { return files_named(fs, "/db/wal/wal_", ".log"); }

// A small graph with every kind of value, labels, a deleted node whose edge
// stays, a deleted edge, a removed property and a rolled-back transaction.
void small_graph(VelmoraDB& db) {
  const std::vector<std::string> ab{"A", "B"}, c{"C"};
  const NodeId a = *db.create_node_with_props(
      ab, {{"i", Value::int64(-7)},
           {"f", Value::float64(-0.0)},
           {"s", Value::string("a string longer than fits inline")},
           {"b", Value::boolean(true)},
           {"n", Value::null()},
           {"t", Value::timestamp(common::Timestamp{-1234567})},
           {"l", Value::list({Value::int64(1), Value::list({Value::string("x")})})},
           {"m", Value::map({common::MapEntry{common::PropertyKey("k"), Value::float64(1.5)}})}});
  const NodeId b = *db.create_node_with_props(c, {{"bytes", Value::bytes(std::vector<uint8_t>{0, 255, 7})}});
  const NodeId gone = *db.create_node(c);
  const EdgeId e = *db.create_edge_with_props(a, b, "R", {{"w", Value::float64(2.5)}});
  (void)*db.create_edge(gone, a, "S");
  const EdgeId dropped = *db.create_edge(b, a, "R");
  ASSERT_TRUE(*db.delete_edge(dropped));
  ASSERT_TRUE(*db.delete_node(gone));
  ASSERT_TRUE(db.set_edge_property(e, "x", Value::int64(1)).ok());
  ASSERT_TRUE(db.remove_edge_property(e, "x").ok());
  auto tx = db.begin_transaction();
  ASSERT_TRUE(tx->execute("INSERT (:T {z: 1})").ok());
  ASSERT_TRUE(tx->rollback().ok());
}

// ---- Damage ----

class DamagedImage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_or_die(persistent_config("/db", &fs_));
    small_graph(*db);
    // An equality index (made by the third lookup), which the image lists.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->execute("MATCH (a:A) WHERE a.i = -7 RETURN a").ok());
    ASSERT_EQ(db->store()->equality_indexes_held().size(), 1u);
    graph_ = dump(*db);
    ASSERT_TRUE(db->close().ok());
    ASSERT_EQ(images(fs_).size(), 1u);
    image_ = images(fs_)[0];
    bytes_ = fs_.contents(image_);
    // The image alone holds the graph: the log holds nothing before it.
    ASSERT_EQ(logs(fs_).size(), 1u);
    auto copy = fs_.copy();
    auto reopened = open_or_die(persistent_config("/db", copy.get()));
    ASSERT_EQ(dump(*reopened), graph_);
    ASSERT_EQ(reopened->store()->equality_indexes_held().size(), 1u);
  }

  // Opens a copy whose image holds `bytes` (and has no metadata when asked):
  // the error, which must name the image.
  std::string refused(const std::string& bytes, bool metadata = true) {
    auto copy = fs_.copy();
    copy->set_contents(image_, bytes);
    if (!metadata) copy->remove(kMeta);
    auto db = VelmoraDB::with_config(persistent_config("/db", copy.get()));
    if (db.ok()) {
      ADD_FAILURE() << "opened to " << (dump(**db) == graph_ ? "the same graph" : "another graph");
      return {};
    }
    const std::string text = db.error().to_string();
    EXPECT_EQ(db.error().kind(), common::Error::Kind::Storage) << text;
    EXPECT_TRUE(text.starts_with("Storage error: Storage corruption: Graph image " + common::quote(image_) + " "))
        << text;
    return text;
  }

  MemoryFileSystem fs_;
  std::string graph_;
  std::string image_;
  std::string bytes_;
};

TEST_F(DamagedImage, EveryChangedByteIsRefused) {
  ASSERT_GT(bytes_.size(), 100u);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(i) + " ^ " + std::to_string(flip));
      std::string damaged = bytes_;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      refused(damaged, i % 2 == 0);
    }
  }
}

TEST_F(DamagedImage, EveryCutAndAnyTailIsRefused) {
  for (size_t n = 0; n < bytes_.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    EXPECT_NE(refused(bytes_.substr(0, n), true).find("holds " + std::to_string(n) + " bytes where"), std::string::npos);
    // Without checkpoint.meta the image alone tells it is not whole.
    EXPECT_NE(refused(bytes_.substr(0, n), false).find("is damaged: "), std::string::npos);
  }
  refused(bytes_ + "x", true);
  EXPECT_NE(refused(bytes_ + "x", false).find("bytes after its end section"), std::string::npos);
}

TEST_F(DamagedImage, AnUnknownVersionOrAMissingNamedImageIsRefused) {
  for (uint32_t version : {0u, kImageVersion + 1}) {
    std::string other = bytes_;
    std::string header = other.substr(0, 8);
    wal::put_u32le(header, version);
    wal::put_u32le(header, wal::frame_checksum(header));
    other.replace(0, header.size(), header);
    EXPECT_NE(refused(other).find("unsupported version " + std::to_string(version)), std::string::npos);
  }

  auto copy = fs_.copy();
  copy->remove(image_);
  auto db = VelmoraDB::with_config(persistent_config("/db", copy.get()));
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().to_string(),
            "Storage error: Storage corruption: Graph image " + common::quote(image_) + " is missing");
}

// checkpoint.meta deleted or damaged (the way back from a damaged log says to
// delete it): opening goes on from the newest image and the log after it.
TEST(DamagedMetadata, OpensFromTheNewestImageAndGoesOn) {
  MemoryFileSystem fs;
  std::string graph;
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    small_graph(*db);
    ASSERT_TRUE(db->close().ok());
  }
  auto db = open_or_die(persistent_config("/db", &fs));
  const std::vector<std::string> tail{"Tail"};
  ASSERT_TRUE(db->create_node_with_props(tail, {{"k", Value::int64(1)}}).ok());  // after the image
  graph = dump(*db);
  ASSERT_EQ(images(fs).size(), 1u);
  const std::string meta = fs.contents(kMeta);
  const std::map<std::string, std::optional<std::string>> damages{
      {"deleted", std::nullopt}, {"emptied", ""}, {"cut", meta.substr(0, 2)}, {"garbled", std::string(meta.size(), '\xFF')}};
  for (const auto& [name, bytes] : damages) {
    SCOPED_TRACE(name);
    auto copy = fs.copy();
    if (bytes) copy->set_contents(kMeta, *bytes);
    else copy->remove(kMeta);
    auto opened = open_or_die(persistent_config("/db", copy.get()));
    ASSERT_EQ(dump(*opened), graph);
    ASSERT_TRUE(opened->create_node({}).ok());
    const std::string more = dump(*opened);
    ASSERT_TRUE(opened->close().ok());
    opened.reset();
    EXPECT_EQ(dump(*open_or_die(persistent_config("/db", copy.get()))), more);
  }
}

// ---- An image under another name ----

// Every file of the directory with its bytes.
std::map<std::string, std::string> snapshot(const MemoryFileSystem& fs) {
  std::map<std::string, std::string> out;
  for (const std::string& f : fs.files()) out[f] = fs.contents(f);
  return out;
}

// An image whose name is not that of the log position inside it (renamed,
// or an older one copied in under a newer number) would have opening remove
// what its name marks as covered, or go on from the wrong place: it is
// refused by name, with or without checkpoint.meta, and nothing is changed;
// moved out of the way, the directory opens to its graph.
TEST(MisnamedImage, IsRefusedByNameAndNothingChanges) {
  MemoryFileSystem fs;
  std::string old_image;
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    small_graph(*db);
    ASSERT_TRUE(db->close().ok());
    old_image = fs.contents("/db/wal/graph_00000001.img");
    db = open_or_die(persistent_config("/db", &fs));
    // Enough changes for close to write a new image.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(db->create_node(std::vector<std::string>{"Later"}).ok());
    ASSERT_TRUE(db->close().ok());
  }
  const std::string graph = dump(*open_or_die(persistent_config("/db", fs.copy().get())));
  ASSERT_EQ(images(fs), std::vector<std::string>{"/db/wal/graph_00000002.img"});
  const std::string current = fs.contents("/db/wal/graph_00000002.img");

  struct Case {
    const char* name;
    std::function<void(MemoryFileSystem&)> change;
    const char* misnamed;  // the image the error names
    const char* named;     // the log file its name gives
    const char* goes_on_at;
    std::string put_right;  // a path to remove, so that it opens
  };
  const Case cases[] = {
      {"the only image renamed, checkpoint.meta deleted",
       [&](MemoryFileSystem& f) {
         f.remove("/db/wal/graph_00000002.img");
         f.set_contents("/db/wal/graph_00000009.img", current);
         f.remove(kMeta);
       },
       "/db/wal/graph_00000009.img", "9", "log file 2 byte ", ""},
      {"an older image under a newer number",
       [&](MemoryFileSystem& f) { f.set_contents("/db/wal/graph_00000007.img", old_image); },
       "/db/wal/graph_00000007.img", "7", "log file 1 byte ", "/db/wal/graph_00000007.img"},
      {"an older image under a newer number, checkpoint.meta deleted",
       [&](MemoryFileSystem& f) {
         f.set_contents("/db/wal/graph_00000007.img", old_image);
         f.remove(kMeta);
       },
       "/db/wal/graph_00000007.img", "7", "log file 1 byte ", "/db/wal/graph_00000007.img"},
      {"an image copied in under a lower number than its own",
       [&](MemoryFileSystem& f) { f.set_contents("/db/wal/graph_00000000.img", current); },
       "/db/wal/graph_00000000.img", "0", "log file 2 byte ", "/db/wal/graph_00000000.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = fs.copy();
    c.change(*copy);
    const auto before = snapshot(*copy);
    auto db = VelmoraDB::with_config(persistent_config("/db", copy.get()));
    ASSERT_FALSE(db.ok());
    const std::string text = db.error().to_string();
    EXPECT_TRUE(text.starts_with("Storage error: Storage corruption: Graph image " + common::quote(c.misnamed) +
                                 " goes on at " + c.goes_on_at))
        << text;
    EXPECT_NE(text.find(", not at log file " + std::string(c.named) + " as its name says"), std::string::npos) << text;
    EXPECT_EQ(snapshot(*copy), before);
    if (c.put_right.empty()) {
      copy->remove(c.misnamed);
      copy->set_contents("/db/wal/graph_00000002.img", current);  // its own name back
    } else {
      copy->remove(c.put_right);
    }
    EXPECT_EQ(dump(*open_or_die(persistent_config("/db", copy.get()))), graph);
  }
}

// ---- Deaths while writing an image ----

// Every state a death leaves while `act` runs: what a killed process leaves
// (everything it wrote), and what a power loss leaves (what was synced, the
// rest cut or garbled), taken before each change of the file system.
std::vector<std::unique_ptr<MemoryFileSystem>> deaths_during(MemoryFileSystem& fs, std::mt19937_64& rng,
                                                             const std::function<void()>& act) {
  std::vector<std::unique_ptr<MemoryFileSystem>> out;
  fs.set_observer([&](const MemoryFileSystem& now) {
    out.push_back(now.copy());
    out.push_back(now.crash(rng));
  });
  act();
  fs.set_observer(nullptr);
  out.push_back(fs.copy());
  out.push_back(fs.crash(rng));
  return out;
}

Config synced(MemoryFileSystem* fs, uint64_t max_log_size = wal::kDefaultMaxLogSize) {
  Config config = persistent_config("/db", fs);
  config.durability = wal::WalDurability::commit_sync();  // every change synced: a power loss keeps it
  config.max_log_size = max_log_size;
  return config;
}

TEST(ImageDeaths, ADeathAtAnyStepOfCloseLeavesTheSameGraph) {
  std::mt19937_64 rng(1);
  for (int round = 0; round < 3; ++round) {
    MemoryFileSystem fs;
    std::string graph;
    {
      auto db = open_or_die(synced(&fs));
      for (int r = 0; r <= round; ++r) {
        // An image already there, from an earlier close, for later rounds.
        small_graph(*db);
        if (r < round) {
          ASSERT_TRUE(db->close().ok());
          db = open_or_die(synced(&fs));
        }
      }
      graph = dump(*db);
      auto states = deaths_during(fs, rng, [&] { ASSERT_TRUE(db->close().ok()); });
      ASSERT_GT(states.size(), 20u);
      for (size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(round) + " state " + std::to_string(i));
        auto opened = open_or_die(synced(states[i].get()));
        ASSERT_EQ(dump(*opened), graph);
        // It goes on: another image over it, then the same graph again.
        ASSERT_TRUE(opened->create_node({}).ok());
        const std::string more = dump(*opened);
        ASSERT_TRUE(opened->close().ok());
        opened.reset();
        ASSERT_EQ(dump(*open_or_die(synced(states[i].get()))), more);
      }
    }
  }
}

// Opening a directory whose checkpoint.meta is gone or damaged, holding what
// earlier deaths leave (an older image, a log file the newer image covers, a
// temporary image, a torn tail): the open takes the newest image, cuts the
// tail, writes checkpoint.meta anew and then removes the rest. A death at any
// step of it leaves a directory that opens to the same graph, and the image
// the open loaded is never gone.
TEST(ImageDeaths, ADeathAtAnyStepOfAnOpenThatTidiesUpLeavesTheSameGraph) {
  std::mt19937_64 rng(8);
  MemoryFileSystem fs;
  std::map<std::string, std::string> leftovers;
  {
    auto db = open_or_die(synced(&fs));
    small_graph(*db);
    ASSERT_TRUE(db->close().ok());
    for (const std::string& f : fs.files()) {
      if (f != kMeta) leftovers[f] = fs.contents(f);
    }
    db = open_or_die(synced(&fs));
    // Enough changes for close to write a new image.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(db->create_node(std::vector<std::string>{"Later"}).ok());
    ASSERT_TRUE(db->close().ok());
  }
  const std::string graph = dump(*open_or_die(synced(fs.copy().get())));
  const std::string image = "/db/wal/graph_00000002.img";
  ASSERT_EQ(images(fs), std::vector<std::string>{image});
  ASSERT_EQ(leftovers.count("/db/wal/graph_00000001.img"), 1u);
  const std::string newest_log = logs(fs).back();
  for (bool garbled : {false, true}) {
    SCOPED_TRACE(garbled ? "checkpoint.meta garbled" : "checkpoint.meta deleted");
    auto dir = fs.copy();
    for (const auto& [path, bytes] : leftovers) dir->set_contents(path, bytes);
    dir->set_contents(image + ".tmp", "half an image");
    dir->set_contents(newest_log, dir->contents(newest_log) + "abc");
    if (garbled) dir->set_contents(kMeta, "\xFE\xFF");
    else dir->remove(kMeta);
    std::shared_ptr<VelmoraDB> opened;
    auto states = deaths_during(*dir, rng, [&] { opened = open_or_die(synced(dir.get())); });
    ASSERT_GT(states.size(), 10u);
    ASSERT_EQ(dump(*opened), graph);
    std::vector<wal::OpenNote::Kind> kinds;
    for (const wal::OpenNote& note : opened->take_open_notes()) kinds.push_back(note.kind);
    std::vector<wal::OpenNote::Kind> expected{wal::OpenNote::Kind::TailCut};
    if (garbled) expected.insert(expected.begin(), wal::OpenNote::Kind::MetadataRewritten);
    EXPECT_EQ(kinds, expected);
    // Once open, only the image and the log after it are left.
    EXPECT_EQ(images(*dir), std::vector<std::string>{image});
    EXPECT_EQ(logs(*dir), std::vector<std::string>{newest_log});
    EXPECT_FALSE(dir->exists(image + ".tmp"));
    opened.reset();
    for (size_t i = 0; i < states.size(); ++i) {
      SCOPED_TRACE("state " + std::to_string(i));
      ASSERT_TRUE(states[i]->exists(image));
      ASSERT_EQ(dump(*open_or_die(synced(states[i].get()))), graph);
    }
  }
}

// Images written in the background as the log grows, while writes go on:
// every state a death leaves, at any step of the writes or of an image
// (taken from whichever thread changes the files), opens to a graph the
// process had acknowledged, or one with the write under way.
TEST(ImageDeaths, ADeathAtAnyStepOfABackgroundImageLosesNothingAcknowledged) {
  std::mt19937_64 rng(2);
  MemoryFileSystem fs;
  auto db = open_or_die(synced(&fs, 200));
  GraphModel model;
  std::mt19937_64 ops(3);
  // graphs[k]: the graph once k writes were acknowledged, with the id
  // counters then.
  std::vector<std::string> graphs{dump(*db)};
  std::vector<std::pair<uint64_t, uint64_t>> counters{{0, 0}};
  struct State {
    std::unique_ptr<MemoryFileSystem> fs;
    size_t first, last;  // the acknowledged writes may be any count in [first, last]
  };
  std::mutex mutex;
  std::vector<State> states;
  std::atomic<size_t> acknowledged{0};
  std::set<std::string> images_seen;
  fs.set_observer([&](const MemoryFileSystem& now) {
    const size_t first = acknowledged.load();
    auto killed = now.copy();
    std::lock_guard lock(mutex);
    auto lost_power = now.crash(rng);
    // The write under way may be in the files too.
    const size_t last = acknowledged.load() + 1;
    states.push_back({std::move(killed), first, last});
    states.push_back({std::move(lost_power), first, last});
    for (const std::string& image : images(now)) images_seen.insert(image);
  });
  for (int step = 0; step < 150; ++step) {
    Op op = random_op(model, ops, true);
    const Outcome outcome = run_op(*db, op);
    if (outcome.ok) apply_op(model, op, outcome);
    graphs.push_back(dump(*db));
    counters.emplace_back(db->store()->next_node_id().value, db->store()->next_edge_id().value);
    acknowledged.store(graphs.size() - 1);
  }
  db->wait_for_image();
  fs.set_observer(nullptr);
  EXPECT_GE(images_seen.size(), 2u);  // images came and replaced one another
  // The log files the newest image covers went.
  auto meta = wal::decode_checkpoint_metadata(fs.contents(kMeta));
  ASSERT_TRUE(meta.ok() && meta->image);
  for (const std::string& log : logs(fs)) EXPECT_GE(wal::sequence_from_path(log).value_or(0), meta->image->start.sequence);
  for (size_t i = 0; i < states.size(); ++i) {
    const State& state = states[i];
    SCOPED_TRACE("state " + std::to_string(i) + " after " + std::to_string(state.first) + " writes");
    auto opened = open_or_die(synced(state.fs.get(), 200));
    const std::string seen = dump(*opened);
    bool known = false;
    for (size_t k = state.first; k <= state.last && k < graphs.size() && !known; ++k) known = seen == graphs[k];
    ASSERT_TRUE(known) << seen << "\nacknowledged:\n" << graphs[state.first];
    if (i % 2 == 0) {
      // A killed process hands out no id again (after a power loss, the ids
      // of a rolled-back transaction wait for the next sync).
      EXPECT_GE(opened->store()->next_node_id().value, counters[state.first].first);
      EXPECT_GE(opened->store()->next_edge_id().value, counters[state.first].second);
    }
  }
}

// A graph of a few nodes without labels, ids 0 to 4: the image close writes
// of it opens again.
TEST(SmallImages, UnlabelledNodesFromIdZeroOpenAgain) {
  MemoryFileSystem fs;
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db->create_node({}).ok());
    ASSERT_TRUE(db->close().ok());
  }
  ASSERT_EQ(images(fs).size(), 1u);
  EXPECT_EQ(open_or_die(persistent_config("/db", &fs))->store()->node_count(), 5u);
}

// ---- Directories written before images ----

TEST(OldDirectories, OpenAndGoOnWithImages) {
  for (bool four_varints : {false, true}) {
    SCOPED_TRACE(four_varints ? "four-varint metadata" : "metadata with the log length");
    MemoryFileSystem fs;
    Config old = log_only_config("/db", &fs);
    old.max_log_size = 300;
    GraphModel model;
    std::mt19937_64 rng(4);
    {
      auto db = open_or_die(old);
      for (int i = 0; i < 80; ++i) {
        Op op = random_op(model, rng, true);
        apply_op(model, op, run_op(*db, op));
      }
      ASSERT_TRUE(db->close().ok());
    }
    ASSERT_GE(logs(fs).size(), 4u);
    ASSERT_TRUE(images(fs).empty());
    if (four_varints) {
      auto meta = wal::decode_checkpoint_metadata(fs.contents(kMeta));
      ASSERT_TRUE(meta.ok());
      meta->log_length.reset();
      fs.set_contents(kMeta, wal::encode_checkpoint_metadata(*meta));
    }
    Config now = persistent_config("/db", &fs);
    now.max_log_size = 300;
    auto db = open_or_die(now);
    ASSERT_EQ(canonical(*db), model.canonical());
    for (int i = 0; i < 40; ++i) {
      Op op = random_op(model, rng, true);
      apply_op(model, op, run_op(*db, op));
    }
    auto killed = fs.copy();
    ASSERT_EQ(canonical(*open_or_die(persistent_config("/db", killed.get()))), model.canonical());
    ASSERT_TRUE(db->close().ok());
    db.reset();
    EXPECT_EQ(images(fs).size(), 1u);
    EXPECT_EQ(logs(fs).size(), 1u);  // the files the image covers are gone
    EXPECT_EQ(canonical(*open_or_die(now)), model.canonical());
  }
}

// A directory whose image has version 1 (written by the first writer of
// images: tests/cpp/engine/data/image_version_1 holds small_graph's) opens to
// that graph, goes on, and its next image has the current version.
TEST(OldDirectories, AnImageOfVersionOneOpensAndGoesOn) {
  MemoryFileSystem fs;
  const std::string data = VELMORA_SOURCE_DIR "/tests/cpp/engine/data/image_version_1/wal/";
  for (const char* name : {"checkpoint.meta", "graph_00000001.img", "wal_00000001.log"}) {
    std::ifstream in(data + name, std::ios::binary);
    ASSERT_TRUE(in) << data + name;
    fs.set_contents(std::string("/db/wal/") + name, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  ASSERT_EQ(wal::get_u32le(fs.contents("/db/wal/graph_00000001.img").data() + 8), 1u);
  MemoryFileSystem log_fs;
  auto expected = open_or_die(log_only_config("/db", &log_fs));
  small_graph(*expected);

  auto db = open_or_die(persistent_config("/db", &fs));
  ASSERT_EQ(dump(*db), dump(*expected));
  for (VelmoraDB* d : {db.get(), expected.get()}) {
    // As many changes as the graph holds: enough for close to write an image.
    for (int i = 0; i < 8; ++i) {
      const NodeId n = *d->create_node(std::vector<std::string>{"A"});
      ASSERT_TRUE(d->create_edge(n, NodeId(0), "R").ok());
    }
    ASSERT_TRUE(d->delete_edge(EdgeId(0)).ok());
  }
  ASSERT_TRUE(db->close().ok());
  db.reset();
  ASSERT_EQ(images(fs).size(), 1u);
  EXPECT_EQ(wal::get_u32le(fs.contents(images(fs)[0]).data() + 8), kImageVersion);
  EXPECT_EQ(dump(*open_or_die(persistent_config("/db", &fs))), dump(*expected));
}

// ---- Image + log tail against the log alone ----

// The same random history (direct calls, statements, transactions committed
// and rolled back, with open transactions at times) in a database that
// writes images as its small log files fill, and in one that keeps the log
// alone: both reopen to the live graph after every step, ids included.
TEST(ImageAndTail, AgreeWithTheLogAlone) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    MemoryFileSystem with_images, log_alone;
    Config a = persistent_config("/db", &with_images);
    a.max_log_size = 250;
    Config b = log_only_config("/db", &log_alone);
    b.max_log_size = 250;
    auto db_a = open_or_die(a);
    auto db_b = open_or_die(b);
    GraphModel model;
    std::mt19937_64 rng(seed);
    std::unique_ptr<Transaction> open_a, open_b;  // held open across steps at times
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (step % 25 == 5) {
        open_a = db_a->begin_transaction();
        open_b = db_b->begin_transaction();
        ASSERT_TRUE(open_a->execute("INSERT (:Held {k: 1})").ok());
        ASSERT_TRUE(open_b->execute("INSERT (:Held {k: 1})").ok());
      }
      if (step % 25 == 15) {
        const bool commit = step % 50 == 15;
        ASSERT_TRUE((commit ? open_a->commit() : open_a->rollback()).ok());
        ASSERT_TRUE((commit ? open_b->commit() : open_b->rollback()).ok());
        open_a.reset();
        open_b.reset();
      }
      Op op = random_op(model, rng, true);
      const Outcome oa = run_op(*db_a, op);
      const Outcome ob = run_op(*db_b, op);
      ASSERT_EQ(oa.ok, ob.ok);
      ASSERT_EQ(oa.id, ob.id);
      if (oa.ok) apply_op(model, op, oa);
      if (open_a) continue;  // the held change shows in memory, not in a reopened copy
      auto copy_a = with_images.copy();
      auto copy_b = log_alone.copy();
      auto reopened_a = open_or_die(persistent_config("/db", copy_a.get()));
      auto reopened_b = open_or_die(log_only_config("/db", copy_b.get()));
      ASSERT_EQ(canonical(*reopened_a), canonical(*db_a));
      ASSERT_EQ(canonical(*reopened_b), canonical(*reopened_a));
      EXPECT_GE(reopened_a->store()->next_node_id(), db_a->store()->next_node_id());
      EXPECT_GE(reopened_a->store()->next_edge_id(), db_a->store()->next_edge_id());
    }
    EXPECT_FALSE(images(with_images).empty());
    EXPECT_TRUE(images(log_alone).empty());
  }
}

// ---- Equality indexes through an image and its tail ----

// An equality index a database made reopens made: the image lists it, the
// open builds it, and a log tail replayed after the image (values changed,
// removed and of other kinds, labelled nodes made, nodes deleted) keeps it
// current. It files what a lookup files on the same graph reopened from
// the log alone, and lookups answer alike.
TEST(ImageAndTail, EqualityIndexesReopenMadeAndKeptCurrent) {
  MemoryFileSystem with_images, log_alone;
  const Config a_config = persistent_config("/db", &with_images), b_config = log_only_config("/db", &log_alone);
  auto a = open_or_die(a_config);
  auto b = open_or_die(b_config);
  // Each change made alike in both.
  auto both = [&](auto&& change) {
    change(*a);
    change(*b);
  };
  std::vector<Value> pool = {Value::int64(3),       Value::float64(3.0), Value::string("3"),
                             Value::null(),         Value::boolean(true), Value::float64(std::nan("")),
                             Value::list({Value::int64(3)}), Value::float64(0.1 + 0.2), Value::float64(0.3)};
  for (int i = 0; i < 40; ++i) pool.push_back(Value::int64(1000 + i));
  const std::vector<std::vector<std::string>> label_sets = {{"User"}, {"User", "Admin"}, {"Product"}, {}};
  std::mt19937_64 rng(11);
  uint64_t made = 0;
  // Labelled nodes with values, some without the key, some deleted.
  auto grow = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const auto& labels = label_sets[rng() % label_sets.size()];
      engine::Properties props;
      if (rng() % 5) props.emplace_back("uid", pool[rng() % pool.size()]);
      both([&](VelmoraDB& db) { (void)db.create_node_with_props(labels, props); });
      ++made;
      const NodeId gone(rng() % made);
      if (rng() % 9 == 0) both([&](VelmoraDB& db) { (void)db.delete_node(gone); });
    }
  };
  const std::string lookup = "MATCH (u:User) WHERE u.uid = $v RETURN count(u)";
  auto answers = [&](VelmoraDB& db) {
    std::vector<Value> out;
    for (const Value& v : pool) {
      auto r = db.execute_with_params(lookup, QueryParams{{"v", v}});
      EXPECT_TRUE(r.ok()) << r.error().to_string();
      if (r.ok()) out.push_back(r->rows.at(0).at(0));
    }
    return out;
  };
  auto user_uid = [](const VelmoraDB& db) {
    const auto& store = *db.store();
    return store.equality_index_filed(*store.find_label_id("User"), "uid");
  };
  // Reopens `a` and checks its index against a lookup's on the graph
  // reopened from the log alone.
  auto reopen_and_compare = [&] {
    a = open_or_die(a_config);
    ASSERT_EQ(a->store()->equality_indexes_held().size(), 1u);
    auto copy = log_alone.copy();
    auto from_log = open_or_die(log_only_config("/db", copy.get()));
    ASSERT_EQ(dump(*from_log), dump(*a));
    ASSERT_FALSE(user_uid(*from_log).has_value());
    EXPECT_EQ(answers(*a), answers(*from_log));  // which builds from_log's
    ASSERT_TRUE(user_uid(*a).has_value());
    EXPECT_GT(user_uid(*a)->size(), 100u);
    EXPECT_EQ(user_uid(*a), user_uid(*from_log));
  };

  grow(500);
  EXPECT_TRUE(a->store()->equality_indexes_held().empty());
  answers(*a);  // builds (User, uid)
  ASSERT_EQ(a->store()->equality_indexes_held().size(), 1u);
  ASSERT_TRUE(a->close().ok());
  ASSERT_EQ(images(with_images).size(), 1u);
  const std::string image = images(with_images)[0];
  reopen_and_compare();

  // A tail: values set, of other kinds and removed, new nodes, deletions
  // (images off, so that close leaves it a tail).
  ASSERT_TRUE(a->close().ok());
  Config tail_config = a_config;
  tail_config.graph_images = false;
  a = open_or_die(tail_config);
  for (int i = 0; i < 60; ++i) {
    const NodeId n(rng() % made);
    const Value v = pool[rng() % pool.size()];
    switch (rng() % 3) {
      case 0: both([&](VelmoraDB& db) { (void)db.set_node_property(n, "uid", v); }); break;
      case 1: both([&](VelmoraDB& db) { (void)db.remove_node_property(n, "uid"); }); break;
      default: both([&](VelmoraDB& db) { (void)db.delete_node(n); }); break;
    }
  }
  grow(40);
  ASSERT_TRUE(a->close().ok());
  ASSERT_EQ(images(with_images), std::vector<std::string>{image});
  reopen_and_compare();
}

// ---- When images are written ----

TEST(ImageCheckpoints, WaitForTransactionsHoldingChangesAndKeepTheEpoch) {
  MemoryFileSystem fs;
  Config config = persistent_config("/db", &fs);
  config.max_log_size = 300;
  auto db = open_or_die(config);
  ASSERT_TRUE(db->create_node({}).ok());
  // A transaction holding a change keeps images away, however long the log gets.
  auto held = db->begin_transaction();
  ASSERT_TRUE(held->execute("INSERT (:Held)").ok());
  auto reading = db->begin_transaction();  // one that only reads keeps nothing away
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(db->create_node_with_props({}, {{"pad", Value::string(std::string(40, 'p'))}}).ok());
  EXPECT_TRUE(images(fs).empty());
  ASSERT_TRUE(held->commit().ok());  // the commit's write finds the log long enough
  db->wait_for_image();
  EXPECT_EQ(images(fs).size(), 1u);
  const common::EpochId epoch = db->current_epoch();
  ASSERT_TRUE(reading->commit().ok());

  // Close with a transaction holding changes writes no image: its changes are
  // in no log and never will be.
  auto late = db->begin_transaction();
  ASSERT_TRUE(late->execute("INSERT (:Late)").ok());
  const std::string images_before = images(fs)[0];
  const std::string graph_without_late = [&] {
    auto copy = fs.copy();
    return canonical(*open_or_die(persistent_config("/db", copy.get())));
  }();
  ASSERT_TRUE(db->close().ok());
  EXPECT_EQ(images(fs), std::vector<std::string>{images_before});
  // The checkpoint close wrote still names the image the log goes on from.
  auto meta = wal::decode_checkpoint_metadata(fs.contents(kMeta));
  ASSERT_TRUE(meta.ok() && meta->image);
  EXPECT_EQ("/db/wal/" + wal::image_file_name(meta->image->start.sequence), images_before);
  ASSERT_TRUE(late->rollback().ok());
  late.reset();
  held.reset();
  reading.reset();
  db.reset();
  auto again = open_or_die(config);
  EXPECT_EQ(canonical(*again), graph_without_late);
  EXPECT_EQ(again->node_count(), 32u);
  EXPECT_EQ(again->current_epoch(), epoch);  // epochs go on from the image's
  EXPECT_EQ(*again->create_node({}), NodeId(33));  // ids go on too, the rolled-back one's included
}

}  // namespace
}  // namespace velmora::engine
