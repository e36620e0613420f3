// Texts kept inside the value (up to Value::kInlineTextCapacity bytes) and
// texts in shared blocks key, hash and travel through columns alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/common/shared_string.h"
#include "velmora/execution/vector/key_index.h"
#include "velmora/execution/vector/value_key.h"
#include "velmora/execution/vector/value_vector.h"

namespace velmora::execution {
namespace {

using common::LogicalType;
using common::MapEntry;
using common::SharedString;
using common::Value;

// The lengths sit around Value::kInlineTextCapacity: empty, one byte, one below, at and one above
// the limit, a two-byte character that crosses the limit, one that ends exactly on it, and a text
// three times the limit.
std::vector<std::string> texts_around_inline_limit() {
  const size_t limit = Value::kInlineTextCapacity;
  return {"",
          "a",
          std::string(limit - 1, 'b'),
          std::string(limit, 'b'),
          std::string(limit + 1, 'b'),
          std::string(limit - 1, 'b') + "\xC3\xA9",  // a 2-byte character across the limit
          std::string(limit - 2, 'b') + "\xC3\xA9",  // ... ending on it
          std::string(3 * limit, 'z')};
}

// Each text is first inserted as its own key, so all eight must key apart; then, however the same
// text is built, its key must be found at that text's insertion index.
TEST(ShortStringKeys, KeysAndHashesEqualExactlyForEqualTexts) {
  const auto texts = texts_around_inline_limit();
  KeyIndex index;
  for (const std::string& text : texts) {
    ValueKey key;
    key.add_value(Value::string(text));
    // A false here would mean two different texts produced the same key.
    EXPECT_TRUE(index.insert(key).inserted) << "length " << text.size();
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("length " + std::to_string(texts[i].size()));
    // The same text from a shared block, from add_string, and nested in a list or map.
    ValueKey key;
    key.add_value(Value::string(SharedString(texts[i])));
    EXPECT_EQ(index.find(key), std::optional<uint32_t>(i));
    key.clear();
    key.add_string(texts[i]);
    EXPECT_EQ(index.find(key), std::optional<uint32_t>(i));
    ValueKey in_list, in_list_again, in_map, in_map_again;
    in_list.add_value(Value::list({Value::string(texts[i]), Value::int64(1)}));
    in_list_again.add_value(Value::list({Value::string(SharedString(texts[i])), Value::int64(1)}));
    // Raw key bytes are compared, because a nested text must encode the same whether it is held
    // inline or in a shared block.
    EXPECT_EQ(in_list.bytes(), in_list_again.bytes());
    in_map.add_value(Value::map({MapEntry{texts[i], Value::string(texts[i])}}));
    in_map_again.add_value(Value::map({MapEntry{texts[i], Value::string(SharedString(texts[i]))}}));
    EXPECT_EQ(in_map.bytes(), in_map_again.bytes());
  }
}

// Both a String column and an Any column must store every length and return it unchanged, and a
// key built from the cell must match one built from the value.
TEST(ShortStringKeys, TextColumnsKeepEveryLength) {
  const auto texts = texts_around_inline_limit();
  for (const LogicalType& type : {LogicalType(LogicalType::Kind::String), LogicalType::any()}) {
    ValueVector column = ValueVector::with_capacity(type, texts.size());
    for (const std::string& text : texts) column.push_value(Value::string(text));
    ASSERT_EQ(column.len(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      auto v = column.get_value(i);
      ASSERT_TRUE(v && v->is(Value::Kind::String));
      EXPECT_EQ(v->as_string(), texts[i]);
      ValueKey from_cell, from_value;
      from_cell.add_cell(&column, i);
      from_value.add_value(Value::string(texts[i]));
      EXPECT_EQ(from_cell.bytes(), from_value.bytes());
    }
  }
}

}  // namespace
}  // namespace velmora::execution
