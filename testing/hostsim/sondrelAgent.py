#!/usr/bin/env python3
"""The stand-in check agent that a simulated host runs on "upgrade".

It runs in the host's root folder and writes the host's findings, one
"E<code>" line each, to the result file (SONDREL_RESULT, relative to that
folder), replacing any result of an earlier run. What it is told through
its environment (the simulated host sets it):

  SONDREL_FINDINGS  the codes, separated by blanks ("3 7"; empty: clean)
  SONDREL_RANGE     "first count": the codes first to first + count - 1
                    after those ("0 0": none), a flood of distinct codes
  SONDREL_SECONDS   how long the check takes before it writes (0)
  SONDREL_MODE      "" as above; "noResult": leave no result file;
                    "garbage": lines that are no findings among them;
                    "fail": end with status 3 and no result; "hang": never end
"""

import os
import sys
import time

GARBAGE = ["not a finding", "W5", "", "\x1b[31mred\x1b[0m", "#E9 commented out",
           "\udcff\udcfe bytes that are no UTF-8"]


def main():
    result = os.environ.get("SONDREL_RESULT", "tmp/tamsic-sondrel-results.txt")
    mode = os.environ.get("SONDREL_MODE", "")
    codes = [int(code) for code in os.environ.get("SONDREL_FINDINGS", "").split()]
    try:
        os.unlink(result)
    except FileNotFoundError:
        pass
    if mode == "hang":
        while True:
            time.sleep(60)
    time.sleep(float(os.environ.get("SONDREL_SECONDS", "0") or 0))
    if mode == "fail":
        return 3
    if mode == "noResult":
        return 0
    lines = ["E%d" % code for code in codes]
    if mode == "garbage":
        lines = GARBAGE[:3] + lines + GARBAGE[3:]
    first, count = (int(n) for n in os.environ.get("SONDREL_RANGE", "0 0").split())
    temporary = result + ".part"
    with open(temporary, "w", encoding="utf-8", errors="surrogateescape") as handle:
        handle.write("".join(line + "\n" for line in lines))
        for start in range(first, first + count, 100000):
            end = min(start + 100000, first + count)
            handle.write("".join("E%d\n" % code for code in range(start, end)))
    os.replace(temporary, result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
