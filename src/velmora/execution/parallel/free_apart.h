#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "velmora/execution/operator/memory_account.h"
#include "velmora/execution/parallel/worker_pool.h"

namespace velmora::execution {

// Freeing what a statement that ended early (stopped or failed) held: the
// groups, sorted rows and sets of millions of rows take tens of milliseconds
// to give back, which its caller, waiting for the error, need not wait for.

// The working memory a statement holds from which it is freed apart.
inline constexpr uint64_t kFreedApartFrom = uint64_t{1} << 20;

// Whether the statement running on this thread holds kFreedApartFrom bytes
// or more by its memory account (without an account: false).
inline bool holds_much_memory() noexcept {
  const MemoryAccount* account = watched_memory_account();
  return account && account->held() >= kFreedApartFrom;
}

// Frees `held` (taken over) on a pool thread, and returns at once: see
// run_detached. What it holds must be free of this thread's statement (no
// reference into its stack), as an operator tree between two calls is.
template <class T>
void free_apart(T&& held) {
  static_assert(!std::is_lvalue_reference_v<T>, "free_apart takes its value over");
  run_detached([held = std::move(held)]() mutable {
    const T gone = std::move(held);
    (void)gone;
  });
}

}  // namespace velmora::execution
