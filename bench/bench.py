#!/usr/bin/env python3
"""Measures quiltavo against the floor of its job, side by side in one run.

The floor (floor.cpp) reads the same image and writes the same record files
with raw system calls and nothing else. Both unpack one full 63-record image,
in folders of their own, with standard output redirected to a file. With
--static-tool, the tool as the archives for any Linux carry it (a static
PIE) runs beside them in the same interleaved rounds, and must be at least
as fast as the floor and take less peak memory. Printed: one table, each
figure against its target.

  wall time     median of the per-pair ratio over interleaved pairs
  instructions  valgrind --tool=callgrind, whole process (where installed)
  peak memory   maximum resident set size of the child, from wait4 in the
                small static launcher peak_rss.cpp
  system calls  strace, by kind; and the reads of the image, the writes of
                each record file and of standard output

With --web-page, the page (quiltavo.html) in headless Chromium, driven by
web/tests/bench_page.mjs under node, in the same run and on the same image:
the time from the image being given to its records being ready (read out of
the tool's run), against the tool's whole process time (goal: at most
WEB_RUN_GOAL times it), and to its results being shown (its zip made); the time
until the page is ready (its WebAssembly compiled); and the page's size (goal:
under WEB_SIZE_GOAL bytes). These are reported, never judged.

Beside them, for scale only: a plain Python script doing the same job.

--quick runs few pairs and judges only what is deterministic (the call counts
and the instruction ratio); wall time is shown, never judged, there.
"""

import argparse
import collections
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

IMAGE_SIZE = 0x180000
TABLE = 0x200
RECORDS = 63
RECORD_FILE_SIZE = 0x6000

WALL_TARGET = 1.10
INSTRUCTION_TARGET = 1.15
MEMORY_TARGET_KIB = 512
# The static tool skips the dynamic loader, which the floor, linked as the
# tool is, goes through.
STATIC_WALL_TARGET = 1.00
# The page's goals, shown beside its figures and never judged.
WEB_RUN_GOAL = 1.0
WEB_SIZE_GOAL = 200_000


def make_image(path):
    """A full image: every byte patterned, 63 records and an end mark."""
    image = bytearray((i * 2654435761 >> 24) % 255 + 1 for i in range(IMAGE_SIZE))
    for k in range(RECORDS + 1):
        struct.pack_into("<I", image, TABLE + 4 * k, 0x1000 + 0x5000 * k)
    with open(path, "wb") as f:
        f.write(image)


def spawn(argv, cwd, stdout_path):
    """Runs argv in cwd, standard output to a file; returns its seconds."""
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    here = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, out, 1)])
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.chdir(here)
        os.close(out)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {argv} failed with status {status}")
    return seconds


def peak_kib(launcher, argv, cwd, stdout_path, runs=5):
    """The largest peak resident set size over a few runs, through the tiny
    launcher: a child's peak also counts its parent's footprint before exec."""
    peaks = []
    for _ in range(runs):
        result = subprocess.run([launcher, cwd, stdout_path] + argv, check=True,
                                capture_output=True, text=True)
        peaks.append(int(result.stdout))
    return max(peaks)


def record_files(folder):
    names = sorted(n for n in os.listdir(folder) if n.endswith(".KMV"))
    return {n: open(os.path.join(folder, n), "rb").read() for n in names}


def callgrind_instructions(argv, cwd):
    log = os.path.join(cwd, "callgrind.log")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                    f"--log-file={log}"] + argv, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)
    with open(log) as f:
        match = re.search(r"Collected : (\d+)", f.read())
    return int(match.group(1))


SYSCALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+|\?)")


def strace_counts(argv, cwd, image_path):
    """Calls by kind, and the reads and writes per file they went to."""
    log = os.path.join(cwd, "strace.log")
    with open(os.path.join(cwd, "stdout.txt"), "wb") as out:
        subprocess.run(["strace", "-f", "-qq", "-o", log] + argv, cwd=cwd, check=True,
                       stdout=out)
    kinds = collections.Counter()
    per_file = collections.Counter()
    fds = {0: "<stdin>", 1: "<stdout>", 2: "<stderr>"}
    for line in open(log):
        match = SYSCALL.match(line)
        if not match:
            continue
        name, args, result = match.groups()
        kinds[name] += 1
        if name in ("openat", "open") and result not in ("?",) and int(result) >= 0:
            path = re.search(r'"([^"]*)"', args).group(1)
            fds[int(result)] = path
        elif name in ("read", "write"):
            fd = int(args.split(",", 1)[0])
            target = fds.get(fd, f"<fd {fd}>")
            if target == image_path:
                target = "<image>"
            elif target.endswith(".KMV"):
                target = "<record file>"
            per_file[(name, target)] += 1
    return kinds, per_file


