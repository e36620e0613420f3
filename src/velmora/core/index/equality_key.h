#pragma once

// The keys under which the equality index files property values: two values
// that the query dialect's `=` calls equal always meet under a common key.
//
// `=` compares numbers across Int64 and Float64 within an absolute epsilon of
// 2^-52, so equality is not exact near zero: 0.1 + 0.2 equals 0.3, and 1e-300
// equals 0. Numbers are therefore keyed by their value as a double: below 2
// in magnitude by the multiple of 2^-52 beneath them (a lookup probes that
// multiple and both neighbours, which covers every value within the epsilon),
// from 2 up by the double itself (doubles that far from zero lie at least the
// epsilon apart, so only the same double is equal, and an infinity only the
// infinity of its sign). NaN equals nothing: it gets no key. Null equals
// Null, so it has a key of its own; booleans, texts, timestamps, byte
// strings, lists and maps are keyed by kind and content (lists and maps by
// their shape and scalar elements: equal ones always share the key).
// Different kinds never share a key on purpose; keys are hashes, so unrelated
// values may collide, and a lookup's candidates are checked by the condition
// itself.

#include <cstdint>
#include <optional>

#include "absl/container/inlined_vector.h"
#include "velmora/common/value.h"

namespace velmora::core {

// The key a stored value is filed under; none for a value equal to nothing.
std::optional<uint64_t> equality_key(const common::Value& value);

// Every key under which a value equal to `value` may be filed (one, or three
// for a number near zero); empty when nothing equals `value`.
using EqualityProbe = absl::InlinedVector<uint64_t, 3>;
EqualityProbe equality_probe_keys(const common::Value& value);

}  // namespace velmora::core
