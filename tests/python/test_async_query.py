"""execute_async and its result classes."""

import asyncio
import subprocess
import sys
import textwrap
import threading

import pytest

import velmora

pytestmark = pytest.mark.needs_queries


@pytest.fixture
def people(db):
    for name, age in [("Ann", 30), ("Bob", 40), ("Cid", 50)]:
        db.create_node(["Person"], {"name": name, "age": age})
    return db


def run(coro):
    return asyncio.run(coro)


def run_query(db, *args, **kwargs):
    async def main():
        return await db.execute_async(*args, **kwargs)

    return asyncio.run(main())


def test_class_texts(db):
    assert db.execute_async.__doc__.startswith("Execute a GQL query asynchronously.")
    cls = velmora.AsyncQueryResult
    assert cls.__doc__.split("\n")[0] == "Result from async query execution."
    assert cls.rows.__text_signature__ == "($self)"
    assert cls.rows.__doc__ == "Get all rows as a list of lists."
    assert cls.columns.__doc__ is None
    assert velmora.AsyncQueryResultIter.__doc__ == "Iterator for async query results."
    for c in (cls, velmora.AsyncQueryResultIter):
        with pytest.raises(TypeError):
            c()


def test_same_rows_as_execute(people):
    query = "MATCH (n:Person) WHERE n.age > $min RETURN n.name, n.age"
    sync = people.execute(query, {"min": 35})

    result = run_query(people, query, {"min": 35})
    assert isinstance(result, velmora.AsyncQueryResult)
    assert len(result) == len(sync) == 2
    assert result.columns == sync.columns
    assert sorted(result.rows()) == sorted([list(r.values()) for r in sync.to_list()])
    assert repr(result) == str(result) == 'AsyncQueryResult(columns=["n.name", "n.age"], rows=2)'


def test_rows_and_iterators(people):
    result = run_query(people, query="MATCH (n:Person) RETURN n.name ORDER BY n.name")
    rows = result.rows()
    rows[0].append("x")
    rows.append([])
    assert result.rows() == [["Ann"], ["Bob"], ["Cid"]]
    columns = result.columns
    columns.clear()
    assert result.columns == ["n.name"]
    first, second = iter(result), iter(result)
    assert type(first) is velmora.AsyncQueryResultIter and iter(first) is first
    assert next(first) == ["Ann"]
    assert list(second) == [["Ann"], ["Bob"], ["Cid"]]
    assert list(first) == [["Bob"], ["Cid"]]
    with pytest.raises(StopIteration):
        next(first)
    with pytest.raises(StopIteration):
        next(first)


def test_empty_result_and_node_columns(people):
    empty = run_query(people, "MATCH (n:Nobody) RETURN n.name")
    assert (len(empty), empty.rows(), list(empty), empty.columns) == (0, [], [], ["n.name"])
    nodes = run_query(people, "MATCH (n:Person) RETURN n")
    assert all(isinstance(row[0], int) for row in nodes.rows())


def test_errors(people):
    with pytest.raises(RuntimeError, match="no running event loop"):
        people.execute_async("MATCH (n) RETURN n")
    with pytest.raises(TypeError) as info:
        people.execute_async("MATCH (n) RETURN n", [1])
    assert str(info.value) == "argument 'params': 'list' object cannot be cast as 'dict'"
    with pytest.raises(TypeError) as info:
        people.execute_async("MATCH (n) RETURN n", {1: 1})
    assert str(info.value) == "'int' object cannot be cast as 'str'"
    with pytest.raises(ValueError, match="^Unsupported Python type: set$"):
        people.execute_async("MATCH (n) RETURN n", {"x": {1}})

    async def bad_syntax():
        future = people.execute_async("MATCH (n RETURN n")
        with pytest.raises(RuntimeError) as info:
            await future
        assert info.value.args[0].startswith("syntax error: ")

    run(bad_syntax())


def test_a_cancelled_statement_is_whole_or_undone(db):
    # Cancelling stops the statement (test_interrupts.py): one the
    # cancellation reaches in time is undone, never left half done.
    async def main():
        waiter = asyncio.ensure_future(db.execute_async("INSERT (:Late {i: 1}), (:Late {i: 2})"))
        waiter.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiter
        await asyncio.sleep(0.2)

    run(main())
    assert db.execute("MATCH (n:Late) RETURN count(n)").scalar() in (0, 2)
    assert db.execute("INSERT (:After)").to_list()


