#include "velmora/python/text_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "velmora/python/text_object.h"

namespace velmora::python {

namespace {

// The top byte of a key's high word: a text's length (up to the inline
// capacity) when the key holds its bytes, this tag when it holds the address
// of its shared block.
constexpr uint64_t kBlockTag = uint64_t{0xff} << 56;
static_assert(common::Value::kInlineTextCapacity <= 8 + 7);

}  // namespace

TextCache::TextCache(size_t expected) {
  if (expected < kMinTexts) return;
  const size_t slots = std::min(std::bit_ceil(expected), kMaxSlots);
  slots_ = std::make_unique<Slot[]>(slots);
  count_ = slots;
  shift_ = 64 - std::countr_zero(slots);
}

TextCache::~TextCache() { drop_table(); }

void TextCache::drop_table() noexcept {
  if (!slots_) return;
  for (size_t i = 0; i < count_; ++i) Py_XDECREF(slots_[i].str);
  slots_.reset();
}

PyObject* TextCache::str(const common::Value& value) {
  const std::string_view text = value.as_string();
  if (!slots_) return stored_text_object(text);
  uint64_t low = 0;
  uint64_t high = 0;
  if (text.size() <= common::Value::kInlineTextCapacity) {
    // Bytes 0-7 in the low word, the rest and the length in the high word.
    const size_t head = std::min<size_t>(text.size(), 8);
    std::memcpy(&low, text.data(), head);
    std::memcpy(&high, text.data() + head, text.size() - head);
    high |= static_cast<uint64_t>(text.size()) << 56;
  } else {
    low = reinterpret_cast<uintptr_t>(text.data());
    high = kBlockTag;
  }
  // Multiplicative hashing: the top bits of the product depend on every bit
  // of both words.
  const uint64_t mixed = (low ^ (high * 0xc2b2ae3d27d4eb4fULL)) * 0x9e3779b97f4a7c15ULL;
  Slot& slot = slots_[mixed >> shift_];
  if (slot.str && slot.low == low && slot.high == high) {
    ++hits_;
    if (++lookups_ == kWindow) lookups_ = hits_ = evictions_ = 0;
    return Py_NewRef(slot.str);
  }
  if (slot.str) ++evictions_;
  if (++lookups_ == kWindow) {
    // More texts pushed out than found again: they rarely recur while their
    // str is still held, and the table only costs time.
    const bool thrashing = evictions_ > hits_;
    lookups_ = hits_ = evictions_ = 0;
    if (thrashing) {
      drop_table();
      return stored_text_object(text);
    }
  }
  PyObject* str = stored_text_object(text);
  if (!str) return nullptr;
  Py_XSETREF(slot.str, Py_NewRef(str));
  slot.low = low;
  slot.high = high;
  return str;
}

}  // namespace velmora::python
