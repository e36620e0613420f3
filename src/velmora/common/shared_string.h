/*
 * Wraps a SharedArray<char> so that copies of a text share one immutable block; the string_view
 * constructor copies the bytes into a new block, and empty text holds none. Equality first checks
 * for a shared block, which settles two empty strings without comparing, and otherwise compares
 * bytes, as ordering and the hash do, so equal strings hash alike.
 */
#pragma once

#include <compare>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/common/shared_array.h"

namespace velmora::common {

// Immutable, reference-counted UTF-8 text; copying costs one atomic increment.
class SharedString {
 public:
  SharedString() noexcept = default;
  explicit SharedString(std::string_view text)
      : chars_(SharedArray<char>::copy_of(std::span<const char>(text.data(), text.size()))) {}

  std::string_view view() const noexcept { return {chars_.data(), chars_.size()}; }
  std::string str() const { return std::string(view()); }
  size_t size() const noexcept { return chars_.size(); }
  bool empty() const noexcept { return chars_.empty(); }
  bool same_block(const SharedString& o) const noexcept { return chars_.same_block(o.chars_); }

  // Byte order (std::string_view compares as unsigned char).
  friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
    return a.same_block(b) || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedString& a, const SharedString& b) noexcept {
    return a.view() <=> b.view();
  }

  // The caller takes over this reference; adopt_raw takes it back without a retain, so each raw
  // pointer is adopted once.
  void* release_raw() noexcept { return chars_.release_raw(); }
  static SharedString adopt_raw(void* raw) noexcept {
    SharedString s;
    s.chars_ = SharedArray<char>::adopt_raw(raw);
    return s;
  }

 private:
  SharedArray<char> chars_;
};

}  // namespace velmora::common

template <>
struct std::hash<velmora::common::SharedString> {
  size_t operator()(const velmora::common::SharedString& s) const noexcept {
    return std::hash<std::string_view>{}(s.view());
  }
};
