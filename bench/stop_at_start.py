#!/usr/bin/env python3
"""How soon after its start the console program takes a stop signal.

Starts the program (from the project folder, as scripts/setup run does) many
times for each delay, sends SIGTERM that long after the spawn call returns,
and counts the runs that stopped cleanly (exit 143 and "stopped by signal
15" on standard error) against those the signal's default action ended
(the signal came while the system was still loading the program, before
any of its code ran).

  python3 bench/stop_at_start.py [program] [runs]

build/test_engine_lastpage_overflow and 40 runs a delay by default.
"""

import signal
import subprocess
import sys
import time

DELAYS_MS = (0.0, 0.5, 1.0, 2.0)


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/test_engine_lastpage_overflow"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    for delay in DELAYS_MS:
        clean = killed = other = 0
        for _ in range(runs):
            p = subprocess.Popen([program, "9328"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            if delay:
                time.sleep(delay / 1000)
            p.send_signal(signal.SIGTERM)
            _, err = p.communicate()
            if p.returncode == 128 + signal.SIGTERM and b"stopped by signal 15" in err:
                clean += 1
            elif p.returncode == -signal.SIGTERM:
                killed += 1
            else:
                other += 1
                print(f"exit {p.returncode}: {err[:200]!r}", file=sys.stderr)
        print(f"{delay:.1f} ms: stopped cleanly {clean}, ended by the default action {killed}"
              + (f", other {other}" if other else ""))


if __name__ == "__main__":
    main()
