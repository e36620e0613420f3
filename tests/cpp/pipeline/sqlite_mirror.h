#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "random_graph.h"
#include "velmora/common/value.h"

namespace velmora::pipeline_test {

// An in-memory SQLite database holding a RandomGraph as tables:
//   nodes(id, x, name), labels(id, label), edges(id, src, dst, type, w),
// and one view per label (A, B, C: the nodes carrying it) and per edge type
// (R, S, T: the edges of it), and UND(id, s, d, type, w): every edge once
// from each end.
class SqliteMirror {
 public:
  explicit SqliteMirror(const RandomGraph& graph);
  ~SqliteMirror();
  SqliteMirror(const SqliteMirror&) = delete;
  SqliteMirror& operator=(const SqliteMirror&) = delete;

  // The rows of `sql`, each cell in the canonical text of `cell_text`. An SQL
  // error is returned as the single row {"sql error: ..."}.
  std::vector<std::vector<std::string>> query(const std::string& sql) const;

 private:
  void exec(const std::string& sql) const;
  sqlite3* db_ = nullptr;
};

// One cell as comparable text: "null", "i:5", "f:2.5" (9 significant digits),
// "s:abc", "b:true". Node and edge ids are Int64 cells.
std::string cell_text(const common::Value& v);

}  // namespace velmora::pipeline_test
