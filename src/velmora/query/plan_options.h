#pragma once

#include <chrono>
#include <cstddef>

namespace velmora::query {

// Switches of the planning steps that go beyond the plain translation and
// filter push-down, all on by default. A query's rows are the same with any
// of them off; tests turn them off to compare.
struct PlanOptions {
  // Filter conditions are split at AND, and each part is placed directly
  // above the operator that binds the last of the names it reads.
  bool place_conjuncts = true;
  // Labels of a pattern are tested by label id, read from the store without
  // building each node's list of label names.
  bool label_ids = true;
  // An aggregation that only counts the rows of a hop (count(), or counts of
  // the node it reaches or its edge, which nothing else reads but label
  // tests) counts them from the adjacency walk, without making the rows.
  bool count_from_walk = true;
  // ORDER BY followed by LIMIT (and SKIP) keeps only the rows they can
  // return, as the rows arrive, instead of sorting every row.
  bool bounded_sort = true;
  // Each pattern starts where it is estimated to be narrowest and walks its
  // edges in the order (and direction) estimated cheapest; a pattern that
  // continues earlier rows expands from the nodes they hold.
  bool order_patterns = true;
  // A labelled scan whose conditions equate a property of its node with a
  // value finds its nodes through the store's equality index.
  bool index_seek = true;
  // A text run again with alike parameter values starts from the plan its
  // last run prepared (see StatementCache) instead of translating and
  // ordering it anew. Changes what a query costs, never what it returns.
  bool reuse_prepared = true;
  // With count_from_walk: the other aggregates (sums, averages, minima,
  // counts of values, ...) of such an aggregation take their rows counted
  // too: each row of the nodes they read weighs the count of the hops that
  // hang off it, so a sum over products of what users bought reads each
  // product once.
  bool weighted_aggregates = true;
  // An EXISTS that shares names with its filter's rows runs once over the
  // distinct values of those names, matched from the nodes they hold (see
  // exists_over_rows), instead of over the whole graph or every node.
  bool exists_from_rows = true;
  // A scan without a label whose nodes are counted from by a hop of one
  // edge type lists only the nodes of a label the store knows every such
  // edge to have at that end (see ScanOperator::only_edge_ends).
  bool edge_end_scans = true;
  // With exists_from_rows: the rows of the filter's input are made once and
  // read twice (see SharedRows), for the EXISTS and for the filter, instead
  // of made again for the EXISTS.
  bool share_exists_rows = true;
  // A scan whose conditions equate its node's id with a value looks that id
  // up (checking the label and that the query sees the node) instead of
  // listing every node of the label.
  bool id_seek = true;
  // An EXISTS of one hop from a node of its filter's rows, asking only
  // labels and conditions of the node it reaches and of the edge, walks
  // each row's edges until one passes (see ExistsHopOperator) instead of
  // matching the subquery's rows and joining them back.
  bool exists_walk = true;
  // An aggregation grouped by properties of nodes that stand in several
  // rows each groups by those nodes first, reads their properties once per
  // group and merges groups of equal values (as two categories of one name).
  bool group_by_node = true;
  // A kept plan (reuse_prepared) also keeps the operator trees planned for
  // it, bound to each later call instead of planned anew (see KeptTrees);
  // only where the caller gives a KeptTrees. Changes what a query costs,
  // never what it returns.
  bool keep_operators = true;
  // With weighted_aggregates: a SUM of a property of an edge whose other
  // end only connects (or of a WITH item multiplying it by values of the
  // rest of the row) is summed per node as the edges are walked, like the
  // counted rows, instead of making a row per edge: the rest of the row is
  // read once per node.
  bool summed_hops = true;
  // An expansion whose other end must be a node the rows hold already (the
  // edge that closes a triangle, a square, ...) looks that node up in the
  // adjacency of its source, walked once per run of rows holding it,
  // instead of making a row per edge and testing it; the pattern's order
  // walks such an edge from the end bound first. Under an aggregation that
  // only counts, the hop to the cycle's last new node and its closing edge
  // are counted per row of the hop's input without making rows.
  bool close_by_adjacency = true;
  // An aggregation over the rows of a scan of many nodes (and what hangs
  // off them) runs as `threads` copies on as many threads, each over the
  // morsels of the scan's nodes it takes, and their states are merged. Off:
  // every statement runs on its calling thread alone. Statements that write
  // always do.
  bool parallel = true;
  // With group_by_node and parallel: the copies of such an aggregation over
  // few nodes (as the graph's figures estimate them) merge their groups by
  // node (by number), and the groups by value are made once from the merged
  // ones (see HashAggregateOperator::merges_below), instead of each copy
  // grouping by value and those groups merging by value.
  bool merge_by_node = true;
  // The optional side of an OPTIONAL MATCH is matched from the distinct
  // values, in the rows before it, of the names it shares with them and
  // those its conditions read (see optional_over_rows), the rows made once
  // for both, instead of over the whole graph and joined.
  bool optional_from_rows = true;
  // Threads a statement may use; 0: the processors online. The environment
  // variable VELMORA_THREADS caps it, and a forked child uses one.
  size_t threads = 0;
  // Nodes per morsel; 0: chosen per run from the number of nodes.
  size_t morsel_size = 0;
  // The nodes a statement's driving scan lists (from the graph's figures)
  // below which it is not split.
  double parallel_rows = 50'000;
  // The rows (estimated from the graph's figures) the input of a statement
  // whose driving scan lists fewer nodes must come to for it to split.
  double parallel_work = 1'000'000;
  // A split statement starts on its calling thread alone; the other threads
  // join once the nodes it has read show the rest to take this long or
  // longer on that one thread (0: at once). A shorter run pays nothing for
  // threads that would start too late to help.
  std::chrono::nanoseconds parallel_after = std::chrono::milliseconds(2);

  // Every switch off: the plans of translation and push-down alone.
  static PlanOptions none() {
    PlanOptions o;
    o.place_conjuncts = o.label_ids = o.count_from_walk = o.weighted_aggregates = o.bounded_sort = false;
    o.order_patterns = o.index_seek = o.reuse_prepared = o.exists_from_rows = o.edge_end_scans = o.share_exists_rows = false;
    o.id_seek = o.exists_walk = o.group_by_node = o.keep_operators = o.summed_hops = false;
    o.close_by_adjacency = o.parallel = o.merge_by_node = o.optional_from_rows = false;
    return o;
  }
};

// The settings that choose whether a statement splits and in what morsels,
// beyond the threads it may use: an operator tree of copies serves only
// calls planned under the same ones.
struct SplitSettings {
  explicit SplitSettings(const PlanOptions& o)
      : morsel_size(o.morsel_size),
        parallel_rows(o.parallel_rows),
        parallel_work(o.parallel_work),
        parallel_after(o.parallel_after) {}
  bool operator==(const SplitSettings&) const = default;

  size_t morsel_size;
  double parallel_rows;
  double parallel_work;
  std::chrono::nanoseconds parallel_after;
};

}  // namespace velmora::query
