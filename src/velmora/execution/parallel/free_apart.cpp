/*
 * Reports whether this thread's statement holds at least kFreedApartFrom bytes; no account gives
 * false.
 */
#include "velmora/execution/parallel/free_apart.h"

#include "velmora/execution/operator/memory_account.h"

namespace velmora::execution {

bool holds_much_memory() noexcept {
  const MemoryAccount* account = watched_memory_account();
  return account && account->held() >= kFreedApartFrom;
}

}  // namespace velmora::execution
