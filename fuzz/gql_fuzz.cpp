// libFuzzer target: lexing, parsing and the display of syntax errors, over
// arbitrary bytes. See fuzz/CMakeLists.txt for how to build and run it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "query_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string broken = velmora::gql::testing::check_query_invariants(text);
  if (!broken.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
