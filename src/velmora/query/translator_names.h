#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::query {

// The names translation makes up for what a statement leaves unnamed
// (anonymous nodes and edges, aggregates without alias): "_anon_0",
// "_anon_1", ... counted per statement, so that the same text gives the same
// names (and an INSERT the same column) whatever ran before. A name the
// statement's text writes itself is never made up.
class GeneratedNames {
 public:
  GeneratedNames() = default;
  // For the statement `text`: skips every "_anon_<digits>" it holds.
  explicit GeneratedNames(std::string_view text);

  std::string next();

 private:
  uint64_t next_ = 0;
  std::vector<uint64_t> taken_;  // sorted numbers the text writes
};

}  // namespace velmora::query
