// Reads one double per line as 16 hex digits of its bit pattern and writes its
// text form, one per line. Driven by float_text_oracle.py.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "velmora/common/text.h"

int main() {
  std::string input(std::istreambuf_iterator<char>(std::cin), {});
  std::string out;
  const char* p = input.data();
  const char* end = p + input.size();
  while (p < end) {
    uint64_t bits = 0;
    auto [next, ec] = std::from_chars(p, end, bits, 16);
    if (ec != std::errc()) {
      std::fprintf(stderr, "bad input line\n");
      return 2;
    }
    velmora::common::append_float(out, std::bit_cast<double>(bits));
    out += '\n';
    p = next;
    while (p < end && (*p == '\n' || *p == '\r')) ++p;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
