#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace velmora::algorithms {

// The binary min-heap shared by the searches. Only keys are compared, with
// IEEE comparisons: a NaN key rises to the root, and on equal keys the pop
// sinks the hole to the right child, which fixes the order in which equally
// good entries leave. There is no decrease-key.
template <class Payload>
class MinHeap {
 public:
  struct Entry {
    double key;
    Payload payload;
  };

  bool empty() const noexcept { return heap_.empty(); }
  size_t size() const noexcept { return heap_.size(); }
  void reserve(size_t n) { heap_.reserve(n); }

  void push(double key, Payload payload) {
    heap_.push_back(Entry{key, std::move(payload)});
    sift_up(heap_.size() - 1);
  }

  // Removes and returns the entry with the smallest key; the heap must not be empty.
  Entry pop() {
    Entry last = std::move(heap_.back());
    heap_.pop_back();
    if (heap_.empty()) return last;
    Entry top = std::move(heap_[0]);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(heap_.size());
    std::ptrdiff_t i = 0;
    std::ptrdiff_t c = 1;
    while (c <= n - 2) {
      // The next level's candidates, fetched while this one is compared (a
      // large heap's lower levels are out of cache).
      if (2 * c + 4 < n) {
        __builtin_prefetch(&heap_[2 * c + 1]);
        __builtin_prefetch(&heap_[2 * c + 4]);
      }
      if (heap_[c].key >= heap_[c + 1].key) ++c;
      heap_[i] = std::move(heap_[c]);
      i = c;
      c = 2 * i + 1;
    }
    if (c == n - 1) {
      heap_[i] = std::move(heap_[c]);
      i = c;
    }
    heap_[i] = std::move(last);
    sift_up(static_cast<size_t>(i));
    return top;
  }

 private:
  void sift_up(size_t i) {
    Entry x = std::move(heap_[i]);
    while (i > 0) {
      size_t parent = (i - 1) / 2;
      if (x.key >= heap_[parent].key) break;
      heap_[i] = std::move(heap_[parent]);
      i = parent;
    }
    heap_[i] = std::move(x);
  }

  std::vector<Entry> heap_;
};

}  // namespace velmora::algorithms
