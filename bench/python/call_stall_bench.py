"""The time of every single call while the log rotates and graph images are
written in the background: whether any call waits for the disk.

  big     --big-calls create_node(["P"], {"i": i, "s": "z" * 2000}) into a
          fresh directory: some 400 MB of log, so about six rotations of
          the 64 MiB log files and two images written in the background.
  small   --small-calls create_node(["Item"], {"v": <100-byte text>}): the
          log grows past the size at which an image is due several times.

Each call is timed alone (time.perf_counter_ns around it); printed are the
median, the 99th and 99.9th percentiles, the longest call, how many took over 20 ms and
over 50 ms, the slowest few (time@call), the whole load, and the load average
when the run ended.

With --compare DIR the same loads run against the module built in DIR
(another build of the project, such as the commit before a change) side by
side: every run is a child process of its own, the two modules interleaved.

Run through bench/python/run_call_stall_bench (a Release module).
"""

import argparse
import array
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

if not os.environ.get("VELMORA_BENCH_VENV") and "--child" not in sys.argv:
    _runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_call_stall_bench")
    os.execv(_runner, [_runner, *sys.argv[1:]])


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---- The child: one load against the module on sys.path ----


def run_load(args, velmora):
    path = os.path.join(args.scratch, "db")
    db = velmora.VelmoraDB(path)
    clock = time.perf_counter_ns
    if args.child == "big":
        calls = args.big_calls
        big = "z" * 2000

        def call(i):
            db.create_node(["P"], {"i": i, "s": big})
    else:
        calls = args.small_calls

        def call(i):
            db.create_node(["Item"], {"v": ("%010d" % i) * 10})

    times = array.array("q", bytes(8 * calls))
    started = clock()
    for i in range(calls):
        t = clock()
        call(i)
        times[i] = clock() - t
    load_s = (clock() - started) / 1e9
    t = clock()
    db.close()
    close_s = (clock() - t) / 1e9
    slowest = sorted(range(calls), key=times.__getitem__, reverse=True)[:5]
    ordered = sorted(times)
    return {
        "median_us": ordered[calls // 2] / 1e3,
        "p99_ms": ordered[min(calls - 1, calls * 99 // 100)] / 1e6,
        "p999_ms": ordered[min(calls - 1, calls * 999 // 1000)] / 1e6,
        "max_ms": ordered[-1] / 1e6,
        "over_20ms": sum(1 for x in times if x > 20_000_000),
        "over_50ms": sum(1 for x in times if x > 50_000_000),
        "load_s": load_s,
        "close_s": close_s,
        "slowest": " ".join("%.1fms@%d" % (times[i] / 1e6, i) for i in slowest),
    }


# ---- The parent ----


def spawn(args, module, load, scratch):
    cmd = [sys.executable, os.path.abspath(__file__), "--child", load, "--module", module, "--scratch", scratch,
           "--big-calls", str(args.big_calls), "--small-calls", str(args.small_calls)]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--big-calls", type=int, default=200_000)
    p.add_argument("--small-calls", type=int, default=2_400_000)
    p.add_argument("--rounds", type=int, default=1, help="runs per load and module")
    p.add_argument("--only", choices=["big", "small"], help="run one of the two loads")
    p.add_argument("--compare", metavar="DIR", help="the module directory of another build")
    p.add_argument("--child", help=argparse.SUPPRESS)
    p.add_argument("--module", help=argparse.SUPPRESS)
    p.add_argument("--scratch", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        sys.path.insert(0, args.module)
        import velmora  # noqa: E402

        print(json.dumps(run_load(args, velmora)))
        return

    this = os.environ.get("VELMORA_BUILD_PYTHON_DIR") or os.path.dirname(__import__("velmora").__file__)
    modules = [("this", this)] + ([("compared", args.compare)] if args.compare else [])
    root = tempfile.mkdtemp(prefix="velmora-stall-bench-", dir=os.environ.get("VELMORA_BENCH_SCRATCH"))
    try:
        for load in ("big", "small"):
            if args.only not in (None, load):
                continue
            calls = args.big_calls if load == "big" else args.small_calls
            print("%s: %d calls" % (load, calls))
            print("%-9s %9s %8s %9s %9s %7s %7s %8s %8s   %s" % ("module", "median us", "p99 ms", "p99.9 ms", "max ms",
                                                               ">20 ms", ">50 ms", "load s", "close s", "load average"))
            for _ in range(args.rounds):
                for name, module in modules:
                    scratch = tempfile.mkdtemp(dir=root)
                    r = spawn(args, module, load, scratch)
                    shutil.rmtree(scratch)
                    print("%-9s %9.1f %8.3f %9.2f %9.1f %7d %7d %8.1f %8.2f   %s" % (
                        name, r["median_us"], r["p99_ms"], r["p999_ms"], r["max_ms"], r["over_20ms"], r["over_50ms"], r["load_s"],
                        r["close_s"], loadavg()), flush=True)
                    print("          the slowest calls (time@call): %s" % r["slowest"], flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
