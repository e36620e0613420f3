#pragma once

#include <cstdint>

namespace velmora::python {

// The access state of one Python object: any number of shared borrows or one
// exclusive borrow. Only touched with the interpreter lock held, so a plain
// counter suffices; a conflict can only come from a re-entrant call.
class BorrowFlag {
 public:
  bool try_shared() noexcept {
    if (state_ < 0) return false;
    ++state_;
    return true;
  }
  void release_shared() noexcept { --state_; }
  bool try_exclusive() noexcept {
    if (state_ != 0) return false;
    state_ = -1;
    return true;
  }
  void release_exclusive() noexcept { state_ = 0; }

 private:
  int64_t state_ = 0;  // > 0: shared borrows; -1: borrowed exclusively
};

// A shared borrow for the length of a method call. When refused it sets
// RuntimeError "Already mutably borrowed" and converts to false.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag) noexcept;
  ~SharedBorrow() {
    if (held_) flag_.release_shared();
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  explicit operator bool() const noexcept { return held_; }

 private:
  BorrowFlag& flag_;
  bool held_;
};

// An exclusive borrow for the length of a method call. When refused it sets
// RuntimeError "Already borrowed" and converts to false.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag) noexcept;
  ~ExclusiveBorrow() {
    if (held_) flag_.release_exclusive();
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  explicit operator bool() const noexcept { return held_; }

 private:
  BorrowFlag& flag_;
  bool held_;
};

}  // namespace velmora::python
