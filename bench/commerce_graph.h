// A product graph whose edge types were created interleaved, in event order,
// as a shop's log would create them: 200k users, 50k products (price,
// category; a few very popular), 2M BOUGHT edges (user -> product) with
// `qty`, 3M VIEWED (user -> product) and 1M FOLLOWS (user -> user, a few
// celebrities). Scaled down by `scale` (1 = the sizes above).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "velmora/core/graph/lpg_store.h"

namespace velmora::bench {

struct CommerceGraph {
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  std::vector<common::NodeId> users;
  std::vector<common::NodeId> products;
};

inline CommerceGraph make_commerce_graph(double scale = 1.0) {
  using common::EpochId;
  using common::kSystemTx;
  using common::Value;
  const auto sized = [&](double n) { return std::max<uint64_t>(1, static_cast<uint64_t>(n * scale)); };
  const uint64_t users = sized(200'000), products = sized(50'000);
  CommerceGraph g;
  core::LpgStore& s = *g.store;
  std::mt19937_64 rng(31);
  for (uint64_t i = 0; i < users; ++i) g.users.push_back(s.create_node_versioned({"User"}, EpochId(0), kSystemTx));
  for (uint64_t i = 0; i < products; ++i) {
    g.products.push_back(s.create_node_versioned({"Product"}, EpochId(0), kSystemTx));
    s.set_node_property(g.products.back(), "price", Value::float64(static_cast<double>(1 + rng() % 500)));
    s.set_node_property(g.products.back(), "category", Value::string("c" + std::to_string(rng() % 20)));
  }
  // Skewed picks: the low ranks are drawn far more often than the high ones.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto skewed = [&](uint64_t n) {
    return std::min<uint64_t>(n - 1, static_cast<uint64_t>(static_cast<double>(n) * std::pow(unit(rng), 3.0)));
  };
  std::vector<uint8_t> kinds;
  kinds.insert(kinds.end(), sized(2'000'000), 0);
  kinds.insert(kinds.end(), sized(3'000'000), 1);
  kinds.insert(kinds.end(), sized(1'000'000), 2);
  std::shuffle(kinds.begin(), kinds.end(), rng);
  for (uint8_t k : kinds) {
    if (k == 0) {
      const auto e = s.create_edge_versioned(g.users[rng() % users], g.products[skewed(products)], "BOUGHT",
                                             EpochId(0), kSystemTx);
      s.set_edge_property(e, "qty", Value::int64(static_cast<int64_t>(1 + rng() % 5)));
    } else if (k == 1) {
      s.create_edge_versioned(g.users[rng() % users], g.products[skewed(products)], "VIEWED", EpochId(0), kSystemTx);
    } else {
      s.create_edge_versioned(g.users[skewed(users)], g.users[rng() % users], "FOLLOWS", EpochId(0), kSystemTx);
    }
  }
  return g;
}

}  // namespace velmora::bench
