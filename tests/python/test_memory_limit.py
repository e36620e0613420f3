"""A statement's working memory is held to the database's memory_limit: a
statement that would take gigabytes ends with RuntimeError naming the limit,
in bounded memory, changes nothing, and the database answers the next one."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

LIMIT = 64 << 20

# Run in a child process, whose peak memory (VmHWM) is its own.
CHILD = textwrap.dedent(
    """
    import json, sys
    import velmora

    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024

    limit = int(sys.argv[1])
    try:
        db = velmora.VelmoraDB(memory_limit=limit)
    except TypeError:
        print(json.dumps({"unsupported": True}))
        raise SystemExit
    for i in range(8000):
        db.create_node(["P"], {"x": i})
    baseline = status("VmRSS")
    out = {}
    try:
        # 64 million values collected: more than a gigabyte without the limit.
        db.execute("MATCH (a:P), (b:P) RETURN collect(b.x) AS l")
        out["error"] = None
    except RuntimeError as e:
        out["error"] = str(e)
    out["grown"] = status("VmHWM") - baseline
    out["after"] = db.execute("MATCH (n:P) WHERE n.x < 10 RETURN count(n) AS c, sum(n.x) AS s").to_list()
    out["nodes"] = db.node_count
    print(json.dumps(out))
    """
)


def test_a_statement_of_gigabytes_ends_at_the_limit_in_bounded_memory():
    # The child finds the module where this process found it.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.run(
        [sys.executable, "-c", CHILD, str(LIMIT)], capture_output=True, text=True, timeout=300, env=env
    )
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout.splitlines()[-1])
    if out.get("unsupported"):
        pytest.skip("VelmoraDB does not take memory_limit yet")
    assert out["error"] == "execution error: Statement memory limit of %d bytes exceeded" % LIMIT
    assert out["grown"] < 4 * LIMIT, out
    assert out["after"] == [{"c": 10, "s": 45}]
    assert out["nodes"] == 8000