def test_the_query_keeps_the_database_alive(tmp_path):
    async def main():
        db = velmora.VelmoraDB(str(tmp_path / "d"))
        future = db.execute_async("INSERT (:Kept)")
        del db
        return await future

    assert len(run(main())) == 1
    again = velmora.VelmoraDB(str(tmp_path / "d"))
    assert again.execute("MATCH (n:Kept) RETURN count(n)").scalar() == 1
    again.close()


def test_several_loops_in_several_threads(people):
    results = {}

    def worker(k):
        async def main():
            futures = [people.execute_async("MATCH (n:Person) WHERE n.age > $a RETURN n.name", {"a": 25 + 10 * (i % 3)})
                       for i in range(6)]
            return [sorted(r[0] for r in result.rows()) for result in await asyncio.gather(*futures)]

        results[k] = asyncio.run(main())

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
        assert not t.is_alive()
    expected = [["Ann", "Bob", "Cid"], ["Bob", "Cid"], ["Cid"]] * 2
    assert results == {k: expected for k in range(4)}


def test_interpreter_exit_with_queries_running(tmp_path):
    path = [p for p in sys.path if p]
    code = textwrap.dedent(
        f"""
        import asyncio, sys
        sys.path[:0] = {path!r}
        import velmora

        db = velmora.VelmoraDB({str(tmp_path / "d")!r})
        for i in range(300):
            db.create_node(["N"], {{"i": i}})

        async def main():
            # Never awaited: the loop closes while they run.
            return [db.execute_async("MATCH (a:N), (b:N) RETURN count(a)") for _ in range(4)] + [
                db.execute_async("INSERT (:Last)")]

        asyncio.run(main())
        print("done", flush=True)
        """
    )
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert (proc.stdout, proc.stderr) == ("done\n", "")
    # Exit stops what still runs, as a cancellation does: the insert is
    # whole or undone.
    again = velmora.VelmoraDB(str(tmp_path / "d"))
    assert again.execute("MATCH (n:Last) RETURN count(n)").scalar() in (0, 1)
    assert again.node_count in (300, 301)
    again.close()


# A statement nobody awaits: gather does not cancel it when the other
# coroutine fails, and asyncio.run closes its loop.
UNAWAITED = """
import asyncio, os, sys, threading, time
sys.path[:0] = {path!r}
import velmora

db = velmora.VelmoraDB({where!r})
for i in range(3000):
    db.create_node(["N"])

async def fails():
    await asyncio.sleep(0.2)
    raise ValueError("other request failed")

async def main():
    await asyncio.gather(db.execute_async("MATCH (a), (b), (c) RETURN count(a)"), fails())

try:
    asyncio.run(main())
except ValueError:
    print("raised", flush=True)

def busy_threads():
    me = threading.get_native_id()
    states = []
    for task in os.listdir("/proc/self/task"):
        if int(task) != me:
            with open(f"/proc/self/task/{{task}}/stat") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
    return states.count("R")

{then}
"""

# After closing or dropping the database: whether the worker still runs the
# statement, judged before the interpreter's exit could stop it. Stopped once
# no other thread is running for three looks in a row: a close that a drop
# leaves to the main thread may still wake a thread of the log's for a moment
# after the statement stopped, where a statement still running never lets go.
STOPPED_BY = """
deadline = time.monotonic() + 30
quiet = 0
while quiet < 3 and time.monotonic() < deadline:
    quiet = 0 if busy_threads() else quiet + 1
    time.sleep(0.05)
print("stopped" if quiet >= 3 else "running", flush=True)
os._exit(0)
"""


@pytest.mark.parametrize(
    "then, expected",
    [
        ("", "raised\n"),
        ("db.close()\n" + STOPPED_BY, "raised\nstopped\n"),
        ("del db\n" + STOPPED_BY, "raised\nstopped\n"),
    ],
    ids=["interpreter exit", "close", "drop"],
)
@pytest.mark.parametrize("on_disk", [False, True], ids=["in memory", "in a directory"])
def test_a_statement_nobody_can_await_stops(tmp_path, then, expected, on_disk):
    code = UNAWAITED.format(
        path=[p for p in sys.path if p], where=str(tmp_path / "d") if on_disk else None, then=then
    )
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, expected, "")
    if on_disk:
        with velmora.VelmoraDB(str(tmp_path / "d")) as again:
            assert again.node_count == 3000


def test_a_statement_whose_loop_runs_on_is_not_stopped_by_close(tmp_path):
    async def main():
        db = velmora.VelmoraDB(str(tmp_path / "d"))
        db.create_node(["N"])
        future = db.execute_async("MATCH (n:N) RETURN count(n)")
        db.close()
        return await future

    assert run(main()).rows() == [[1]]
