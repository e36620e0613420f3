/*
 * Builds an in-memory SQLite copy of a RandomGraph and reads query results back as tagged text,
 * the same text cell_text gives engine values, so engine rows and SQLite rows compare as strings.
 * The constructor opens the database, creates the tables and the label, type and UND views, and
 * then loads every node, label and edge in one transaction. query prepares a statement, steps it
 * and converts each column by its storage type. float_text serves both paths, so a float prints
 * alike on either side.
 */
#include "sqlite_mirror.h"

#include <cstdio>
#include <stdexcept>

namespace velmora::pipeline_test {

namespace {

std::string float_text(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "f:%.9g", d);
  return buf;
}

}  // namespace

// Each kind gets a tag, which keeps an Int64 5, a String "5" and a Float64 5 apart ("i:5", "s:5",
// "f:5"). A kind without a case gets "?" followed by the value's debug text.
std::string cell_text(const common::Value& v) {
  switch (v.kind()) {
    case common::Value::Kind::Null: return "null";
    case common::Value::Kind::Bool: return v.as_bool() ? "b:true" : "b:false";
    case common::Value::Kind::Int64: return "i:" + std::to_string(v.as_int64());
    case common::Value::Kind::Float64: return float_text(v.as_float64());
    case common::Value::Kind::String: return "s:" + std::string(v.as_string());
    default: return "?" + v.debug_string();
  }
}

SqliteMirror::SqliteMirror(const RandomGraph& graph) {
  // Each mirror opens its own private ":memory:" database, and the constructor throws before any
  // table is created if the open fails.
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  exec("CREATE TABLE nodes(id INTEGER PRIMARY KEY, x INTEGER, name TEXT);"
       "CREATE TABLE labels(id INTEGER, label TEXT);"
       "CREATE TABLE edges(id INTEGER PRIMARY KEY, src INTEGER, dst INTEGER, type TEXT, w INTEGER);");
  // A node is in view A when labels has a row (id, 'A'), so a node with several labels appears in
  // several views.
  for (const char* l : {"A", "B", "C"}) {
    exec(std::string("CREATE VIEW ") + l + " AS SELECT n.* FROM nodes n WHERE EXISTS (SELECT 1 FROM labels l " +
         "WHERE l.id = n.id AND l.label = '" + l + "');");
  }
  // Each type view selects the edges whose type text equals the view's name.
  for (const char* t : {"R", "S", "T"}) {
    exec(std::string("CREATE VIEW ") + t + " AS SELECT * FROM edges WHERE type = '" + t + "';");
  }
  // Every edge once from each end: an undirected step (a self-loop twice).
  exec("CREATE VIEW UND AS SELECT id, src AS s, dst AS d, type, w FROM edges "
       "UNION ALL SELECT id, dst AS s, src AS d, type, w FROM edges;");
  // An absent optional integer is written as SQL NULL, not as a number.
  auto opt_int = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("NULL"); };
  // Every insert is appended to one string wrapped in BEGIN/COMMIT. The whole graph then loads in
  // one exec call, and a failing statement throws with the full text.
  std::string sql = "BEGIN;";
  for (const auto& n : graph.nodes) {
    sql += "INSERT INTO nodes VALUES(" + std::to_string(n.id) + "," + opt_int(n.x) + "," +
           (n.name ? "'" + *n.name + "'" : std::string("NULL")) + ");";
    for (const auto& l : n.labels) sql += "INSERT INTO labels VALUES(" + std::to_string(n.id) + ",'" + l + "');";
  }
  for (const auto& e : graph.edges) {
    sql += "INSERT INTO edges VALUES(" + std::to_string(e.id) + "," + std::to_string(e.src) + "," +
           std::to_string(e.dst) + ",'" + e.type + "'," + opt_int(e.w) + ");";
  }
  sql += "COMMIT;";
  exec(sql);
}

// The copy operations are deleted, so one mirror owns the handle and closes it once.
SqliteMirror::~SqliteMirror() { sqlite3_close(db_); }

// Runs one or more statements and reads no rows. On error it frees SQLite's message and throws it
// together with the failing SQL, using "?" when SQLite set no message.
void SqliteMirror::exec(const std::string& sql) const {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg + " in " + sql);
  }
}

// A prepare error is returned as a one-cell row rather than thrown, so a caller comparing rows
// sees a mismatch. Stepping stops at the first result other than SQLITE_ROW.
std::vector<std::vector<std::string>> SqliteMirror::query(const std::string& sql) const {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return {{std::string("sql error: ") + sqlite3_errmsg(db_)}};
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
      // Each cell is tagged by the storage type of its value, not by the column's declared type.
      // Text and blob values are both read as text under "s:".
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: row.push_back("null"); break;
        case SQLITE_INTEGER: row.push_back("i:" + std::to_string(sqlite3_column_int64(stmt, i))); break;
        case SQLITE_FLOAT: row.push_back(float_text(sqlite3_column_double(stmt, i))); break;
        default:
          row.push_back("s:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

}  // namespace velmora::pipeline_test
