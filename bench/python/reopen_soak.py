"""Soak of the log's model test: the workload of
tests/python/test_reopen_invariant.py (transactions committed, rolled back and
dropped among direct calls and auto-commit statements on the same entities),
with the live graph compared against the model and a reopened copy of the
folder against the committed model after every step, over many seeds.

The folders go to a scratch directory (by default /dev/shm when it exists: the
log's syncs make a disk many times slower). Seeds run in parallel worker
processes. Prints the seeds that failed, with the first failing step, and
exits 1 when any did.

Run through bench/python/run_reopen_soak (a Release module).
"""

import argparse
import multiprocessing
import os
import pathlib
import sys
import tempfile
import time
import traceback

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))

import test_reopen_invariant  # noqa: E402


def run_seed(args):
    seed, steps, scratch = args
    with tempfile.TemporaryDirectory(dir=scratch) as d:
        try:
            conflicts = test_reopen_invariant.checked_workload(pathlib.Path(d), seed, steps)
            return seed, None, conflicts
        except Exception as e:  # an assertion names the step; anything else is a failure too
            text = "".join(traceback.format_exception_only(type(e), e)).strip()
            return seed, text[:2000], 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", type=int, default=5000, help="how many seeds (default 5000)")
    parser.add_argument("--first", type=int, default=1, help="the first seed (default 1)")
    parser.add_argument("--steps", type=int, default=250, help="steps per seed (default 250, as the test)")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    default_scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    parser.add_argument("--scratch", default=default_scratch, help="where the folders go")
    args = parser.parse_args()

    seeds = range(args.first, args.first + args.seeds)
    failed = []
    conflicts = quiet = 0
    start = time.monotonic()
    with multiprocessing.get_context("spawn").Pool(args.jobs) as pool:
        work = ((seed, args.steps, args.scratch) for seed in seeds)
        for done, (seed, failure, met) in enumerate(pool.imap_unordered(run_seed, work, chunksize=4), 1):
            conflicts += met
            quiet += failure is None and met == 0
            if failure is not None:
                failed.append(seed)
                print(f"seed {seed} failed: {failure}", flush=True)
            if done % 500 == 0:
                print(f"{done} seeds, {len(failed)} failed, {time.monotonic() - start:.0f} s", flush=True)
    elapsed = time.monotonic() - start
    print(f"{len(seeds)} seeds of {args.steps} steps in {elapsed:.0f} s on {args.jobs} workers "
          f"(load average {os.getloadavg()[0]:.1f}): {len(failed)} failed; "
          f"{conflicts} write conflicts met, {quiet} seeds met none")
    if failed:
        print("failed seeds:", " ".join(map(str, sorted(failed))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
