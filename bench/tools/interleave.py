#!/usr/bin/env python3
# Times commands in turn, round after round, so that a change in the machine's load falls on all
# of them alike: one warm-up run each, then N rounds. Prints the load average at the end and, per
# command, the median elapsed time (and the fastest) and the median CPU time (user + system of
# the command and its children). When CPU time comes out close to the elapsed time for a
# command with two threads, the threads did not run side by side: another job held a core.
#
#   bench/tools/interleave.py N 'command one' 'command two' ...
import os
import statistics
import subprocess
import sys
import time

n = int(sys.argv[1])
cmds = sys.argv[2:]
elapsed = {c: [] for c in cmds}
cpu = {c: [] for c in cmds}
for c in cmds:
    subprocess.run(["bash", "-c", c], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(n):
    for c in cmds:
        t = time.perf_counter()
        # A plain command replaces the shell, so that its start-up is not timed.
        plain = not any(ch in c for ch in ";&|<>")
        proc = subprocess.Popen(["bash", "-c", ("exec " if plain else "") + c],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        usage = os.wait4(proc.pid, 0)[2]
        elapsed[c].append((time.perf_counter() - t) * 1000)
        cpu[c].append((usage.ru_utime + usage.ru_stime) * 1000)
print("load average after:", open("/proc/loadavg").read().strip())
for c in cmds:
    print("%8.1f ms median (fastest %6.1f), CPU %6.1f ms  %s" %
          (statistics.median(elapsed[c]), min(elapsed[c]), statistics.median(cpu[c]), c))
