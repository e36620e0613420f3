#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../wal/memory_file_system.h"
#include "store_dump.h"
#include "velmora/common/diagnostics.h"
#include "velmora/engine/database.h"
#include "velmora/query/logical_plan.h"
#include "velmora/wal/recovery.h"

namespace velmora::engine::testing {

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-db-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline Config persistent_config(const std::string& path, wal::FileSystem* fs = nullptr) {
  Config config = Config::defaults();
  config.path = path;
  config.wal_enabled = true;
  config.file_system = fs;
  return config;
}

// Without graph images: the log alone holds the graph (tests of the log itself).
inline Config log_only_config(const std::string& path, wal::FileSystem* fs = nullptr) {
  Config config = persistent_config(path, fs);
  config.graph_images = false;
  return config;
}

inline std::shared_ptr<VelmoraDB> open_or_die(const Config& config) {
  auto db = VelmoraDB::with_config(config);
  if (!db.ok()) throw std::runtime_error(db.error().to_string());
  return *db;
}

// The outcome of a call, without its value.
template <class T>
common::Status status_of(const common::Result<T>& r) {
  if (r.ok()) return {};
  return r.error();
}

// What a reader sees in the database, canonically.
// A row's values in their debug forms, "[v1 v2 ]".
inline std::string row_text(const std::vector<common::Value>& row) {
  std::string out = "[";
  for (const auto& v : row) out += v.debug_string() + " ";
  return out + "]";
}

// A result's rows in order, for messages and comparisons.
inline std::string row_text(const QueryResult& r) {
  std::string out;
  for (const auto& row : r.rows) out += row_text(row);
  return out;
}

inline std::string dump(const VelmoraDB& db) { return dump_store(*db.store(), db.current_epoch()); }

// The durable records of a database directory's log, as the next open would
// replay them.
inline std::vector<wal::WalRecord> durable_records(const std::string& dir) {
  wal::WalRecovery recovery(dir + "/wal");
  auto log = recovery.recover_internal(std::nullopt);
  if (!log.ok()) throw std::runtime_error(log.error().to_string());
  return log->records;
}

// `key` = `value` on every node: the plan of a property write (no statement
// text writes properties).
inline query::LogicalPlan set_property_plan(const std::string& key, common::Value value) {
  query::NodeScanOp scan;
  scan.variable = "n";
  query::SetPropertyOp set;
  set.variable = "n";
  set.properties.emplace_back(key, query::LogicalExpression::literal(std::move(value)));
  set.input = query::box(query::LogicalOperator(std::move(scan)));
  return query::LogicalPlan{query::LogicalOperator(std::move(set))};
}

// Collects the diagnostic events emitted while it lives.
class Events {
 public:
  Events() : scope_([this](const common::DiagnosticEvent& e) { list.push_back(e); }) {}
  std::vector<common::DiagnosticEvent> list;

 private:
  common::ScopedDiagnosticReceiver scope_;
};

}  // namespace velmora::engine::testing
