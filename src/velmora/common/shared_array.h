#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace velmora::common {

// An immutable, reference-counted array in one allocation: a 16-byte header
// followed by the elements. Copying costs one atomic increment; the elements
// are never changed after construction. An empty array holds no block.
template <class T>
class SharedArray {
 public:
  SharedArray() noexcept = default;

  // Builds a block of `n` elements, each constructed by `init(index, void* slot)`.
  template <class Init>
  static SharedArray build(size_t n, Init&& init) {
    SharedArray out;
    if (n == 0) return out;
    Block* block = allocate(n);
    block->size = 0;
    T* data = block->data();
    try {
      for (size_t i = 0; i < n; ++i) {
        init(i, static_cast<void*>(data + i));
        block->size = i + 1;
      }
    } catch (...) {
      destroy(block);
      throw;
    }
    out.block_ = block;
    return out;
  }

  static SharedArray copy_of(std::span<const T> items) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      SharedArray out;
      if (items.empty()) return out;
      out.block_ = allocate(items.size());
      std::memcpy(static_cast<void*>(out.block_->data()), items.data(), items.size() * sizeof(T));
      out.block_->size = items.size();
      return out;
    } else {
      return build(items.size(), [&](size_t i, void* slot) { ::new (slot) T(items[i]); });
    }
  }

  template <class Range>
  static SharedArray move_from(Range& items) {
    auto it = std::begin(items);
    return build(std::size(items), [&](size_t, void* slot) { ::new (slot) T(std::move(*it++)); });
  }

  SharedArray(const SharedArray& other) noexcept : block_(other.block_) { retain(); }
  SharedArray(SharedArray&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedArray& operator=(const SharedArray& other) noexcept {
    if (this != &other) {
      SharedArray tmp(other);
      std::swap(block_, tmp.block_);
    }
    return *this;
  }
  SharedArray& operator=(SharedArray&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~SharedArray() { release(); }

  size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T* data() const noexcept { return block_ ? block_->data() : nullptr; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  const T& operator[](size_t i) const noexcept { return data()[i]; }
  std::span<const T> span() const noexcept { return {data(), size()}; }

  // True when both refer to the same block (or are both empty).
  bool same_block(const SharedArray& other) const noexcept { return block_ == other.block_; }
  uint64_t use_count() const noexcept {
    return block_ ? block_->rc.load(std::memory_order_relaxed) : 0;
  }

  // Raw block handle, for embedding in a tagged union (see Value).
  void* release_raw() noexcept { return std::exchange(block_, nullptr); }
  static SharedArray adopt_raw(void* raw) noexcept {
    SharedArray out;
    out.block_ = static_cast<Block*>(raw);
    return out;
  }
  static void retain_raw(void* raw) noexcept {
    if (raw) static_cast<Block*>(raw)->rc.fetch_add(1, std::memory_order_relaxed);
  }
  static void release_raw(void* raw) noexcept { adopt_raw(raw); }
  // For owners that destroy blocks themselves to keep nested destruction off
  // the call stack (see Value): drops one reference and returns true when it
  // was the last, leaving the block to destroy_raw. Until then the spent count
  // word may carry a queue link (set_link_raw / link_raw).
  static bool drop_raw(void* raw) noexcept { return raw && drop(static_cast<Block*>(raw)); }
  static void destroy_raw(void* raw) noexcept { destroy(static_cast<Block*>(raw)); }
  static void set_link_raw(void* raw, uintptr_t link) noexcept {
    static_cast<Block*>(raw)->rc.store(link, std::memory_order_relaxed);
  }
  static uintptr_t link_raw(const void* raw) noexcept {
    return static_cast<uintptr_t>(static_cast<const Block*>(raw)->rc.load(std::memory_order_relaxed));
  }
  static std::span<const T> view_raw(const void* raw) noexcept {
    if (!raw) return {};
    auto* b = static_cast<const Block*>(raw);
    return {b->data(), b->size};
  }

 private:
  struct alignas(alignof(T) > 16 ? alignof(T) : 16) Block {
    std::atomic<uint64_t> rc{1};
    size_t size = 0;
    T* data() noexcept { return reinterpret_cast<T*>(this + 1); }
    const T* data() const noexcept { return reinterpret_cast<const T*>(this + 1); }
  };

  // Blocks need no more than the allocator's own alignment on common
  // platforms; only an over-aligned T takes the slower aligned allocation.
  static constexpr bool kOverAligned = alignof(Block) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  // A block for n elements with its count word set and size 0.
  static Block* allocate(size_t n) {
    if (n > (SIZE_MAX - sizeof(Block)) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = sizeof(Block) + n * sizeof(T);
    void* raw = kOverAligned ? ::operator new(bytes, std::align_val_t{alignof(Block)}) : ::operator new(bytes);
    return ::new (raw) Block{};
  }

  static void destroy(Block* block) noexcept {
    T* d = block->data();
    for (size_t i = block->size; i > 0; --i) d[i - 1].~T();
    block->~Block();
    if constexpr (kOverAligned) {
      ::operator delete(static_cast<void*>(block), std::align_val_t{alignof(Block)});
    } else {
      ::operator delete(static_cast<void*>(block));
    }
  }
  void retain() noexcept {
    if (block_) block_->rc.fetch_add(1, std::memory_order_relaxed);
  }
  // Drops one reference; true when it was the last. A count of one is this
  // reference alone, which no other thread can copy meanwhile: the block is
  // then let go without the atomic read-modify-write (most blocks, such as
  // the values a log replay builds, never get a second reference).
  static bool drop(Block* block) noexcept {
    return block->rc.load(std::memory_order_acquire) == 1 || block->rc.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  void release() noexcept {
    if (block_ && drop(block_)) destroy(block_);
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace velmora::common
