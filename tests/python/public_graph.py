"""The graph as the public API shows it, to compare a live database with a
reopened copy of its folder."""

import shutil

import velmora


def dump(db, node_ids, edge_ids):
    """Labels and properties of the given nodes, ends and properties of the
    given edges (those that exist), and the counts."""
    nodes, edges = {}, {}
    for i in node_ids:
        node = db.get_node(i)
        if node is not None:
            nodes[i] = (sorted(node.labels), node.properties())
    for i in edge_ids:
        edge = db.get_edge(i)
        if edge is not None:
            edges[i] = (edge.edge_type, edge.source_id, edge.target_id, edge.properties())
    return nodes, edges, db.node_count, db.edge_count


def reopened(path, scratch, node_ids, edge_ids):
    """The dump of the database folder `path` copied to `scratch` and opened
    there (the original may stay open)."""
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(path, scratch)
    db = velmora.VelmoraDB(str(scratch))
    try:
        return dump(db, node_ids, edge_ids)
    finally:
        db.close()
