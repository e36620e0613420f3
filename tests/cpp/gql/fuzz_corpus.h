#pragma once

// The query texts the fuzzer found interesting, kept in tests/cpp/gql/fuzz_corpus.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace velmora::gql::testing {

// Every input of the corpus: its file and its text.
inline std::vector<std::pair<std::filesystem::path, std::string>> fuzz_corpus_inputs() {
  const std::filesystem::path dir = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/cpp/gql/fuzz_corpus";
  std::vector<std::pair<std::filesystem::path, std::string>> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(entry.path(),
                        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  return inputs;
}

}  // namespace velmora::gql::testing
