#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "velmora/common/value.h"

namespace velmora::python {

// The str objects made while one batch of values is converted, so that a
// text met again is handed out as the same str instead of a new one. Texts
// kept inside a value are recognised by their bytes, longer ones by the
// shared block that holds them: every value looked up must stay alive and
// unchanged while the cache is in use (the rows of a result do).
//
// A small fixed table where each slot keeps the last text that fell on it: a
// lookup costs the same however many distinct texts there are, the table
// stays in the processor's near caches, and it never holds more than its
// slots. It pays only when texts recur while their str is still in the
// table; so it watches itself, and when a stretch of lookups pushes out more
// texts than it finds again (many distinct texts, as in a column of names) it
// lets go of its table and makes a new str every time, as it does from the
// start for small batches. Holds references, so it is made and dropped with
// the interpreter lock held.
class TextCache {
 public:
  // Room for about `expected` texts, rounded up to a power of two and capped
  // at kMaxSlots (a larger table is slower: its hits land all over memory);
  // none below kMinTexts (too few to be worth a table).
  explicit TextCache(size_t expected);
  ~TextCache();
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // A new reference to a str of the value's text (a String value); nullptr
  // with an exception set when the text cannot be decoded or memory runs out.
  PyObject* str(const common::Value& value);

  static constexpr size_t kMinTexts = 64;
  static constexpr size_t kMaxSlots = 4096;
  // Lookups between two checks of hits against texts pushed out.
  static constexpr uint32_t kWindow = 4096;

 private:
  struct Slot {
    uint64_t low = 0;
    uint64_t high = 0;  // the inline length in the top byte, or kBlockTag for a block
    PyObject* str = nullptr;
  };

  void drop_table() noexcept;

  std::unique_ptr<Slot[]> slots_;
  size_t count_ = 0;
  int shift_ = 64;  // the top bits of a hash pick the slot
  uint32_t lookups_ = 0;  // in the current stretch
  uint32_t hits_ = 0;
  uint32_t evictions_ = 0;
};

}  // namespace velmora::python
