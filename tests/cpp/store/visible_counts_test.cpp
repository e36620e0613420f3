#include "velmora/core/graph/visible_counts.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <vector>

namespace velmora::core {
namespace {

using common::EpochId;

// A record as the model keeps it: its stamps and groups.
struct Record {
  EpochId created{0};
  std::optional<EpochId> deleted;
  std::vector<uint32_t> groups;  // one for an edge (its type)
};

// Random creations, deletions, undos and commits of pending stamps, stamped
// at the next epochs or pending, with the counting epoch moved now and then:
// after each step the counts are those of the model's records visible at
// the counting epoch, for records of one fixed group (edges) and of a set of
// groups (nodes) alike.
class VisibleCountsModel : public ::testing::TestWithParam<bool> {
 protected:
  bool edges() const { return GetParam(); }

  VisibleCounts::State state_of(const std::optional<Record>& r) const {
    if (!r) return {};
    VisibleCounts::State s{true, r->created, r->deleted, {}, std::nullopt};
    if (edges()) {
      s.group = r->groups.front();
    } else {
      s.groups = std::span<const uint32_t>(r->groups);
    }
    return s;
  }
  std::optional<Record> find(uint64_t id) const {
    auto it = records_.find(id);
    return it == records_.end() ? std::nullopt : std::optional<Record>(it->second);
  }
  void change(uint64_t id, std::optional<Record> after) {
    const std::optional<Record> before = find(id);
    // The states point into the records: keep both alive across the call.
    counts_.update(id, state_of(before), state_of(after));
    if (after) {
      records_[id] = *after;
    } else {
      records_.erase(id);
    }
  }
  void advance(EpochId to) {
    counts_.advance(to, [&](uint64_t id, EpochId, std::vector<uint32_t>&) {
      auto it = records_.find(id);
      if (it == records_.end()) return VisibleCounts::State{};
      VisibleCounts::State s{true, it->second.created, it->second.deleted, {}, std::nullopt};
      if (edges()) {
        s.group = it->second.groups.front();
      } else {
        s.groups = std::span<const uint32_t>(it->second.groups);
      }
      return s;
    });
  }
  void check(const std::string& step) const {
    uint64_t total = 0;
    std::vector<uint64_t> groups(kGroups, 0);
    for (const auto& [id, r] : records_) {
      if (!common::visible_at_epoch(r.created, r.deleted, counts_.epoch())) continue;
      ++total;
      for (uint32_t g : r.groups) ++groups[g];
    }
    ASSERT_EQ(counts_.total(), total) << step;
    for (uint32_t g = 0; g < kGroups; ++g) ASSERT_EQ(counts_.in_group(g), groups[g]) << step << " group " << g;
  }

  static constexpr uint32_t kGroups = 3;
  VisibleCounts counts_{GetParam()};
  std::map<uint64_t, Record> records_;
};

TEST_P(VisibleCountsModel, MatchesTheRecordsVisibleAtTheCountingEpoch) {
  std::mt19937_64 rng(11);
  constexpr common::TxId kTx{5};
  uint64_t epoch = 1;
  // What each record was before its last change, for undos.
  std::map<uint64_t, std::optional<Record>> previous;
  for (int step = 0; step < 20000; ++step) {
    const uint64_t id = rng() % 40;
    const std::optional<Record> now = find(id);
    // Stamps a writer uses: the counting epoch's next ones, or kTx's pending one.
    const uint64_t pick = rng() % 4;
    const EpochId stamp = pick == 3 ? common::pending_epoch(kTx) : EpochId(epoch + 1 + pick);
    switch (rng() % 6) {
      case 0:
      case 1:
        if (!now) {
          Record r{stamp, std::nullopt, {static_cast<uint32_t>(rng() % kGroups)}};
          if (!edges() && rng() % 2) r.groups.push_back((r.groups.front() + 1) % kGroups);
          previous[id] = now;
          change(id, r);
        } else if (!now->deleted && !(stamp < now->created)) {
          Record r = *now;
          r.deleted = stamp;
          previous[id] = now;
          change(id, r);
        }
        break;
      case 2:
        if (previous.contains(id)) {
          // An undo puts the record back as it was before its last change.
          change(id, previous[id]);
          previous.erase(id);
        }
        break;
      case 3: {
        // kTx commits: its pending stamps take the next epoch.
        const EpochId commit(epoch + 1);
        std::vector<std::pair<uint64_t, Record>> restamped;
        for (const auto& [rid, r] : records_) {
          Record to = r;
          if (common::is_pending(to.created)) to.created = commit;
          if (to.deleted && common::is_pending(*to.deleted)) to.deleted = commit;
          if (to.created != r.created || to.deleted != r.deleted) restamped.emplace_back(rid, to);
        }
        for (const auto& [rid, to] : restamped) change(rid, to);
        previous.clear();
        break;
      }
      case 4:
        epoch += 1 + rng() % 2;
        advance(EpochId(epoch));
        break;
      default:
        // A record given back once no reader sees it: deleted by the epoch.
        if (now && now->deleted && *now->deleted <= EpochId(epoch)) {
          change(id, std::nullopt);
          previous.erase(id);
        }
        break;
    }
    check("step " + std::to_string(step));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(EdgesAndNodes, VisibleCountsModel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FixedGroups" : "GroupSets"; });

}  // namespace
}  // namespace velmora::core
