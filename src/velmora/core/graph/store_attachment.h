#pragma once

#include <memory>
#include <mutex>
#include <utility>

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
    std::lock_guard guard(mutex_);
    if (!value_) value_ = make();
    return std::static_pointer_cast<typename Ptr::element_type>(value_);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<void> value_;
};

}  // namespace velmora::core
