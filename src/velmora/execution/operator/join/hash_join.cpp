/*
 * Runs an equi-join in two phases: next_chunk has the JoinBuild read and index the whole right
 * input, then probe pulls left chunks and walks each row's matching build rows as a chain from the
 * group's first to its last row via next_row. Pending row pairs are gathered up to kStandardSize
 * and copied out by flush, while probe_row_ and current_match_ let the next call resume mid-row.
 * Right and Full joins mark matched build rows and emit the rest after the probe side ends.
 * JoinsMade keeps a thread-local stack of lists recording each join made.
 */
#include "velmora/execution/operator/join/hash_join.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "velmora/execution/vector/cell_copy.h"

namespace velmora::execution {

namespace {

using common::LogicalType;

// Whether every key pair may hold equal keys: node ids pair only with node
// ids and edge ids only with edge ids.
bool keys_can_match(const std::vector<LogicalType>& left, const std::vector<size_t>& left_keys,
                    const std::vector<LogicalType>& right, const std::vector<size_t>& right_keys) {
  // A missing column or any non-id type maps to Any, so only a Node or Edge column facing a
  // different kind fails; for example, Node against Int64 gives Node != Any and rules out every
  // match.
  auto id_kind = [](const std::vector<LogicalType>& types, size_t c) {
    if (c >= types.size()) return LogicalType::Kind::Any;
    if (types[c].is(LogicalType::Kind::Node) || types[c].is(LogicalType::Kind::Edge)) return types[c].kind();
    return LogicalType::Kind::Any;
  };
  // Only pairs up to the shorter key list are compared.
  for (size_t k = 0; k < left_keys.size() && k < right_keys.size(); ++k) {
    if (id_kind(left, left_keys[k]) != id_kind(right, right_keys[k])) return false;
  }
  return true;
}

}  // namespace

HashJoinOperator::HashJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<size_t> left_keys,
                                   std::vector<size_t> right_keys, JoinType join_type, bool null_keys_match)
    : left_(std::move(left)), left_keys_(std::move(left_keys)), type_(join_type), schema_(left_->output_types()) {
  // Taken before `right` is moved into the JoinBuild; when false, the build keeps its rows under
  // no key, so no probe row matches but Right and Full still emit every build row as unmatched.
  const bool can_match = keys_can_match(left_->output_types(), left_keys_, right->output_types(), right_keys);
  if (!probe_only()) {
    const auto& build = right->output_types();
    schema_.insert(schema_.end(), build.begin(), build.end());
  }
  build_ = std::make_shared<JoinBuild>(std::move(right), std::move(right_keys), can_match, null_keys_match);
  // Recorded in every JoinsMade list currently living on this thread.
  JoinsMade::note(*this);
}

HashJoinOperator::~HashJoinOperator() { JoinsMade::forget(*this); }

bool HashJoinOperator::share_build(HashJoinOperator& model) {
  // Already sharing that build, or asked to share with itself: nothing to change.
  if (&model == this || model.build_ == build_) return true;
  if (model.type_ != type_ || model.left_keys_ != left_keys_ || model.schema_ != schema_ ||
      model.build_->keys() != build_->keys() || model.build_->null_keys_match() != build_->null_keys_match() ||
      model.build_->types() != build_->types()) {
    return false;
  }
  // From here on the model's join resets and rearms this build; this join only reads it.
  build_ = model.build_;
  owns_build_ = false;
  // Clears the matched flags and probe state so the next pull sizes build_matched_ against the
  // shared build's rows.
  restart();
  return true;
}

bool HashJoinOperator::rearm(const RunBinding& run) {
  if (!left_->rearm(run)) return false;
  // A join sharing another's build rearms only its probe side.
  if (owns_build_ && !build_->rearm(run)) return false;
  restart();
  return true;
}

void HashJoinOperator::reset() {
  left_->reset();
  if (owns_build_) build_->reset();
  restart();
}

// Leaves the build side untouched; with build_complete_ false, the next pull calls ensure_built
// again, which returns at once if the build is already complete.
void HashJoinOperator::restart() {
  build_matched_.clear();
  build_complete_ = false;
  probe_chunk_.reset();
  probe_row_ = 0;
  current_match_ = kNoRow;
  current_last_ = kNoRow;
  probe_exhausted_ = false;
  unmatched_row_ = 0;
}

