"""The asynchronous run time through a test task that sleeps on a worker
thread: delivery to the caller's loop, contextvars, cancellation, several
loops, and interpreter exit."""

import asyncio
import contextvars
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest


def test_result_and_exception_reach_the_callers_loop(testing):
    async def main():
        fut = testing.sleep_async(0.01, "five")
        assert isinstance(fut, asyncio.Future)
        assert fut.get_loop() is asyncio.get_running_loop()
        assert await fut == "five"
        with pytest.raises(RuntimeError, match="^failed: 5$"):
            await testing.sleep_async(0, 5, fail=True)

    asyncio.run(main())


def test_no_running_loop_raises_at_the_call(testing):
    with pytest.raises(RuntimeError, match="no running event loop"):
        testing.sleep_async(0, 1)


def test_delivery_runs_in_the_context_of_the_call(testing):
    var = contextvars.ContextVar("var")
    seen = []

    async def main():
        loop = asyncio.get_running_loop()
        original = loop.call_soon_threadsafe

        def recording(callback, *args, context=None):
            seen.append(context.run(var.get))
            return original(callback, *args, context=context)

        loop.call_soon_threadsafe = recording
        var.set("at the call")
        fut = testing.sleep_async(0.05, 1)
        var.set("changed later")
        assert await fut == 1

    asyncio.run(main())
    assert seen == ["at the call"]


def test_a_cancelled_future_is_cancelled_once_its_task_ended(testing):
    errors = []

    async def main():
        loop = asyncio.get_running_loop()
        loop.set_exception_handler(lambda _loop, context: errors.append(context))
        start = time.monotonic()
        fut = testing.sleep_async(0.3, "late")
        waiter = asyncio.ensure_future(fut)
        await asyncio.sleep(0.02)
        waiter.cancel()
        # A task that does not stop (this one sleeps on) is waited for: the
        # awaiter hears of the cancellation only once nothing runs for it,
        # its 0.3 s after the call (however late the cancel came).
        with pytest.raises(asyncio.CancelledError):
            await waiter
        assert time.monotonic() - start >= 0.29
        assert fut.cancelled()
        await asyncio.sleep(0.1)  # nothing more is set on the future

    asyncio.run(main())
    assert errors == []


def test_a_future_nobody_awaits_still_gets_its_outcome(testing):
    async def main():
        fut = testing.sleep_async(0.01, 7)
        for _ in range(200):
            if fut.done():
                break
            await asyncio.sleep(0.01)
        assert fut.result() == 7

    asyncio.run(main())


def test_futures_complete_in_the_order_the_tasks_finish(testing):
    async def main():
        order = []
        slow = asyncio.ensure_future(testing.sleep_async(0.3, "slow"))
        fast = asyncio.ensure_future(testing.sleep_async(0.01, "fast"))
        for task in asyncio.as_completed([slow, fast]):
            order.append(await task)
        return order

    assert asyncio.run(main()) == ["fast", "slow"]


def test_several_loops_in_several_threads(testing):
    results = {}

    def run(k):
        async def main():
            return await asyncio.gather(*(testing.sleep_async(0.01 * (i % 3), (k, i)) for i in range(10)))

        results[k] = asyncio.run(main())

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=30)
        assert not t.is_alive()
    assert results == {k: [(k, i) for i in range(10)] for k in range(4)}


def test_interpreter_exit_waits_for_running_tasks(testing):
    path = [p for p in sys.path if p]
    code = textwrap.dedent(
        f"""
        import asyncio, sys, time
        sys.path[:0] = {path!r}
        import velmora_testing

        async def main():
            # Started, never awaited: the loop closes before they finish.
            return [velmora_testing.sleep_async(0.5, i) for i in range(8)]

        start = time.monotonic()
        futures = asyncio.run(main())
        print("started", flush=True)
        """
    )
    start = time.monotonic()
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    elapsed = time.monotonic() - start
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "started\n"
    assert proc.stderr == ""
    assert elapsed >= 0.5  # exit waited for the tasks


def test_no_new_task_after_the_run_time_shut_down(testing):
    path = [p for p in sys.path if p]
    code = textwrap.dedent(
        f"""
        import asyncio, atexit, sys
        sys.path[:0] = {path!r}
        import velmora_testing

        async def late():
            try:
                velmora_testing.sleep_async(0, 2)
            except RuntimeError as e:
                print(e)

        # Registered before the run time exists, so it runs after the run
        # time's own exit hook (atexit runs hooks last-registered first).
        atexit.register(lambda: asyncio.run(late()))

        async def first():
            return await velmora_testing.sleep_async(0, 1)

        assert asyncio.run(first()) == 1
        """
    )
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "cannot start an asynchronous query while the interpreter exits\n"


def test_ctrl_c_ends_exits_wait_for_a_task(testing):
    # A task that watches no stop request holds the exit until it ends;
    # Ctrl-C ends that wait.
    path = [p for p in sys.path if p]
    code = textwrap.dedent(
        f"""
        import asyncio, signal, sys
        sys.path[:0] = {path!r}
        import velmora_testing

        # A process started in the background may inherit SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)

        async def main():
            return velmora_testing.sleep_async(60, 1)

        future = asyncio.run(main())
        print("started", flush=True)
        """
    )
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "started\n"
        time.sleep(0.3)  # into the exit's wait
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=20)
    finally:
        proc.kill()
        proc.wait()
    assert "KeyboardInterrupt" in err
