#!/usr/bin/env python3
"""Sums up the cases that a CTest run skipped, by target and by reason.

Reads CTest's log of the run (BUILD/Testing/Temporary/LastTest.log), in which
each skipped case of the suite has GoogleTest's "file:line: Skipped" line
followed by the reason it gave (GTEST_SKIP() << reason), and prints a line
for each target (the rows of tests/targets.txt, whose name begins each
case's), then each reason with the number of its cases.
  tools/skipped_cases.py [--run NAME] BUILD/Testing/Temporary/LastTest.log
"""

import argparse
import collections
import re
import sys

TESTING = re.compile(r"^\d+/\d+ Testing: (.*)$")
SKIPPED_AT = re.compile(r"^.*:\d+: Skipped$")


def cases(log):
    """Yields (name, output lines) of each case in the log."""
    name, lines = None, []
    for line in log:
        line = line.rstrip("\n")
        started = TESTING.match(line)
        if started:
            if name is not None:
                yield name, lines
            name, lines = started.group(1), []
        elif name is not None:
            lines.append(line)
    if name is not None:
        yield name, lines


def reason(lines):
    """The reason a skipped case gave, or None where it was not skipped."""
    if not any(line.startswith("[  SKIPPED ]") for line in lines):
        return None
    for at, line in enumerate(lines):
        if SKIPPED_AT.match(line):
            words = []
            for following in lines[at + 1:]:
                if not following.strip() or following.startswith("["):
                    break
                words.append(following.strip())
            return " ".join(words) or "(no reason given)"
    return "(no reason given)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--run", default="", help="the name of the run, for the heading")
    parser.add_argument("log")
    args = parser.parse_args()
    counts = collections.defaultdict(collections.Counter)
    totals = collections.Counter()
    with open(args.log, encoding="utf-8", errors="replace") as log:
        for name, lines in cases(log):
            target = name.split("/", 1)[0] if "/" in name else "(other)"
            totals[target] += 1
            why = reason(lines)
            if why is not None:
                counts[target][why] += 1
    heading = f"{args.run}: " if args.run else ""
    for target in sorted(totals):
        skipped = sum(counts[target].values())
        print(f"{heading}{target}: {skipped} of {totals[target]} cases skipped")
        for why, number in counts[target].most_common():
            print(f"  {number:4d}  {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