// A single key column must exist; columns of a composite key may be missing
// (their cells count as Null).
OperatorStatus HashJoinOperator::check_key_columns(const DataChunk& chunk,
                                                   const std::vector<size_t>& keys) const {
  if (keys.size() == 1 && keys[0] >= chunk.columns.size() && chunk.row_count() > 0) {
    return OperatorError::column_not_found("column " + std::to_string(keys[0]));
  }
  return {};
}

// Every output row of types 0 to 4 needs the probe columns, and the build
// columns when the build side produced a chunk; the first missing output
// column is reported.
OperatorStatus HashJoinOperator::check_output_width(bool with_build) const {
  // With a probe width of 3 and a build width of 2, a schema of 5 passes; a schema of 4 reports
  // "output column 4".
  size_t probe_width = probe_chunk_->columns.size();
  size_t needed = probe_width + (with_build ? build_->width() : 0);
  if (schema_.size() < needed) {
    return OperatorError::column_not_found("output column " + std::to_string(schema_.size()));
  }
  return {};
}

DataChunk HashJoinOperator::flush(const std::vector<Pair>& pairs) const {
  const DataChunk& probe = *probe_chunk_;
  DataChunk out = DataChunk::with_capacity(schema_, std::max(DataChunk::kStandardSize, pairs.size()));
  std::vector<uint32_t> rows(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) rows[i] = pairs[i].probe;
  // Capped at the output width, so a probe chunk wider than the schema copies only the leading
  // columns.
  size_t probe_width = std::min(probe.columns.size(), out.columns.size());
  for (size_t c = 0; c < probe_width; ++c) out.columns[c].append_rows(probe.columns[c], rows);
  size_t filled = probe_width;
  if (!probe_only() && build_->has_rows_chunk()) {
    for (size_t i = 0; i < pairs.size(); ++i) rows[i] = pairs[i].build;  // kNoRow reads as Null
    const size_t build_width = build_->width();
    for (size_t j = 0; j < build_width && probe_width + j < out.columns.size(); ++j) {
      out.columns[probe_width + j].append_rows(build_->columns()[j], rows);
    }
    filled = std::min(out.columns.size(), probe_width + build_width);
  }
  // Columns not copied from either side are padded with Null, for example the build columns when
  // the build side produced no chunk at all.
  for (size_t c = filled; c < out.columns.size(); ++c) append_nulls(out.columns[c], pairs.size());
  out.count = pairs.size();
  return out;
}

ChunkResult HashJoinOperator::probe() {
  std::vector<Pair> pairs;
  while (true) {
    if (!probe_chunk_) {
      auto pulled = left_->next();
      if (!pulled.ok()) return std::move(pulled).error();
      if (!pulled.value()) {
        // Right and Full continue with the build rows no probe row matched.
        if (!tracks_build()) return end_of_stream();
        probe_exhausted_ = true;
        return emit_unmatched_build();
      }
      probe_chunk_ = std::move(*pulled.value());
      probe_row_ = 0;
      current_match_ = kNoRow;
    }
    const DataChunk& probe = *probe_chunk_;
    size_t rows = probe.row_count();
    if (rows > 0) {
      auto checked = check_key_columns(probe, left_keys_);
      if (!checked.ok()) return checked.error();
    }
    // The output widths are fixed per probe chunk: check them once.
    OperatorStatus width_matched = check_output_width(true);
    OperatorStatus width_unmatched = check_output_width(build_->has_rows_chunk());
    const bool null_keys_match = build_->null_keys_match();
    bool pad_unmatched = type_ == JoinType::Left || type_ == JoinType::Full;
    KeyReader keys(probe.columns, &left_keys_);
    while (probe_row_ < rows) {
      auto r = static_cast<uint32_t>(probe.physical_row(probe_row_));
      if (current_match_ == kNoRow) {
        const JoinBuild::Group* group = nullptr;
        if (keys.int_key(r)) {
          group = build_->find_int64(keys.int_at(r));
        } else {
          keys.read(r, key_);
          group = key_.has_null() && !null_keys_match ? nullptr : build_->find(key_);
        }
        if (probe_only()) {
          // Semi keeps a probe row that has a group and Anti one that has none; either way it is
          // emitted at most once, with no build cells.
          if ((group != nullptr) == (type_ == JoinType::Semi)) pairs.push_back({r, kNoRow});
          ++probe_row_;
          continue;
        }
        if (group == nullptr) {
          if (pad_unmatched) {
            if (!width_unmatched.ok()) return width_unmatched.error();
            pairs.push_back({r, kNoRow});
          }
          ++probe_row_;
          // probe_row_ has already advanced past this unmatched row, so the next call resumes at
          // the following one.
          if (pairs.size() >= DataChunk::kStandardSize) return std::optional<DataChunk>(flush(pairs));
          continue;
        }
        // A group's rows form a chain in arrival order, ending at last, whose link is not
        // followed.
        current_match_ = group->first;
        current_last_ = group->last;
      }
      // The loop stops once a chunk is full, even in the middle of a group; current_match_ keeps
      // the position, and probe_row_ still points at r, so the next call continues with the same
      // probe row.
      while (current_match_ != kNoRow && pairs.size() < DataChunk::kStandardSize) {
        if (!width_matched.ok()) return width_matched.error();
        uint32_t b = current_match_;
        if (tracks_build()) build_matched_[b] = 1;
        pairs.push_back({r, b});
        current_match_ = b == current_last_ ? kNoRow : build_->next_row(b);
      }
      // A probe row is passed only when all of its matches have been emitted.
      if (current_match_ == kNoRow) ++probe_row_;
      if (pairs.size() >= DataChunk::kStandardSize) return std::optional<DataChunk>(flush(pairs));
    }
    if (!pairs.empty()) {
      DataChunk out = flush(pairs);
      probe_chunk_.reset();
      probe_row_ = 0;
      return std::optional<DataChunk>(std::move(out));
    }
    // A chunk that produced no pairs is dropped and the loop pulls the next one, so no empty chunk
    // is returned.
    probe_chunk_.reset();
    probe_row_ = 0;
  }
}

