"""Direct calls into a directory beside the same calls in memory, from Python.

One load, the same into both databases: --nodes create_node calls with a
label and two small properties, then --edges create_edge calls with one
property, between nodes of the load. In memory the calls only change the
graph; in a directory each call also appends its records to the log and
hands them to the operating system before it returns (the log is forced to
the disk by its own rule, on a thread of its own).

Both databases are loaded side by side, in slices of --slice calls taking
turns (which one goes first alternates), so that a shared machine's load
falls on both alike. Each row gives, per call, the time (median of --runs
rounds, fresh databases each round), and the calling thread's processor
time (user + system), in memory and in a directory, with their ratio. Below:
the processor time of the directory's other threads (forcing the log), how
often the calling thread slept in directory calls (voluntary context
switches), and close() (not in the per-call figures).

Run through bench/python/run_direct_write_bench (a Release module). The
machine may be shared: the load average is printed beside the figures.
"""

import argparse
import gc
import os
import resource
import shutil
import statistics
import sys
import tempfile
import time

# Figures only of the Release module (assertions off): run directly, the
# script hands itself to its runner.
if not os.environ.get("VELMORA_BENCH_VENV"):
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_direct_write_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])

import velmora  # noqa: E402

KINDS = ("memory", "directory")


def cpu():
    """The process's and the calling thread's processor seconds, and the thread's voluntary switches."""
    p = resource.getrusage(resource.RUSAGE_SELF)
    t = resource.getrusage(resource.RUSAGE_THREAD)
    return p.ru_utime + p.ru_stime, t.ru_utime + t.ru_stime, t.ru_nvcsw


def node_slice(db, ids, names, start, end):
    create_node, labels, append = db.create_node, ["Person"], ids.append
    for i in range(start, end):
        append(create_node(labels, {"name": names[i], "age": i & 127}).id)


def edge_slice(db, ids, ends, start, end):
    create_edge = db.create_edge
    for i in range(start, end):
        u, v = ends[i]
        create_edge(ids[u], ids[v], "KNOWS", {"w": i})


def round_of(parent, r, names, ends, slice_size):
    """One round: {kind: {phase: (seconds, thread cpu seconds)}}, the directory's other threads' cpu seconds,
    the calling thread's sleeps in directory calls, and the close times."""
    path = os.path.join(parent, f"db{r}")
    dbs = {"memory": velmora.VelmoraDB(), "directory": velmora.VelmoraDB(path)}
    ids = {kind: [] for kind in KINDS}
    spent = {kind: {"node": [0.0, 0.0], "edge": [0.0, 0.0]} for kind in KINDS}
    process_before = cpu()[0]
    sleeps = 0
    gc.collect()
    gc.disable()
    try:
        turn = 0
        for phase, count in (("node", len(names)), ("edge", len(ends))):
            for start in range(0, count, slice_size):
                end = min(count, start + slice_size)
                order = KINDS if turn % 2 == 0 else KINDS[::-1]
                turn += 1
                for kind in order:
                    _, thread_before, slept_before = cpu()
                    t0 = time.perf_counter()
                    if phase == "node":
                        node_slice(dbs[kind], ids[kind], names, start, end)
                    else:
                        edge_slice(dbs[kind], ids[kind], ends, start, end)
                    seconds = time.perf_counter() - t0
                    _, thread_after, slept_after = cpu()
                    spent[kind][phase][0] += seconds
                    spent[kind][phase][1] += thread_after - thread_before
                    if kind == "directory":
                        sleeps += slept_after - slept_before
    finally:
        gc.enable()
    threads = sum(s for kind in KINDS for s in (spent[kind]["node"][1], spent[kind]["edge"][1]))
    others = max(0.0, cpu()[0] - process_before - threads)
    closing = {}
    for kind in KINDS:
        t0 = time.perf_counter()
        dbs[kind].close()
        closing[kind] = time.perf_counter() - t0
    del dbs
    shutil.rmtree(path)
    return spent, others, sleeps, closing


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=300_000, help="create_node calls (default 300k)")
    parser.add_argument("--edges", type=int, default=300_000, help="create_edge calls (default 300k)")
    parser.add_argument("--runs", type=int, default=3, help="rounds (median; default 3)")
    parser.add_argument("--slice", type=int, default=2_000, help="calls per turn (default 2000)")
    parser.add_argument("--dir", default=None, help="where the directories go (default: the temporary directory)")
    parser.add_argument("--goal", type=float, default=2.0, help="directory over memory, per call")
    args = parser.parse_args()

    names = [f"p{i}" for i in range(args.nodes)]
    ends = [((i * 7919) % args.nodes, (i * 104729 + 1) % args.nodes) for i in range(args.edges)]
    parent = tempfile.mkdtemp(prefix="velmora-direct-", dir=args.dir)
    print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)
    rounds = []
    try:
        for r in range(args.runs):
            rounds.append(round_of(parent, r, names, ends, args.slice))
    finally:
        shutil.rmtree(parent, ignore_errors=True)

    calls = {"node": args.nodes, "edge": args.edges}

    def per_call(kind, phase, which):
        return statistics.median(s[kind][phase][which] for s, *_ in rounds) / calls[phase] * 1e6

    print(f"\n{args.nodes} create_node (a label, two properties) and {args.edges} create_edge (one property), "
          f"in slices of {args.slice} taking turns, median of {args.runs} rounds:")
    print(f"{'us per call':<26}{'memory':>9}{'directory':>11}{'ratio':>8}")
    missed = []
    for phase, label in (("node", "create_node"), ("edge", "create_edge")):
        for which, what in ((0, "time"), (1, "thread cpu")):
            m, d = per_call("memory", phase, which), per_call("directory", phase, which)
            line = f"{label + ' ' + what:<26}{m:9.2f}{d:11.2f}{d / m:8.2f}"
            if which == 0:
                met = d / m <= args.goal
                line += f"   goal <= {args.goal:.1f} {'met' if met else 'MISSED'}"
                if not met:
                    missed.append(label)
            print(line)
    others = statistics.median(o for _, o, _, _ in rounds)
    sleeps = statistics.median(s for _, _, s, _ in rounds)
    print(f"directory: other threads' cpu {others:.2f} s, calling thread slept {sleeps:.0f} times in "
          f"{args.nodes + args.edges} calls; close {statistics.median(c['directory'] for *_, c in rounds):.2f} s "
          f"(memory {statistics.median(c['memory'] for *_, c in rounds):.2f} s)")
    print("time: wall-clock time per call; thread cpu: the calling thread's user + system time per call (what "
          "the call itself costs, whatever the machine's load)")
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()), flush=True)
    if missed:
        print("goal missed: " + ", ".join(missed))


if __name__ == "__main__":
    main()
