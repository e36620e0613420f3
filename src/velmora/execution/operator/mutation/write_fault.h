#pragma once

#include <cstddef>

namespace velmora::execution {

// A failure injected into the writes of GraphWriters, for tests: while a
// WriteFault lives, the `nth` write (counted from 1) that a GraphWriter makes
// on this thread throws std::bad_alloc, either before it runs or right after
// it changed the store. Nothing else installs one.
class WriteFault {
 public:
  enum class When { BeforeWrite, AfterWrite };

  WriteFault(size_t nth, When when) noexcept;
  ~WriteFault();
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;

  // Writes started while this fault lived, and whether it fired.
  size_t writes() const noexcept { return writes_; }
  bool fired() const noexcept { return fired_; }

  // The fault of the calling thread, if any.
  static WriteFault* current() noexcept { return current_; }
  // The hooks GraphWriter calls around each write.
  void before_write();
  void after_write();

 private:
  size_t nth_;
  When when_;
  size_t writes_ = 0;
  bool fired_ = false;
  WriteFault* outer_;
  static inline thread_local constinit WriteFault* current_ = nullptr;
};

}  // namespace velmora::execution
