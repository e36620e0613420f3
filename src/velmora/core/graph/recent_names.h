#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::core {

// Each thread's recent name -> id lookups in one name table (a dictionary, the
// columns of a property storage), so that a repeated lookup costs no hash and
// no lock. Valid for tables whose ids never change while their generation
// stays the same; the table passes its current generation (read under its own
// lock) to both calls. A few slots per thread serve every table.
class RecentNames {
 public:
  RecentNames() noexcept;
  RecentNames(const RecentNames&) = delete;
  RecentNames& operator=(const RecentNames&) = delete;

  std::optional<uint32_t> find(std::string_view name, uint64_t generation = 0) const;
  void remember(std::string_view name, uint32_t id, uint64_t generation = 0) const;

 private:
  const uint64_t serial_;  // unique per table for the life of the process
};

}  // namespace velmora::core
