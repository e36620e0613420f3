// Readers at pinned epochs beside a writer that steps a property in place
// (a second property tracking it): every reader reads both as they stood at
// its epoch, whatever the writer does meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::core {
namespace {

using common::EpochId;
using common::ReadView;
using common::Value;

std::optional<Value> entry(const std::vector<common::MapEntry>& entries, std::string_view key) {
  for (const auto& e : entries)
    if (e.key.view() == key) return e.value;
  return std::nullopt;
}

TEST(PropertyViewReaders, ReadersAtPinnedEpochsReadTheValuesOfTheirEpoch) {
  auto store = LpgStore::with_config(LpgStoreConfig{});
  const NodeId n = store->create_node_versioned({"N"}, EpochId(0), common::kSystemTx);
  const NodeId m = store->create_node_versioned({"N"}, EpochId(0), common::kSystemTx);
  const EdgeId e = store->create_edge_versioned(n, m, "T", EpochId(0), common::kSystemTx);
  store->set_node_property(n, "x", Value::int64(0));
  store->set_node_property(n, "y", Value::int64(0));
  store->set_edge_property(e, "w", Value::int64(0));
  constexpr int64_t kSteps = 20000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> checked{0};
  std::atomic<uint64_t> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_acquire)) {
        const ReaderEpochs::Pin pin = store->readers().pin([&] { return store->current_epoch(); });
        const ReadView view{pin.epoch(), common::kSystemTx};
        const auto want = Value::int64(static_cast<int64_t>(pin.epoch().value));
        // Several calls at one epoch: each must answer as of it.
        const auto x = store->get_node_property(n, "x", view);
        std::optional<Value> y;
        const NodeId ids[] = {n};
        store->visit_node_property(std::span<const NodeId>(ids), "y", [&](size_t, const Value* v) {
          if (v) y = *v;
        }, view);
        const auto node = store->get_node_at_epoch(n, view.epoch);
        const auto edge = store->get_edge_at_epoch(e, view.epoch);
        const bool ok = x == want && y == want && node && entry(node->properties, "x") == want &&
                        entry(node->properties, "y") == want && edge && entry(edge->properties, "w") == want;
        wrong.fetch_add(ok ? 0 : 1, std::memory_order_relaxed);
        checked.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (int64_t step = 1; step <= kSteps; ++step) {
    // One write unit at the next epoch: invisible until the epoch is raised.
    const VersionStamp stamp{EpochId(static_cast<uint64_t>(step)), common::kSystemTx};
    store->set_node_property(n, "x", Value::int64(step), stamp);
    store->set_edge_property(e, "w", Value::int64(step), stamp);
    store->set_node_property(n, "y", Value::int64(step), stamp);
    store->advance_epoch_to(stamp.epoch);
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_GT(checked.load(), 0u);
  EXPECT_EQ(wrong.load(), 0u) << "of " << checked.load() << " reads";
  // The records went with the readers.
  store->prune_value_versions();
  EXPECT_EQ(store->value_version_count(), 0u);
}

}  // namespace
}  // namespace velmora::core
