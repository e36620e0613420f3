/*
 * Renders the engine's errors as display text. A QueryError gives its kind and message, then, when
 * span and source are both present, a location line and the quoted source line with a caret
 * underline, then any help line. An Error puts a phrase for its kind in front and appends the
 * nested error's own text for transaction, storage, query and I/O payloads.
 */
#include "velmora/common/error.h"

#include <initializer_list>
#include <system_error>
#include <vector>

namespace velmora::common {

std::string_view to_string(QueryErrorKind kind) noexcept {
  switch (kind) {
    case QueryErrorKind::Lexer: return "lexer error";
    case QueryErrorKind::Syntax: return "syntax error";
    case QueryErrorKind::Semantic: return "semantic error";
    case QueryErrorKind::Optimization: return "optimization error";
    case QueryErrorKind::Execution: return "execution error";
  }
  // Reached only for a value outside the enumerators, such as one cast from a raw byte.
  return "error";
}

namespace {

// Concatenation without operator+ on temporaries (g++ 12 reports a false
// -Wrestrict overlap for "literal" + std::string&& in optimised builds).
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(part);
  return out;
}

// The 1-based line `number` of `source` (0 picks the first), without its line
// end; a line feed at the very end does not start an empty last line.
std::optional<std::string_view> pick_line(std::string_view source, uint32_t number) {
  if (number == 0) number = 1;
  uint32_t current = 1;
  size_t pos = 0;
  // Example: for source "a\r\nb", number 1 gives "a" (the carriage return before the line feed is
  // dropped), number 2 gives "b", and number 3 breaks out and gives nullopt.
  while (pos < source.size()) {
    size_t lf = source.find('\n', pos);
    size_t end = lf == std::string_view::npos ? source.size() : lf;
    if (current == number) {
      std::string_view line = source.substr(pos, end - pos);
      // A carriage return at the very end of the source, with no line feed after it, is kept.
      if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
    ++current;
  }
  return std::nullopt;
}

}  // namespace

std::string QueryError::to_string() const {
  // Qualified, because the unqualified name would find this member to_string rather than the free
  // function for the kind.
  std::string out(velmora::common::to_string(kind));
  out += ": ";
  out += message;
  if (span && source) {
    out += "\n  --> query:";
    out += std::to_string(span->line);
    out += ':';
    out += std::to_string(span->column);
    // When the line number lies past the last line of the source, only the location line is
    // written.
    if (auto line = pick_line(*source, span->line)) {
      out += "\n   |";
      out += "\n ";
      out += std::to_string(span->line);
      out += " | ";
      out += *line;
      out += "\n   | ";
      // Example: column 5, start 10, end 13 gives four spaces and then "^^^" under the quoted
      // line; an empty span draws no carets.
      if (span->column > 1) out.append(span->column - 1, ' ');
      if (span->end > span->start) out.append(span->end - span->start, '^');
    }
  }
  if (hint) {
    out += "\n   |\n  help: ";
    out += *hint;
  }
  return out;
}

std::string TransactionError::to_string() const {
  switch (kind) {
    case Kind::Aborted: return "Transaction aborted";
    case Kind::Conflict: return "Transaction conflict";
    case Kind::WriteConflict: return join({"Write conflict: ", detail});
    case Kind::Deadlock: return "Deadlock detected";
    case Kind::Timeout: return "Transaction timeout";
    case Kind::ReadOnly: return "Cannot write in read-only transaction";
    case Kind::InvalidState: return join({"Invalid transaction state: ", detail});
  }
  // Empty text for a kind outside the enumerators; the switches below do the same.
  return {};
}

std::string StorageError::to_string() const {
  switch (kind) {
    case Kind::Corruption: return join({"Storage corruption: ", detail});
    case Kind::Full: return "Storage is full";
    case Kind::InvalidWalEntry: return join({"Invalid WAL entry: ", detail});
    case Kind::RecoveryFailed: return join({"Recovery failed: ", detail});
    case Kind::CheckpointFailed: return join({"Checkpoint failed: ", detail});
  }
  return {};
}

std::string IoError::to_string() const {
  // errno 0 marks a described condition, and the description is then the whole text, even when it
  // is empty.
  if (os_errno == 0) return description;
  // Example: errno 2 with description "open wal" gives "open wal: <system message> (os error 2)";
  // without a description, the os part stands alone.
  std::string os = join({std::system_category().message(os_errno), " (os error ", std::to_string(os_errno), ")"});
  return description.empty() ? os : join({description, ": ", os});
}

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::NodeNotFound: return join({"Node not found: ", velmora::common::to_string(node_id())});
    case Kind::EdgeNotFound: return join({"Edge not found: ", velmora::common::to_string(edge_id())});
    case Kind::PropertyNotFound: return join({"Property not found: ", text()});
    case Kind::LabelNotFound: return join({"Label not found: ", text()});
    // Each case reads the payload type that its factory stores; a mismatch would make std::get
    // throw std::bad_variant_access.
    case Kind::TypeMismatch: return join({"Type mismatch: expected ", mismatch().first, ", found ", mismatch().second});
    case Kind::InvalidValue: return join({"Invalid value: ", text()});
    case Kind::Transaction: return join({"Transaction error: ", transaction_error().to_string()});
    case Kind::Storage: return join({"Storage error: ", storage_error().to_string()});
    case Kind::Query: return join({"Query error: ", query_error().to_string()});
    case Kind::Serialization: return join({"Serialization error: ", text()});
    case Kind::Io: return join({"I/O error: ", io_error().to_string()});
    case Kind::Internal: return join({"Internal error: ", text()});
  }
  return {};
}

}  // namespace velmora::common
