#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "velmora/common/shared_string.h"

namespace velmora::common {

// A property name: shared immutable UTF-8 text, equal and ordered by its bytes.
class PropertyKey {
 public:
  PropertyKey() = default;
  PropertyKey(std::string_view name) : text_(name) {}  // NOLINT: implicit by design
  PropertyKey(const char* name) : text_(std::string_view(name)) {}  // NOLINT
  PropertyKey(const std::string& name) : text_(std::string_view(name)) {}  // NOLINT
  explicit PropertyKey(SharedString text) : text_(std::move(text)) {}

  std::string_view view() const noexcept { return text_.view(); }
  std::string str() const { return text_.str(); }
  const SharedString& text() const noexcept { return text_; }

  friend bool operator==(const PropertyKey& a, const PropertyKey& b) noexcept {
    return a.text_ == b.text_;
  }
  friend std::strong_ordering operator<=>(const PropertyKey& a, const PropertyKey& b) noexcept {
    return a.text_ <=> b.text_;
  }

  // PropertyKey("name"), the name in the quoted string form.
  std::string debug_string() const;

 private:
  SharedString text_;
};

}  // namespace velmora::common

template <>
struct std::hash<velmora::common::PropertyKey> {
  size_t operator()(const velmora::common::PropertyKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.view());
  }
};
