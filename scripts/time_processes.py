#!/usr/bin/env python3
"""Times whole processes from spawn to reap, side by side.

Usage: time_processes.py OUT.json RUNS CORE NAME=COMMAND... -- (each COMMAND one
shell-quoted word list, e.g. 'lib=/path/vccbs get bench/probe')

Each process is started the same way: posix_spawn of the program itself (no
shell, no env or taskset in between), standard output to /dev/null, from this
process pinned to CORE (the children inherit the pinning), and reaped with
wait4; the figure is the time from just before the spawn to just after the
reap. The sides run in turn, run after run, the order turned each run, so that a
moment of a busier machine falls on every side alike; each side's figure is its
median over RUNS runs, with its inter-quartile range and the median of the
processor time the process used (user and system, from wait4), which a busy
machine moves less. Writes {"runs": N, "<name>_ms": median, "<name>_q1_ms":
first quartile, "<name>_q3_ms": third quartile, "<name>_cpu_ms": median, ...} to
OUT.json and prints it.
"""
import json
import os
import shlex
import shutil
import statistics
import sys
import time


def spawn_to_reap(argv, devnull):
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1)]
    t0 = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    t1 = time.perf_counter_ns()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("%s exited with %d" % (argv[0], os.waitstatus_to_exitcode(status)))
    return t1 - t0, (usage.ru_utime + usage.ru_stime) * 1e9


def main():
    out, runs, core = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    sides = []
    for arg in sys.argv[4:]:
        name, command = arg.split("=", 1)
        argv = shlex.split(command)
        argv[0] = shutil.which(argv[0]) or argv[0]
        sides.append((name, argv))
    os.sched_setaffinity(0, {core})
    devnull = os.open(os.devnull, os.O_WRONLY)
    for _, argv in sides:  # once each first, so that every file is in the page cache
        spawn_to_reap(argv, devnull)
    times = {name: [] for name, _ in sides}
    cpu = {name: [] for name, _ in sides}
    for r in range(runs):
        order = sides[r % len(sides):] + sides[:r % len(sides)]
        for name, argv in order:
            wall, used = spawn_to_reap(argv, devnull)
            times[name].append(wall)
            cpu[name].append(used)
    result = {"runs": runs, "core": core}
    for name, _ in sides:
        result[name + "_ms"] = round(statistics.median(times[name]) / 1e6, 4)
        q1, _, q3 = statistics.quantiles(times[name], n=4) if runs > 1 else (times[name][0],) * 3
        result[name + "_q1_ms"] = round(q1 / 1e6, 4)
        result[name + "_q3_ms"] = round(q3 / 1e6, 4)
        result[name + "_cpu_ms"] = round(statistics.median(cpu[name]) / 1e6, 4)
    with open(out, "w") as f:
        json.dump(result, f)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
