// What opening and closing leave in a database directory: opening removes
// the temporary files that writers which died left (and nothing else), the
// folders a first opening makes survive a power loss, a close with nothing
// changed writes nothing whatever the close before it left, and the lookup
// indexes built before a close that writes no image are built again by the
// next opening.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine_test_support.h"
#include "velmora/engine/index_list.h"
#include "velmora/engine/transaction.h"
#include "velmora/wal/log_files.h"

namespace velmora::engine {
namespace {

using common::NodeId;
using common::Value;
using namespace testing;
using wal::testing::MemoryFileSystem;

const std::string kIndexList = "/db/wal/indexes.meta";

// Every file with its bytes.
std::map<std::string, std::string> snapshot(const MemoryFileSystem& fs) {
  std::map<std::string, std::string> out;
  for (const std::string& f : fs.files()) out[f] = fs.contents(f);
  return out;
}

std::vector<std::string> images(const MemoryFileSystem& fs) {
  std::vector<std::string> out;
  for (const std::string& f : fs.files()) {
    if (f.starts_with("/db/wal/graph_") && f.ends_with(".img")) out.push_back(f);
  }
  return out;
}

Config synced(MemoryFileSystem* fs, const std::string& path = "/db") {
  Config config = persistent_config(path, fs);
  config.durability = wal::WalDurability::commit_sync();
  return config;
}

void add_people(VelmoraDB& db, int count, int from = 0) {
  const std::vector<std::string> person{"Person"};
  for (int i = from; i < from + count; ++i) {
    ASSERT_TRUE(db.create_node_with_props(person, {{"uid", Value::int64(i)}, {"name", Value::string("p" + std::to_string(i))}})
                    .ok());
  }
}

// Three lookups of the pair: the third builds its index.
void look_up(VelmoraDB& db, const std::string& key) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(db.execute("MATCH (p:Person) WHERE p." + key + " = 5 RETURN p").ok());
  }
}

std::vector<std::pair<std::string, std::string>> held(const VelmoraDB& db) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [label, key] : db.store()->equality_indexes_held()) {
    out.emplace_back(db.store()->label_name(label)->str(), key);
  }
  return out;
}

// ---- Leftover temporary files ----

// Each life that died while writing an image (the first one or a later
// one), checkpoint.meta or the index list left its temporary file; one
// opening removes them all, before anything else, whether or not a finished
// image is there, and leaves every other file (also ones whose names merely
// resemble them) as it was.
TEST(LeftoverFiles, OneOpeningRemovesThemAllAndNothingElse) {
  const std::vector<std::string> leftovers = {
      "/db/wal/graph_00000001.img.tmp", "/db/wal/graph_00000002.img.tmp", "/db/wal/graph_00000007.img.tmp",
      "/db/wal/graph_123456789.img.tmp", "/db/wal/checkpoint.meta.tmp", "/db/wal/indexes.meta.tmp"};
  const std::map<std::string, std::string> others = {
      {"/db/wal/notes.txt", "mine"},
      {"/db/wal/graph_1.img.tmp", "not a name the writer makes"},
      {"/db/wal/graph_00000003.img.tmp.old", "kept"},
      {"/db/wal/checkpoint.meta.tmp~", "kept"},
      {"/db/wal/my.tmp", "kept"},
      {"/db/graph_00000004.img.tmp", "outside wal/"},
  };
  for (bool with_image : {false, true}) {
    SCOPED_TRACE(with_image ? "with a finished image" : "without an image");
    MemoryFileSystem fs;
    std::string graph;
    {
      auto db = open_or_die(synced(&fs));
      add_people(*db, 30);
      if (with_image) {
        ASSERT_TRUE(db->close().ok());
        ASSERT_EQ(images(fs).size(), 1u);
        db = open_or_die(synced(&fs));
        add_people(*db, 5, 30);
      }
      graph = dump(*db);
    }
    // What the process left when it was killed: everything it wrote, before
    // any close; then the lives after it, each killed while writing.
    auto dead = fs.copy();
    for (const std::string& f : leftovers) dead->set_contents(f, std::string(1000, 'x'));
    for (const auto& [f, bytes] : others) dead->set_contents(f, bytes);
    const auto before = snapshot(*dead);

    // Nothing is written before they are gone: a write is counted by the
    // time of the next change, which the removal of a leftover would be.
    const uint64_t writes = dead->writes();
    bool wrote_with_leftovers = false;
    dead->set_observer([&](const MemoryFileSystem& now) {
      for (const std::string& f : leftovers) {
        wrote_with_leftovers = wrote_with_leftovers || (now.exists(f) && now.writes() != writes);
      }
    });
    auto db = open_or_die(synced(dead.get()));
    dead->set_observer(nullptr);
    EXPECT_EQ(dump(*db), graph);
    EXPECT_TRUE(db->take_open_notes().empty());
    for (const std::string& f : leftovers) EXPECT_FALSE(dead->exists(f)) << f;
    for (const auto& [f, bytes] : others) EXPECT_EQ(dead->contents(f), bytes) << f;
    // The log and the image are read, not rewritten.
    for (const auto& [f, bytes] : before) {
      if (f.find("/wal_") != std::string::npos || f.ends_with(".img")) {
        EXPECT_EQ(dead->contents(f), bytes) << f;
      }
    }
    EXPECT_FALSE(wrote_with_leftovers);
  }
}

