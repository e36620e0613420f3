"""Following a child process that announces each step on its standard output
as a JSON line [kind, op, result]: "begin" before a step, anything else once
the step returned. Used by the tests that kill a writer in the middle."""

import json
import os
import signal
import subprocess
import sys


def follow(code, model, kill_after=None):
    """Runs `code` in a child, applies every acknowledged step to `model` and
    kills the child with SIGKILL after `kill_after` of them. Returns the step
    begun but not acknowledged (or None), the exit status and the child's
    standard error."""
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    pending, acks = None, 0
    for line in proc.stdout:
        kind, op, result = json.loads(line)
        if kind == "begin":
            pending = op
            continue
        model.apply(op, result)
        pending, acks = None, acks + 1
        if acks == kill_after:
            # The lines the child wrote before it died are still read: every
            # acknowledged step counts.
            os.kill(proc.pid, signal.SIGKILL)
    proc.wait(timeout=120)
    stderr = proc.stderr.read()
    proc.stdout.close()
    proc.stderr.close()
    return pending, proc.returncode, stderr
