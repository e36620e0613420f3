#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "velmora/common/fork_guard.h"

namespace velmora::core {

// One object that a reading library keeps with a store (the algorithm
// library's snapshot cache): made on first use, shared by every caller, and
// destroyed with the store. The store itself never looks inside it.
class StoreAttachment {
 public:
  // The attached object, made by `make()` (a std::shared_ptr<T>) on first use.
  // Every caller must ask for the same T.
  template <class Make>
  auto get_or_make(Make&& make) const -> decltype(make()) {
    using Ptr = decltype(make());
    using T = typename Ptr::element_type;
    {
      std::lock_guard guard(mutex_);
      if (value_) return std::static_pointer_cast<T>(value_);
    }
    // Made without the lock, which a fork takes (fork_guard.h): what make()
    // builds may list locks of its own. Two first callers may both make one;
    // the first kept is every caller's.
    Ptr made = make();
    std::lock_guard guard(mutex_);
    if (!value_) value_ = std::move(made);
    return std::static_pointer_cast<T>(value_);
  }

 private:
  mutable common::ForkGuardedMutex<std::mutex> mutex_{common::kForkOrderStoreAttachment};
  mutable std::shared_ptr<void> value_;
};

}  // namespace velmora::core
