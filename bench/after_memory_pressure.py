#!/usr/bin/env python3
"""Times two commands in interleaved pairs, each run right after a process
that used and freed a lot of memory, as on a server where other processes
come and go.

For every pair: a child touches --touch-gib GiB (4 by default) and exits (its memory goes
back to the system dirty), then command A runs; again the memory child, then
command B. The order of A and B alternates from pair to pair, so a drift of
the machine's load falls on both. Each command's user and system CPU time
come from its own rusage (os.wait4), its wall time from a monotonic clock
around it. A command whose exit code is not 0 is reported and stops the
driver. Prints every pair, then the medians and the median of the pair ratios
(A over B) of each measure, and the load average seen before and after.

Run from the project folder (the console program reads lbl/); the ratios
are A over B, so with ReportLab as A they say how many times the engine's
run is faster:

  python3 bench/after_memory_pressure.py --pairs 15 \\
      --label-a reportlab --a '/usr/bin/python3 bench/reportlab_ledger.py 9328 /tmp/ledger.pdf' \\
      --label-b engine --b 'build/test_engine_lastpage_overflow 9328'

  --touch-gib 0   no memory process: the commands alone, interleaved
  --quiet         only the summary
  --label-a/-b    names for the two commands in the output
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def touch_memory(gib):
    """The memory process: fills `gib` GiB (every page written) and exits."""
    block = bytearray(b"\x5a") * (1 << 30)  # one GiB, written whole
    blocks = [block]
    for _ in range(max(0, int(gib)) - 1):
        blocks.append(bytearray(block))  # a copy writes every page too
    return len(blocks)


def run_timed(argv, stdout=subprocess.DEVNULL):
    """Runs argv to its end; answers (wall, user, sys, exit code)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime, usage.ru_stime, proc.returncode, err


def pressure(gib):
    if gib <= 0:
        return
    wall, _, _, code, err = run_timed([sys.executable, __file__, "--touch-only", str(gib)])
    if code != 0:
        sys.exit(f"the memory process failed ({code}): {err.strip()}")


def summary(name, rows):
    walls = [r[0] for r in rows]
    users = [r[1] for r in rows]
    syss = [r[2] for r in rows]
    return (f"{name:>12}  wall {statistics.median(walls):8.3f}  user {statistics.median(users):8.3f}"
            f"  sys {statistics.median(syss):8.3f}  (median of {len(rows)})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--a", help="command A (one shell-quoted string)")
    ap.add_argument("--b", help="command B")
    ap.add_argument("--label-a", default="A")
    ap.add_argument("--label-b", default="B")
    ap.add_argument("--pairs", type=int, default=11)
    ap.add_argument("--touch-gib", type=float, default=4)
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--touch-only", type=float, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.touch_only is not None:
        touch_memory(args.touch_only)
        return
    if not args.a or not args.b:
        ap.error("--a and --b are both needed")

    commands = {args.label_a: shlex.split(args.a), args.label_b: shlex.split(args.b)}
    results = {args.label_a: [], args.label_b: []}
    print(f"load before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}; "
          f"memory process {args.touch_gib:g} GiB before every run", flush=True)
    for pair in range(args.pairs):
        order = [args.label_a, args.label_b] if pair % 2 == 0 else [args.label_b, args.label_a]
        line = []
        for label in order:
            pressure(args.touch_gib)
            wall, user, system, code, err = run_timed(commands[label])
            if code != 0:
                sys.exit(f"{label} exited with {code}: {err.strip()}")
            results[label].append((wall, user, system))
            line.append(f"{label} wall {wall:.3f} user {user:.3f} sys {system:.3f}")
        if not args.quiet:
            print(f"pair {pair + 1:2d}: " + " | ".join(line), flush=True)

    a, b = results[args.label_a], results[args.label_b]
    print(summary(args.label_a, a))
    print(summary(args.label_b, b))
    for i, measure in enumerate(("wall", "user", "sys")):
        ratios = [x[i] / y[i] for x, y in zip(a, b) if y[i] > 0]
        if ratios:
            print(f"{measure:>5} {args.label_a}/{args.label_b}: median of pair ratios "
                  f"{statistics.median(ratios):.3f} (min {min(ratios):.3f}, max {max(ratios):.3f})")
    print(f"load after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}")


if __name__ == "__main__":
    main()