def web_rows(args, image, rounds, tool_seconds):
    """The page's figures in headless Chromium, as rows that are never judged."""
    driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "tests",
                          "bench_page.mjs")
    result = subprocess.run([args.node, driver, "--page", args.web_page, "--image", image,
                             "--rounds", str(rounds)], check=True, capture_output=True,
                            text=True)
    figures = json.loads(result.stdout.strip().splitlines()[-1])
    if figures["verdict"] != f"Unpacked: {RECORDS} record files in full":
        sys.exit(f"bench: the page did not unpack the image: {figures['verdict']}")
    records_ms = statistics.median(figures["records"])
    run_ms = statistics.median(figures["runs"])
    ready_ms = statistics.median(figures["ready"])
    size = os.path.getsize(args.web_page)
    tool_ms = tool_seconds * 1e3
    where = f"page ({figures['browser']}, {rounds} rounds)"
    return [
        (f"{where}: image given to records ready", f"{records_ms:.3f} ms",
         f"tool {tool_ms:.3f} ms", f"{records_ms / tool_ms:.2f}x",
         f"goal <= {WEB_RUN_GOAL:.1f}x", None),
        ("page: image given to results shown (zip made)", f"{run_ms:.3f} ms",
         f"tool {tool_ms:.3f} ms", f"{run_ms / tool_ms:.2f}x", "", None),
        ("page: ready (WebAssembly compiled), from its start", f"{ready_ms:.1f} ms", "", "", "",
         None),
        ("page: size of quiltavo.html", f"{size:,} bytes", "", "",
         f"goal < {WEB_SIZE_GOAL:,} bytes", None),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--peak-rss", required=True, help="the peak_rss launcher")
    parser.add_argument("--static-tool", help="the tool built as a static PIE")
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--quick", action="store_true",
                        help="few pairs; judge only the deterministic figures")
    parser.add_argument("--web-page", help="the page, quiltavo.html, measured in Chromium")
    parser.add_argument("--node", default="node", help="node, for the page's driver")
    parser.add_argument("--python", default="/usr/bin/python3",
                        help="the system's python3, for the scale-only comparison")
    args = parser.parse_args()
    pairs = min(args.pairs, 10) if args.quick else max(args.pairs, 100)

    scratch = tempfile.mkdtemp(prefix="quiltavo-bench-")
    try:
        image = os.path.join(scratch, "full.img")
        make_image(image)
        programs = {"tool": [os.path.abspath(args.tool), image],
                    "floor": [os.path.abspath(args.floor), image]}
        if args.static_tool:
            programs["static"] = [os.path.abspath(args.static_tool), image]
        folders = {}
        for name in programs:
            folders[name] = os.path.join(scratch, name)
            os.mkdir(folders[name])
            spawn(programs[name], folders[name], os.path.join(scratch, name + ".out"))
        # The floor must do the tool's job: the same 63 files, byte for byte.
        tool_files = record_files(folders["tool"])
        if len(tool_files) != RECORDS or any(record_files(folders[n]) != tool_files
                                              for n in programs):
            sys.exit("bench: the floor and the tool wrote different record files")

        # Interleaved rounds: tool, floor, static tool, tool, floor, ...
        ratios, times = collections.defaultdict(list), collections.defaultdict(list)
        for _ in range(pairs):
            for name in programs:
                times[name].append(spawn(programs[name], folders[name],
                                         os.path.join(scratch, name + ".out")))
            for name in programs:
                ratios[name].append(times[name][-1] / times["floor"][-1])

        rows = []  # (figure, tool, floor, ratio or difference, target, held)
        wall = statistics.median(ratios["tool"])
        rows.append(("wall time (median of pair ratios)",
                     f"{statistics.median(times['tool']) * 1e3:.3f} ms",
                     f"{statistics.median(times['floor']) * 1e3:.3f} ms",
                     f"{wall:.3f}x", f"<= {WALL_TARGET:.2f}x",
                     None if args.quick else wall <= WALL_TARGET))
        if "static" in programs:
            static_wall = statistics.median(ratios["static"])
            rows.append(("static tool: wall time (same rounds)",
                         f"{statistics.median(times['static']) * 1e3:.3f} ms",
                         f"{statistics.median(times['floor']) * 1e3:.3f} ms",
                         f"{static_wall:.3f}x", f"<= {STATIC_WALL_TARGET:.2f}x",
                         None if args.quick else static_wall <= STATIC_WALL_TARGET))
        peaks = {n: peak_kib(os.path.abspath(args.peak_rss), programs[n], folders[n],
                             os.path.join(scratch, n + ".out")) for n in programs}
        tool_peak, floor_peak = peaks["tool"], peaks["floor"]
        rows.append(("peak memory (max RSS)", f"{tool_peak} KiB", f"{floor_peak} KiB",
                     f"{tool_peak - floor_peak:+d} KiB", f"<= +{MEMORY_TARGET_KIB} KiB",
                     None if args.quick else tool_peak - floor_peak <= MEMORY_TARGET_KIB))
        if "static" in programs:
            rows.append(("static tool: peak memory", f"{peaks['static']} KiB", f"{floor_peak} KiB",
                         f"{peaks['static'] - floor_peak:+d} KiB", "< +0 KiB",
                         None if args.quick else peaks["static"] < floor_peak))

        if shutil.which("valgrind"):
            counts = {n: callgrind_instructions(programs[n], folders[n]) for n in programs}
            ratio = counts["tool"] / counts["floor"]
            rows.append(("instructions (callgrind)", f"{counts['tool']:,}", f"{counts['floor']:,}",
                         f"{ratio:.3f}x", f"<= {INSTRUCTION_TARGET:.2f}x",
                         ratio <= INSTRUCTION_TARGET))
            if "static" in programs:
                # Shown: the static tool runs no loader, but does the C
                # library's own start-up (IRELATIVE relocations and more).
                rows.append(("static tool: instructions", f"{counts['static']:,}",
                             f"{counts['floor']:,}", f"{counts['static'] / counts['floor']:.3f}x",
                             "", None))
        else:
            rows.append(("instructions (callgrind)", "-", "-", "-", "valgrind not installed", None))

        kinds = {}
        if shutil.which("strace"):
            results = {n: strace_counts(programs[n], folders[n], image) for n in programs}
            kinds = {n: results[n][0] for n in programs}
            per_file = results["tool"][1]
            image_reads = per_file[("read", "<image>")]
            record_writes = per_file[("write", "<record file>")]
            stdout_writes = per_file[("write", "<stdout>")]
            rows.append(("reads of the image", str(image_reads),
                         str(results["floor"][1][("read", "<image>")]), "", "1",
                         image_reads == 1))
            rows.append(("writes per record file", f"{record_writes / RECORDS:g}",
                         f"{results['floor'][1][('write', '<record file>')] / RECORDS:g}", "",
                         "1", record_writes == RECORDS))
            rows.append(("writes of standard output (to a file)", str(stdout_writes), "0", "",
                         "<= 2", stdout_writes <= 2))
            total = {n: sum(kinds[n].values()) for n in programs}
            rows.append(("system calls in all", str(total["tool"]), str(total["floor"]),
                         f"{total['tool'] - total['floor']:+d}", "", None))
            if "static" in programs:
                static_file = results["static"][1]
                rows.append(("static tool: reads of the image, writes per record file",
                             f"{static_file[('read', '<image>')]}, "
                             f"{static_file[('write', '<record file>')] / RECORDS:g}",
                             "", "", "1, 1",
                             static_file[("read", "<image>")] == 1
                             and static_file[("write", "<record file>")] == RECORDS))
                rows.append(("static tool: system calls in all", str(total["static"]),
                             str(total["floor"]), f"{total['static'] - total['floor']:+d}", "",
                             None))
        else:
            rows.append(("system calls", "-", "-", "-", "strace not installed", None))

        if os.path.exists(args.python):
            folder = os.path.join(scratch, "python")
            os.mkdir(folder)
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unpack_simple.py")
            argv = [args.python, script, image]
            spawn(argv, folder, os.path.join(scratch, "python.out"))
            if record_files(folder) != tool_files:
                sys.exit("bench: the Python script wrote different record files")
            runs = min(pairs, 20)
            py = [spawn(argv, folder, os.path.join(scratch, "python.out")) for _ in range(runs)]
            py_ratio = statistics.median(py) / statistics.median(times["floor"])
            rows.append(("for scale: plain Python script", f"{statistics.median(py) * 1e3:.3f} ms",
                         f"{statistics.median(times['floor']) * 1e3:.3f} ms", f"{py_ratio:.1f}x",
                         "", None))

        if args.web_page:
            rows.extend(web_rows(args, image, min(pairs, 20), statistics.median(times["tool"])))

        print(f"quiltavo benchmark: one full {RECORDS}-record image, {pairs} interleaved pairs"
              + (" (quick: only deterministic figures are judged)" if args.quick else ""))
        header = ("figure", "tool", "floor", "tool/floor", "target", "")
        widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
        line = "  ".join(f"{{:<{w}}}" for w in widths) + "  {}"
        print(line.format(*header))
        for row in rows:
            # A figure with a target that this run does not judge says so.
            verdict = {True: "held", False: "MISSED", None: "not judged" if row[4] else ""}[row[5]]
            print(line.format(*row[:5], verdict))
        if kinds:
            shown = [n for n in ("tool", "static", "floor") if n in kinds]
            print("\nsystem calls by kind (" + " / ".join(shown).replace("static", "static tool")
                  + "):")
            for name in sorted(set().union(*(kinds[n] for n in shown))):
                print(f"  {name:<16} " + " / ".join(f"{kinds[n][name]:>4}" for n in shown))
        missed = [row[0] for row in rows if row[5] is False]
        if missed:
            print("\nbench: targets missed: " + ", ".join(missed))
            return 1
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
