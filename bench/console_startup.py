#!/usr/bin/env python3
"""Start-up time of tarnix on a terminal: from exec to the first frame on the
local screen (the paging line drawn on the pty), median of repeated runs.
Prints figures only; asserts nothing.

  bench/console_startup.py [path/to/tarnix] [runs]
"""
import os
import pty
import select
import signal
import statistics
import sys
import time

binary = sys.argv[1] if len(sys.argv) > 1 else "build/tarnix"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
args = [binary, "--opl=emu", "--audio=null", "1", "0", "1", "none.hsc", "YES"]
marker = b"PaGiNG SySoP"


def one_run():
    env = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8")
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(binary, args, env)
    seen = b""
    elapsed = None
    deadline = start + 10
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.5)
        if not r:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        # Answer the door's start-up question for the cursor, as a terminal
        # does (one that never answers costs the door its 0.3 s wait).
        if b"\x1b[6n" in chunk:
            os.write(fd, b"\x1b[1;1R")
        seen += chunk
        if marker in seen:
            elapsed = time.monotonic() - start
            break
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)
    os.close(fd)
    return elapsed


times = [t for t in (one_run() for _ in range(runs)) if t is not None]
if not times:
    print("no frame seen")
    sys.exit(0)
times.sort()
print("tarnix exec -> first local frame, %d runs: median %.1f ms, min %.1f ms, p90 %.1f ms"
      % (len(times), statistics.median(times) * 1000, times[0] * 1000,
         times[int(len(times) * 0.9) - 1] * 1000))
