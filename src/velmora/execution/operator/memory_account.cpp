/*
 * Implements the statement memory account and the per-operator charges against it. A thread-local
 * pointer names the account that the innermost live WatchMemory installed. MemoryCharge binds
 * lazily to that account on growth, reserves whole blocks, and returns blocks through shrink and
 * clear. The limit error is built from two message fragments and recognised by the same fragments.
 */
#include "velmora/execution/operator/memory_account.h"

#include <string>
#include <type_traits>
#include <variant>

namespace velmora::execution {

namespace {

// is_memory_limit_error matches on these fragments, so editing either one changes both building
// and recognising the error.
constexpr std::string_view kLimitText = "Statement memory limit of ";
constexpr std::string_view kExceededText = " bytes exceeded";

thread_local MemoryAccount* t_account = nullptr;

// The bytes a charge holding `bytes` reserves: whole blocks.
uint64_t whole_blocks(uint64_t bytes) {
  // Example: 100 bytes round up to one 16 KiB block; 1 MiB + 1 byte uses 256 KiB blocks and rounds
  // up to 1.25 MiB.
  const uint64_t block = bytes < MemoryAccount::kSmallUpTo ? MemoryAccount::kSmallBlock : MemoryAccount::kBlock;
  return (bytes + block - 1) / block * block;
}

}  // namespace

bool MemoryAccount::reserve(uint64_t bytes) noexcept {
  uint64_t held = held_.load(std::memory_order_relaxed);
  uint64_t after;
  do {
    // The test is written as held > limit_ - bytes so that held + bytes cannot overflow; checking
    // bytes > limit_ first keeps the subtraction from wrapping. On a failed exchange, held is
    // reloaded and the test repeats.
    if (bytes > limit_ || held > limit_ - bytes) return false;
    after = held + bytes;
  } while (!held_.compare_exchange_weak(held, after, std::memory_order_relaxed));
  uint64_t peak = peak_.load(std::memory_order_relaxed);
  // peak_ only ever rises; the loop retries when another thread has stored a different peak in the
  // meantime.
  while (after > peak && !peak_.compare_exchange_weak(peak, after, std::memory_order_relaxed)) {
  }
  return true;
}

void MemoryAccount::release(uint64_t bytes) noexcept { held_.fetch_sub(bytes, std::memory_order_relaxed); }

MemoryAccount* watched_memory_account() noexcept { return t_account; }

WatchMemory::WatchMemory(MemoryAccount* account) noexcept : previous_(t_account) { t_account = account; }

WatchMemory::~WatchMemory() { t_account = previous_; }

common::Error memory_limit_error(uint64_t limit) {
  std::string text(kLimitText);
  text += std::to_string(limit);
  text += kExceededText;
  return common::Error::query(common::QueryError(common::QueryErrorKind::Execution, std::move(text)));
}

bool is_memory_limit_error(const common::Error& error) noexcept {
  if (error.kind() != common::Error::Kind::Query) return false;
  const common::QueryError& q = error.query_error();
  const std::string_view text = q.message;
  return q.kind == common::QueryErrorKind::Execution && text.starts_with(kLimitText) &&
         text.ends_with(kExceededText);
}

void MemoryCharge::grow() noexcept {
  MemoryAccount* account = t_account;
  if (account != account_.get()) {
    // Bound to another statement's account (or to none) until now: what was
    // reserved there goes back, and everything held is reserved here.
    if (account_) account_->release(reserved_);
    reserved_ = 0;
    // The shared_ptr keeps the account alive for as long as this charge holds blocks from it,
    // which is why the account must be owned by a shared_ptr.
    account_ = account ? account->shared_from_this() : nullptr;
  }
  const uint64_t wanted = whole_blocks(held_);
  if (!account_) {
    // Even without an account, reserved_ is kept at whole blocks, so add() calls grow() again only
    // when a block boundary is crossed.
    reserved_ = wanted;  // nothing to reserve from: the next block is counted alike
    return;
  }
  if (account_->reserve(wanted - reserved_)) {
    reserved_ = wanted;
  } else {
    // reserved_ stays unchanged, so a later add past it tries to reserve again; refused_ keeps the
    // limit for status().
    refused_ = account_->limit();
  }
}

void MemoryCharge::shrink() noexcept {
  const uint64_t keep = whole_blocks(held_);
  // Blocks are returned only down to the rounded-up size of what is still held.
  if (keep >= reserved_) return;
  if (account_) account_->release(reserved_ - keep);
  reserved_ = keep;
}

void MemoryCharge::clear() noexcept {
  if (account_ && reserved_ != 0) account_->release(reserved_);
  account_.reset();
  held_ = 0;
  reserved_ = 0;
  refused_ = 0;
}

void MemoryCharge::take(MemoryCharge& other) noexcept {
  const uint64_t bytes = other.held_;
  const uint64_t refused = other.refused_;
  other.clear();
  add(bytes);
  // If this charge was already refused, that refusal is kept.
  if (refused_ == 0) refused_ = refused;
}

OperatorStatus MemoryCharge::status() const {
  if (refused_ == 0) return {};
  return OperatorError::engine(memory_limit_error(refused_));
}

uint64_t chunk_bytes(const DataChunk& chunk) noexcept {
  uint64_t bytes = sizeof(DataChunk);
  for (const ValueVector& column : chunk.columns) {
    bytes += sizeof(ValueVector);
    bytes += std::visit([](const auto& v) -> uint64_t {
      // The count uses capacity rather than row count: allocated cells times the element width.
      return v.capacity() * sizeof(typename std::decay_t<decltype(v)>::value_type);
    }, column.data());
    if (const auto& validity = column.validity()) bytes += validity->capacity();
  }
  if (chunk.selection) bytes += chunk.selection->capacity() * sizeof(uint16_t);
  return bytes;
}

}  // namespace velmora::execution