// ---- New folders ----

// A first opening makes the directory and its wal/ folder, here with a
// missing parent too; a power loss right after the first acknowledged change
// keeps every folder and the change. A directory that was there is not
// synced again.
TEST(NewFolders, SurviveAPowerLossAfterTheFirstAcknowledgedChange) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    MemoryFileSystem fs;
    fs.set_contents("/data/other", "there before");  // /data exists, durably
    auto db = open_or_die(synced(&fs, "/data/new/db"));
    EXPECT_TRUE(fs.durable_dir("/data/new"));
    EXPECT_TRUE(fs.durable_dir("/data/new/db"));
    EXPECT_TRUE(fs.durable_dir("/data/new/db/wal"));
    const NodeId id = *db->create_node(std::vector<std::string>{"First"});
    std::mt19937_64 rng(seed);
    auto after_power_loss = fs.crash(rng);
    auto reopened = open_or_die(synced(after_power_loss.get(), "/data/new/db"));
    EXPECT_TRUE(reopened->get_node(id).has_value());
    EXPECT_EQ(after_power_loss->contents("/data/other"), "there before");
  }
}

// ---- A close with nothing changed ----

// After each kind of close (with a log tail, writing an image, with a
// transaction holding changes when the tail was worth an image, and a
// process killed without closing), an opening and a close with no change,
// also with lookups that build nothing new, write not a byte: every file
// keeps its bytes and no write reaches any.
TEST(UnchangedOpenAndClose, WritesNothingWhateverTheCloseBeforeLeft) {
  struct Case {
    const char* name;
    std::function<void(VelmoraDB&)> before_close;
    bool killed = false;
  };
  std::unique_ptr<Transaction> tx;
  const Case cases[] = {
      {"a small tail", [](VelmoraDB& db) { ASSERT_TRUE(db.set_node_property(NodeId(3), "uid", Value::int64(-3)).ok()); }},
      {"an image written", [](VelmoraDB& db) { add_people(db, 200, 1000); }},
      {"a transaction holding changes, the tail worth an image",
       [&](VelmoraDB& db) {
         add_people(db, 200, 1000);
         tx = db.begin_transaction();
         ASSERT_TRUE(tx->execute("INSERT (:Held {x: 1})").ok());
       }},
      {"killed without closing", [](VelmoraDB& db) { add_people(db, 200, 1000); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    {
      auto db = open_or_die(persistent_config("/db", &fs));
      add_people(*db, 100);
      look_up(*db, "uid");  // an index the image lists
      ASSERT_TRUE(db->close().ok());
      ASSERT_EQ(images(fs).size(), 1u);
    }
    std::unique_ptr<MemoryFileSystem> killed;
    std::string graph;
    {
      auto db = open_or_die(persistent_config("/db", &fs));
      c.before_close(*db);
      if (c.killed) killed = fs.copy();
      ASSERT_TRUE(db->close().ok());
      if (tx) {
        EXPECT_TRUE(tx->rollback().ok());
        tx.reset();
      }
      graph = dump(*db);
    }
    MemoryFileSystem& dir = killed ? *killed : fs;
    if (killed) {
      // The opening after a death may tidy up; the one after it changes nothing.
      auto db = open_or_die(persistent_config("/db", &dir));
      EXPECT_EQ(dump(*db), graph);
      ASSERT_TRUE(db->close().ok());
    }
    for (int round = 0; round < 2; ++round) {
      const auto files = snapshot(dir);
      const uint64_t writes = dir.writes();
      auto db = open_or_die(persistent_config("/db", &dir));
      EXPECT_EQ(dump(*db), graph);
      if (round == 1) look_up(*db, "uid");  // served by the index the image listed
      ASSERT_TRUE(db->close().ok());
      EXPECT_EQ(snapshot(dir), files);
      EXPECT_EQ(dir.writes(), writes);
    }
  }
}

// ---- Lookup indexes across a close that writes no image ----

// An index built between an opening and a close that writes no image (no
// change, or a small tail) is built again by the next opening, before any
// lookup, as an image's list is; the list costs one small file and nothing
// else changes. A later image lists them itself.
TEST(IndexList, IndexesBuiltBeforeACloseWithoutAnImageAreBuiltAtTheNextOpening) {
  MemoryFileSystem fs;
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    add_people(*db, 300);
    ASSERT_TRUE(db->close().ok());
  }
  const std::vector<std::string> image = images(fs);
  ASSERT_EQ(image.size(), 1u);

  // No change: only the list is written.
  auto files = snapshot(fs);
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    EXPECT_TRUE(held(*db).empty());
    look_up(*db, "uid");
    ASSERT_TRUE(db->close().ok());
  }
  ASSERT_TRUE(fs.exists(kIndexList));
  auto now = snapshot(fs);
  now.erase(kIndexList);
  EXPECT_EQ(now, files);
  using Held = std::vector<std::pair<std::string, std::string>>;
  std::optional<std::vector<std::pair<uint64_t, uint64_t>>> filed;
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    EXPECT_EQ(held(*db), (Held{{"Person", "uid"}}));
    filed = db->store()->equality_index_filed(*db->store()->find_label_id("Person"), "uid");
    ASSERT_TRUE(filed.has_value());
    EXPECT_EQ(filed->size(), 300u);
    // A small tail and a second index: both come back.
    ASSERT_TRUE(db->set_node_property(NodeId(7), "name", Value::string("p5")).ok());
    look_up(*db, "name");
    ASSERT_TRUE(db->close().ok());
  }
  EXPECT_EQ(images(fs), image);
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    EXPECT_EQ(held(*db), (Held{{"Person", "uid"}, {"Person", "name"}}));
    EXPECT_EQ(db->store()->equality_index_filed(*db->store()->find_label_id("Person"), "uid"), filed);
    auto rows = db->execute("MATCH (p:Person) WHERE p.name = 'p5' RETURN p.uid AS u ORDER BY u");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->rows.size(), 2u);
    // Changes worth an image: it lists both.
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(db->set_node_property(NodeId(i), "name", Value::string("renamed " + std::to_string(i))).ok());
    }
    ASSERT_TRUE(db->close().ok());
  }
  ASSERT_NE(images(fs), image);
  fs.remove(kIndexList);
  auto db = open_or_die(persistent_config("/db", &fs));
  EXPECT_EQ(held(*db), (Held{{"Person", "uid"}, {"Person", "name"}}));
}

