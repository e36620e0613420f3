#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velmora/common/ids.h"

namespace velmora::common {

// A position in a query text: byte offsets [start, end), line and column from 1
// (the column counted in characters).
struct SourceSpan {
  size_t start = 0;
  size_t end = 0;
  uint32_t line = 1;
  uint32_t column = 1;

  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

enum class QueryErrorKind : uint8_t { Lexer, Syntax, Semantic, Optimization, Execution };

// "lexer error", "syntax error", "semantic error", "optimization error", "execution error".
std::string_view to_string(QueryErrorKind kind) noexcept;

struct QueryError {
  QueryErrorKind kind = QueryErrorKind::Syntax;
  std::string message;
  std::optional<SourceSpan> span;
  std::optional<std::string> source;
  std::optional<std::string> hint;

  QueryError() = default;
  QueryError(QueryErrorKind k, std::string msg) : kind(k), message(std::move(msg)) {}

  QueryError& with_span(SourceSpan s) & { span = s; return *this; }
  QueryError&& with_span(SourceSpan s) && { span = s; return std::move(*this); }
  QueryError& with_source(std::string s) & { source = std::move(s); return *this; }
  QueryError&& with_source(std::string s) && { source = std::move(s); return std::move(*this); }
  QueryError& with_hint(std::string h) & { hint = std::move(h); return *this; }
  QueryError&& with_hint(std::string h) && { hint = std::move(h); return std::move(*this); }

  // "kind: message", then the location line and the underlined source line
  // when both span and source are present, then the help line.
  std::string to_string() const;
};

struct TransactionError {
  enum class Kind : uint8_t { Aborted, Conflict, WriteConflict, Deadlock, Timeout, ReadOnly, InvalidState };
  Kind kind = Kind::Aborted;
  std::string detail;  // WriteConflict and InvalidState only

  std::string to_string() const;
};

struct StorageError {
  enum class Kind : uint8_t { Corruption, Full, InvalidWalEntry, RecoveryFailed, CheckpointFailed };
  Kind kind = Kind::Corruption;
  std::string detail;  // all but Full

  std::string to_string() const;
};

// An I/O error: from the operating system (errno set; text "<message> (os error N)",
// after "<description>: " when a description says what was being done) or a
// described condition such as "unexpected EOF" (errno 0; text is the description).
struct IoError {
  int os_errno = 0;
  std::string description;

  static IoError from_errno(int e) { return IoError{e, {}}; }
  static IoError custom(std::string text) { return IoError{0, std::move(text)}; }
  std::string to_string() const;
};

// The one error type of the engine.
class Error {
 public:
  enum class Kind : uint8_t {
    NodeNotFound, EdgeNotFound, PropertyNotFound, LabelNotFound, TypeMismatch, InvalidValue,
    Transaction, Storage, Query, Serialization, Io, Internal
  };

  static Error node_not_found(NodeId id) { return Error(Kind::NodeNotFound, id); }
  static Error edge_not_found(EdgeId id) { return Error(Kind::EdgeNotFound, id); }
  static Error property_not_found(std::string name) { return Error(Kind::PropertyNotFound, std::move(name)); }
  static Error label_not_found(std::string name) { return Error(Kind::LabelNotFound, std::move(name)); }
  static Error type_mismatch(std::string expected, std::string found) {
    return Error(Kind::TypeMismatch, std::make_pair(std::move(expected), std::move(found)));
  }
  static Error invalid_value(std::string text) { return Error(Kind::InvalidValue, std::move(text)); }
  static Error transaction(TransactionError e) { return Error(Kind::Transaction, std::move(e)); }
  static Error storage(StorageError e) { return Error(Kind::Storage, std::move(e)); }
  static Error query(QueryError e) { return Error(Kind::Query, std::move(e)); }
  static Error serialization(std::string text) { return Error(Kind::Serialization, std::move(text)); }
  static Error io(IoError e) { return Error(Kind::Io, std::move(e)); }
  static Error io_errno(int e) { return io(IoError::from_errno(e)); }
  static Error internal(std::string text) { return Error(Kind::Internal, std::move(text)); }

  Kind kind() const noexcept { return kind_; }

  // Payload accessors; the kind must match.
  NodeId node_id() const { return std::get<NodeId>(payload_); }
  EdgeId edge_id() const { return std::get<EdgeId>(payload_); }
  const std::string& text() const { return std::get<std::string>(payload_); }
  const std::pair<std::string, std::string>& mismatch() const {
    return std::get<std::pair<std::string, std::string>>(payload_);
  }
  const TransactionError& transaction_error() const { return std::get<TransactionError>(payload_); }
  const StorageError& storage_error() const { return std::get<StorageError>(payload_); }
  const QueryError& query_error() const { return std::get<QueryError>(payload_); }
  const IoError& io_error() const { return std::get<IoError>(payload_); }

  // The display text, e.g. "Node not found: 5", "Query error: syntax error: ...".
  std::string to_string() const;

 private:
  using Payload = std::variant<NodeId, EdgeId, std::string, std::pair<std::string, std::string>,
                               TransactionError, StorageError, QueryError, IoError>;
  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

}  // namespace velmora::common
