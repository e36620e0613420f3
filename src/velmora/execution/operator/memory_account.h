#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/common/error.h"
#include "velmora/execution/operator/operator_error.h"
#include "velmora/execution/vector/data_chunk.h"

namespace velmora::execution {

// The working memory of one statement: what its operators hold while it
// runs (hash tables, sorted rows, groups, collected lists, DISTINCT sets,
// join build sides, rows kept for a result), every copy of a split plan
// together, against the statement's limit. Operators charge it through a
// MemoryCharge, in whole blocks, so that only every kBlock bytes of growth
// touch the shared counter (kSmallBlock while a charge holds less than
// kSmallUpTo: a statement of many small operators reserves little).
class MemoryAccount : public std::enable_shared_from_this<MemoryAccount> {
 public:
  static constexpr uint64_t kBlock = uint64_t{256} << 10;
  static constexpr uint64_t kSmallBlock = uint64_t{16} << 10;
  static constexpr uint64_t kSmallUpTo = uint64_t{1} << 20;

  explicit MemoryAccount(uint64_t limit) noexcept : limit_(limit) {}
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  uint64_t limit() const noexcept { return limit_; }
  // The bytes reserved now, and the most reserved at once since creation.
  uint64_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
  uint64_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

  // Reserves `bytes` more; false, reserving nothing, when the account would
  // then hold more than its limit.
  bool reserve(uint64_t bytes) noexcept;
  void release(uint64_t bytes) noexcept;

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> peak_{0};
};

// The account the statement running on this thread charges; none: its
// operators hold what they need unchecked.
MemoryAccount* watched_memory_account() noexcept;

// While it lives, the statements run on this thread charge `account` (none:
// nothing); the account watched before comes back afterwards. The account
// must be owned by a shared_ptr and outlive the watch.
class WatchMemory {
 public:
  explicit WatchMemory(MemoryAccount* account) noexcept;
  ~WatchMemory();
  WatchMemory(const WatchMemory&) = delete;
  WatchMemory& operator=(const WatchMemory&) = delete;

 private:
  MemoryAccount* previous_;
};

// The error of a statement whose working memory would pass its limit:
// "Statement memory limit of {limit} bytes exceeded", a query error of the
// execution kind. A statement that ends with it is undone as on any error.
common::Error memory_limit_error(uint64_t limit);
bool is_memory_limit_error(const common::Error& error) noexcept;

// What one operator holds (or one part of it), counted in bytes as it grows
// and reserved from the account of the statement running on the thread that
// grows it, whole blocks at a time. The first reservation the account
// refuses marks the charge exceeded: the operator then ends its statement
// with status(), at the next point where it can report an error. clear()
// (and the destructor) gives every block back.
class MemoryCharge {
 public:
  MemoryCharge() = default;
  ~MemoryCharge() { clear(); }
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;

  // Counts `bytes` more held.
  void add(uint64_t bytes) noexcept {
    held_ += bytes;
    if (held_ > reserved_) [[unlikely]] grow();
  }
  // Counts `bytes` fewer held (what was let go before the end of the run);
  // blocks no longer needed go back to the account.
  void remove(uint64_t bytes) noexcept {
    held_ -= bytes < held_ ? bytes : held_;
    if (held_ + 2 * MemoryAccount::kBlock < reserved_) [[unlikely]] shrink();
  }
  // Counts `bytes` held in all (an operator that recounts what it holds).
  void set(uint64_t bytes) noexcept {
    if (bytes > held_) add(bytes - held_);
    else remove(held_ - bytes);
  }
  // Gives every block back: the operator holds nothing any more.
  void clear() noexcept;

  // Moves what `other` holds to this charge (an operator that takes over
  // another's rows): `other` holds nothing afterwards.
  void take(MemoryCharge& other) noexcept;

  bool exceeded() const noexcept { return refused_ != 0; }
  uint64_t held() const noexcept { return held_; }
  // Ok, or the memory limit error once a reservation was refused.
  OperatorStatus status() const;

 private:
  void grow() noexcept;
  void shrink() noexcept;

  std::shared_ptr<MemoryAccount> account_;  // the account the blocks came from
  uint64_t held_ = 0;
  uint64_t reserved_ = 0;  // a whole number of blocks, held from account_ (when any)
  uint64_t refused_ = 0;   // the limit of the account that refused a block; 0: none
};

// The bytes a chunk's columns hold, counted coarsely: each cell's width in
// its column (values held elsewhere, such as the elements of a list, not
// counted), its validity byte, and a selection's entries.
uint64_t chunk_bytes(const DataChunk& chunk) noexcept;

}  // namespace velmora::execution