// A damaged list is left out, with a note naming it, and removed; the graph
// opens whole and the lookups build their index again. A listed label or
// key the graph does not hold builds nothing and stays listed.
TEST(IndexList, ADamagedListIsLeftOutWithANote) {
  MemoryFileSystem fs;
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    add_people(*db, 50);
    ASSERT_TRUE(db->close().ok());
  }
  const std::string good = encode_index_list({{"Person", "uid"}, {"Nobody", "uid"}, {"Person", "never"}});
  fs.set_contents(kIndexList, good);
  {
    auto db = open_or_die(persistent_config("/db", &fs));
    EXPECT_EQ(held(*db).size(), 1u);
    EXPECT_TRUE(db->take_open_notes().empty());
    ASSERT_TRUE(db->close().ok());
    EXPECT_EQ(fs.contents(kIndexList), good);
  }
  for (size_t at : {size_t{0}, size_t{6}, good.size() - 1}) {
    SCOPED_TRACE("byte " + std::to_string(at) + " changed");
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x20);
    auto copy = fs.copy();
    copy->set_contents(kIndexList, bad);
    auto db = open_or_die(persistent_config("/db", copy.get()));
    EXPECT_TRUE(held(*db).empty());
    const auto notes = db->take_open_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, wal::OpenNote::Kind::IndexListDropped);
    EXPECT_NE(notes[0].message.find("\"" + kIndexList + "\""), std::string::npos) << notes[0].message;
    EXPECT_FALSE(copy->exists(kIndexList));
    EXPECT_EQ(db->node_count(), 50u);
  }
}

TEST(IndexList, DecodesWhatItEncodesAndRefusesEveryDamage) {
  const IndexList list = {{"Person", "uid"}, {"Café", ""}, {"", "k"}};
  const std::string bytes = encode_index_list(list);
  EXPECT_EQ(*decode_index_list(bytes), list);
  EXPECT_EQ(*decode_index_list(encode_index_list({})), IndexList{});
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string bad = bytes;
    bad[i] = static_cast<char>(bad[i] ^ 1);
    EXPECT_FALSE(decode_index_list(bad).ok()) << "byte " << i;
    EXPECT_FALSE(decode_index_list(bytes.substr(0, i)).ok()) << "cut at " << i;
  }
  EXPECT_FALSE(decode_index_list(bytes + "x").ok());
}

}  // namespace
}  // namespace velmora::engine