ChunkResult HashJoinOperator::emit_unmatched_build() {
  // The build side had no rows, so there are no unmatched rows to emit.
  if (!build_->has_rows_chunk()) return end_of_stream();
  const size_t build_width = build_->width();
  if (schema_.size() < build_width) {
    return OperatorError::execution("Join output has fewer columns than its build input");
  }
  // The probe columns are the leading ones and are filled with Null.
  size_t probe_width = schema_.size() - build_width;
  std::vector<uint32_t> rows;
  // unmatched_row_ persists across calls, so each call scans onward from where the last stopped
  // and collects up to kStandardSize unmatched rows.
  for (; unmatched_row_ < build_matched_.size() && rows.size() < DataChunk::kStandardSize;
       ++unmatched_row_) {
    if (!build_matched_[unmatched_row_]) rows.push_back(static_cast<uint32_t>(unmatched_row_));
  }
  if (rows.empty()) return end_of_stream();
  DataChunk out = DataChunk::with_capacity(schema_, DataChunk::kStandardSize);
  for (size_t c = 0; c < probe_width; ++c) append_nulls(out.columns[c], rows.size());
  for (size_t j = 0; j < build_width; ++j) out.columns[probe_width + j].append_rows(build_->columns()[j], rows);
  out.count = rows.size();
  return std::optional<DataChunk>(std::move(out));
}

ChunkResult HashJoinOperator::next_chunk() {
  if (!build_complete_) {
    auto built = build_->ensure_built();
    if (!built.ok()) return std::move(built).error();
    // One flag per build row, all cleared, for Right and Full only.
    if (tracks_build()) build_matched_.assign(build_->rows(), 0);
    build_complete_ = true;
  }
  if (probe_exhausted_) return emit_unmatched_build();
  return probe();
}

namespace {

// The innermost JoinsMade list living on this thread; each list links to the one that was
// innermost before it.
thread_local JoinsMade* t_joins_made = nullptr;

}  // namespace

JoinsMade::JoinsMade() : outer_(t_joins_made) { t_joins_made = this; }

// Lists must be destroyed in reverse order of creation, as the destructor restores its own outer
// list.
JoinsMade::~JoinsMade() { t_joins_made = outer_; }

void JoinsMade::note(HashJoinOperator& join) {
  for (JoinsMade* list = t_joins_made; list; list = list->outer_) list->joins_.push_back(&join);
}

void JoinsMade::forget(const HashJoinOperator& join) noexcept {
  for (JoinsMade* list = t_joins_made; list; list = list->outer_) {
    // A join destroyed while lists are living leaves each of them, so no list keeps a dangling
    // pointer to it.
    std::erase(list->joins_, &join);
  }
}

}  // namespace velmora::execution
