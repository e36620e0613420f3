#pragma once

#include <memory>
#include <new>
#include <utility>

namespace velmora::common {

// A value built in place and never destroyed: for function-local constants
// that a thread still running at process exit may read after static
// destruction has begun.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    std::construct_at(get(), std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  const T& operator*() const noexcept { return *get(); }
  const T* operator->() const noexcept { return get(); }

 private:
  T* get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const noexcept { return std::launder(reinterpret_cast<const T*>(storage_)); }

  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace velmora::common
