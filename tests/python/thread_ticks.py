"""What the threads of the test process have used of the processor (Linux /proc)."""

import os
import threading


def busy_thread_ticks():
    """CPU clock ticks used so far by each thread of the process but this one."""
    me = threading.get_native_id()
    ticks = {}
    for tid in os.listdir("/proc/self/task"):
        if int(tid) == me:
            continue
        try:
            with open(f"/proc/self/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks[tid] = int(fields[11]) + int(fields[12])  # utime + stime
    return ticks
