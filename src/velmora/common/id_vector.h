#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/common/ids.h"

namespace velmora::common {

// An allocator whose construction without a value leaves the new element's
// bytes as they are: resize grows a vector without writing zeros first. For
// storage whose every new slot the caller writes before anything reads it;
// an element wanted as zero must be given as a value (push_back(T{})).
template <class T>
struct NoFillAllocator : std::allocator<T> {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  template <class U>
  struct rebind {
    using other = NoFillAllocator<U>;
  };
  NoFillAllocator() noexcept = default;
  template <class U>
  NoFillAllocator(const NoFillAllocator<U>&) noexcept {}

  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

// Node or edge ids in a column that grows by resize without zero-filling.
template <class Id>
using IdVector = std::vector<Id, NoFillAllocator<Id>>;

}  // namespace velmora::common
