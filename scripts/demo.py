"""A session with velmora: open a database directory, insert, query, commit,
close, reopen and find the data again."""

import sys
import tempfile
from pathlib import Path

import velmora


def show(title, result):
    print(f"  {title}")
    for row in result:
        print(f"    {row}")


def main(folder):
    print(f"velmora {velmora.__version__}, database in {folder}")

    print("\n1. open the directory and insert")
    db = velmora.VelmoraDB(folder)
    ann = db.create_node(["Person"], {"name": "Ann", "age": 34})
    bob = db.create_node(["Person"], {"name": "Bob", "age": 61})
    db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2019})
    db.execute("INSERT (:Person {name: $name, age: $age})", {"name": "Cid", "age": 72})
    print(f"  created {ann.labels} {ann.properties()} with id {ann.id}")
    print(f"  {db.node_count} nodes, {db.edge_count} edge")

    print("\n2. query")
    show("people over 60, oldest first:",
         db.execute("MATCH (p:Person) WHERE p.age > 60 RETURN p.name, p.age ORDER BY p.age DESC"))
    show("who knows whom:", db.execute("MATCH (a:Person)-[k:KNOWS]->(b) RETURN a.name, k.since, b.name"))

    print("\n3. transactions: one committed, one rolled back by an exception")
    with db.begin_transaction() as tx:
        tx.execute("INSERT (:Person {name: 'Dee', age: 29})")
        print(f"  inside the transaction: {tx.execute('MATCH (p:Person) RETURN count(p)').scalar()} people")
    print(f"  {tx}")
    try:
        with db.begin_transaction() as tx:
            tx.execute("INSERT (:Person {name: 'Eve', age: 45})")
            raise ValueError("changed my mind")
    except ValueError as e:
        print(f"  {tx} after: {e}")
    print(f"  now {db.execute('MATCH (p:Person) RETURN count(p)').scalar()} people")

    print("\n4. close")
    db.close()
    wal = sorted(p.name for p in (Path(folder) / "wal").iterdir())
    print(f"  files in {folder}/wal: {', '.join(wal)}")

    print("\n5. reopen and find everything again")
    with velmora.VelmoraDB.open(folder) as again:
        print(f"  {again.node_count} nodes, {again.edge_count} edge, {again.stats()}")
        show("everyone, by name:", again.execute("MATCH (p:Person) RETURN p.name, p.age ORDER BY p.name"))
        show("who knows whom:", again.execute("MATCH (a)-[k:KNOWS]->(b) RETURN a.name, k.since, b.name"))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        main(sys.argv[1])
    else:
        with tempfile.TemporaryDirectory() as scratch:
            main(str(Path(scratch) / "people"))
