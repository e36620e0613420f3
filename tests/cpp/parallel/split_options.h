#pragma once

#include <chrono>
#include <cstddef>

#include "velmora/query/plan_options.h"

namespace velmora::parallel_test {

// Plans split over `threads` copies taking morsels of `morsel` nodes, however
// few nodes a scan has, every copy starting at once.
inline query::PlanOptions split(size_t threads, size_t morsel) {
  query::PlanOptions o;
  o.threads = threads;
  o.morsel_size = morsel;
  o.parallel_rows = 0;
  o.parallel_after = std::chrono::nanoseconds(0);
  return o;
}

// Plans that never split: the answers split plans must give.
inline query::PlanOptions serial() {
  query::PlanOptions o;
  o.parallel = false;
  return o;
}

}  // namespace velmora::parallel_test
