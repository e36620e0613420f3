"""Result columns hold what their names say: an alias may reuse any name the
query knows, and columns the engine makes for itself never take a user's."""

import re

import pytest

pytestmark = pytest.mark.needs_queries


@pytest.fixture
def three(db):
    for i in range(3):
        db.create_node(["N"], {"x": i, "name": f"n{i}"})
    return db


def rows(db, query):
    return sorted(tuple(r.values()) for r in db.execute(query).to_list())


@pytest.mark.parametrize(
    "query, expected",
    [
        # An aggregate aliased like the variable a grouping key passes on.
        ("MATCH (a) WITH a.x AS c RETURN c AS x, count() AS c", [(0, 1), (1, 1), (2, 1)]),
        ("MATCH (a) WITH a.x AS c WITH c AS x, count() AS c RETURN x, c", [(0, 1), (1, 1), (2, 1)]),
        ("MATCH (a) WITH a.x AS c RETURN c AS x, collect(c) AS c", [(0, [0]), (1, [1]), (2, [2])]),
        ("MATCH (a) WITH a AS c RETURN c.x AS x, count() AS c", [(0, 1), (1, 1), (2, 1)]),
        ("MATCH (a) WITH a.x AS c RETURN sum(c) AS c", [(3,)]),
        # A property read by an aggregate beside a column named like it.
        ("MATCH (a) WITH a, a.x + 100 AS a_x RETURN sum(a.x) AS s", [(3,)]),
        ("MATCH (a) WITH a, a.x + 100 AS a_x RETURN max(a.x) AS s", [(2,)]),
        ("MATCH (a) WITH a, a.x + 100 AS a_x RETURN a.x, count() AS s", [(0, 1), (1, 1), (2, 1)]),
        ("MATCH (a) WITH a, 'zz' AS a_name RETURN a.name, count()", [("n0", 1), ("n1", 1), ("n2", 1)]),
    ],
)
def test_aggregate_columns_read_what_they_name(three, query, expected):
    assert rows(three, query) == expected


@pytest.mark.parametrize(
    "query, columns, row",
    [
        # Default names where they are the result's own.
        ("MATCH (a) RETURN a.name, count(a), sum(a.x) AS s", ["a.name", "count(...)", "s"], ("n0", 1, 0)),
        ("MATCH (a) RETURN count(a.x), sum(a.x)", ["count(...)", "sum(...)"], (3, 3)),
        # Aggregates sharing a default name are named by their calls.
        ("MATCH (a) RETURN count(a.x), count()", ["count(a.x)", "count()"], (3, 3)),
        ("MATCH (a) RETURN count(a), count(a.name), max(a.x)", ["count(a)", "count(a.name)", "max(...)"], (3, 3, 2)),
    ],
)
def test_every_column_keeps_its_own_name(three, query, columns, row):
    result = three.execute(query)
    assert result.columns == columns
    assert tuple(result.to_list()[0].values()) == row


@pytest.mark.parametrize(
    "query, name",
    [
        ("MATCH (a) RETURN a.x, a.x", "a.x"),
        ("MATCH (a) RETURN a.x AS k, a.name AS k", "k"),
        ("MATCH (a) RETURN DISTINCT a, a.x AS a", "a"),
        ("MATCH (a) RETURN a.name AS c, count() AS c", "c"),
        ("MATCH (a) RETURN count(a.x), count(a.x)", "count(a.x)"),
        ("MATCH (a) RETURN 1, 1", "Int64(1)"),
    ],
)
def test_two_columns_of_one_name_are_refused(three, query, name):
    message = f"Duplicate column name '{name}' in RETURN: name the columns apart with AS"
    with pytest.raises(RuntimeError, match=re.escape(message)):
        three.execute(query)
