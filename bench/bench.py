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

With --web-page, the page (quiltavo.html) in Chromium, Firefox and WebKitGTK
(--web-browsers), driven a step at a time by web/tests/bench_page.mjs, in
rounds interleaved with the native tool: into a new folder on the disk (the
page's comparison) and on tmpfs, and over its own 63 files (the overwrite
case), each in every round; the whole benchmark on the cores of --cores,
every browser thread checked there. Times come from the page's own marks
(quiltavo:choice:N:start at the change event, quiltavo:image:ID:records and
:shown, quiltavo:choice:N:end, quiltavo:ready), read once a choice's end
mark is there: nothing polls the page during a measured choice. Medians with
p10-p90 over 30 rounds of a fresh tab's first image and of a warm tab's, and
over 5 choices of 100 images; the main thread's longest task in a measured
choice where the engine reports long tasks (Chromium), and the largest gap
of a timer probe in a choice of its own; the memory held per image, and the
browser's memory after ten choices of 200 images against after one; the
same probe around a click on "Download all" with 1,000 images on the page
(--web-zipall), the last step, and on the first of its parts; the time
until the page is ready, and the page's size. Then the choices of 100 again
with the browser on 4 cores (--pool-cores), against the native tool run once
per image, one after another. These are reported against their goals, never
judged; every zip is compared with the native records of the same run, and
that, with the threads' cores, is judged.

With --each and --each-floor, quiltavo-each over 1,000 full images (100
with --quick) on one core against its floor, each_floor.cpp, a driver that
starts the tool per image into a new folder and does nothing else, in
interleaved rounds; quiltavo-each -j 4 on 4 cores against -j 1 on the same
cores, interleaved too, beside four -j 1 at once over a quarter each (what
the cores give processes that share nothing: the ceiling, for scale); and
apart from the runs, -r's walk of 10,000 files in 1,000 folders (their
names hidden, so that no image is run and only the walk is timed).
Everything is written under --each-scratch (/dev/shm by default, a memory
file system, so that the disk is not what is measured).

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
EACH_WALL_TARGET = 1.10
EACH_JOBS_TARGET = 3.0
INSTRUCTION_TARGET = 1.15
MEMORY_TARGET_KIB = 512
# The static tool skips the dynamic loader, which the floor, linked as the
# tool is, goes through.
STATIC_WALL_TARGET = 1.00
# The page's goals, shown beside its figures and never judged.
WEB_SIZE_GOAL = 200_000


def make_image(path):
    """A full image: every byte patterned, 63 records and an end mark."""
    image = bytearray((i * 2654435761 >> 24) % 255 + 1 for i in range(IMAGE_SIZE))
    for k in range(RECORDS + 1):
        struct.pack_into("<I", image, TABLE + 4 * k, 0x1000 + 0x5000 * k)
    with open(path, "wb") as f:
        f.write(image)


def spawn(argv, cwd, stdout_path, statuses=(0,)):
    """Runs argv in cwd, standard output to a file; returns its seconds. An
    exit status outside statuses ends the benchmark."""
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
    if os.waitstatus_to_exitcode(status) not in statuses:
        sys.exit(f"bench: {argv[:3]} failed with status {status}")
    return seconds


def spawn_all(argvs, cwd, stdout_paths):
    """Runs every argv at once in cwd, each one's standard output to a file
    of its own; returns the seconds until the last has ended. An exit status
    other than 0 ends the benchmark."""
    outs = [os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            for path in stdout_paths]
    here = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pids = [os.posix_spawn(argv[0], argv, os.environ,
                               file_actions=[(os.POSIX_SPAWN_DUP2, out, 1)])
                for argv, out in zip(argvs, outs)]
        statuses = [os.waitpid(pid, 0)[1] for pid in pids]
        seconds = time.perf_counter() - start
    finally:
        os.chdir(here)
        for out in outs:
            os.close(out)
    for argv, status in zip(argvs, statuses):
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"bench: {argv[:3]} failed with status {status}")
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


def spread(values):
    """The median with p10-p90, as text."""
    if len(values) < 2:
        return f"{values[0]:.1f} ms" if values else "-"
    cuts = statistics.quantiles(values, n=10, method="inclusive")
    return f"{statistics.median(values):.1f} ms (p10-p90 {cuts[0]:.1f}-{cuts[-1]:.1f})"


class PageDriver:
    """web/tests/bench_page.mjs in one browser, asked one step at a time."""

    def __init__(self, args, engine, image, native, scratch):
        driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "tests",
                              "bench_page.mjs")
        self.engine = engine
        self.process = subprocess.Popen(
            [args.node, driver, "--browser", engine, "--page", args.web_page, "--image", image,
             "--native", native, "--scratch", scratch],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, command, **more):
        self.process.stdin.write(json.dumps(dict({"do": command}, **more)) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit(f"bench: the page's driver in {self.engine} ended")
        answer = json.loads(line)
        if "error" in answer:
            sys.exit(f"bench: the page in {self.engine}: {answer['error']}")
        return answer

    def close(self):
        try:
            self.process.stdin.write(json.dumps({"do": "quit"}) + "\n")
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        self.process.wait()


def fs_type(path):
    """The type of the file system that holds path ("ext4", "tmpfs"), from /proc/mounts."""
    path = os.path.realpath(path)
    best, kind = "", "?"
    try:
        with open("/proc/mounts") as mounts:
            for line in mounts:
                fields = line.split()
                point = fields[1].replace("\\040", " ")
                if (path == point or path.startswith(point.rstrip("/") + "/")) \
                        and len(point) >= len(best):
                    best, kind = point, fields[2]
    except OSError:
        pass
    return kind


MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs")


class Native:
    """The native tool beside the page, in every round: into a new folder on
    the disk and on tmpfs, and over its own 63 files on the disk."""

    def __init__(self, tool, image, scratch):
        self.tool, self.image = tool, image
        disks = [scratch, os.getcwd(), os.path.expanduser("~")]
        memories = ["/dev/shm", f"/run/user/{os.getuid()}", scratch]
        disk = next((d for d in disks if fs_type(d) not in MEMORY_FILE_SYSTEMS), None)
        memory = next((d for d in memories if os.path.isdir(d) and os.access(d, os.W_OK)
                       and fs_type(d) in MEMORY_FILE_SYSTEMS), None)
        self.places = {}
        for name, base in (("disk", disk), ("tmpfs", memory)):
            if base is not None:
                self.places[name] = tempfile.mkdtemp(prefix="quiltavo-bench-native-", dir=base)
        self.times = collections.defaultdict(list)
        self.out = os.path.join(scratch, "native.out")
        if "disk" not in self.places:
            sys.exit("bench: no folder on a disk for the native tool")
        # Its records, which the page's zips are compared with.
        self.overwrite = os.path.join(self.places["disk"], "overwrite")
        os.mkdir(self.overwrite)
        spawn([tool, image], self.overwrite, self.out)
        self.records = self.overwrite

    def where(self, name):
        base = self.places.get(name)
        return f"{os.path.dirname(base)}, {fs_type(base)}" if base else "none here"

    def new_folder(self, place):
        folder = tempfile.mkdtemp(prefix="new-", dir=self.places[place])
        seconds = spawn([self.tool, self.image], folder, self.out)
        shutil.rmtree(folder)
        return seconds * 1e3

    def round(self):
        """One run of each kind; returns this round's times (ms)."""
        times = {}
        for place in ("disk", "tmpfs"):
            if place in self.places:
                times[place] = self.new_folder(place)
        times["overwrite"] = spawn([self.tool, self.image], self.overwrite, self.out) * 1e3
        for name, ms in times.items():
            self.times[name].append(ms)
        return times

    def sequence(self, count):
        """count runs one after another, each into a new folder on the disk, as a
        process per image: the time per image (ms)."""
        folders = [tempfile.mkdtemp(prefix="seq-", dir=self.places["disk"]) for _ in range(count)]
        start = time.perf_counter()
        for folder in folders:
            spawn([self.tool, self.image], folder, self.out)
        per_image = (time.perf_counter() - start) * 1e3 / count
        for folder in folders:
            shutil.rmtree(folder)
        self.times["sequence"].append(per_image)
        return per_image

    def close(self):
        for base in self.places.values():
            shutil.rmtree(base, ignore_errors=True)


def median_ratio(rounds, key, native_key):
    """The median of the rounds' ratios, each against its own round's native run."""
    ratios = [r[key] / r["native"][native_key] for r in rounds
              if r.get(key) is not None and native_key in r["native"]]
    return f"{statistics.median(ratios):.2f}x" if ratios else "-"


def native_of(rounds, native_key):
    """The median of the native runs that median_ratio takes the rounds
    against: those of their own rounds, not of the whole bench (a round
    just after a choice of many, say, finds the core busier)."""
    times = [r["native"][native_key] for r in rounds if native_key in r["native"]]
    return f"{statistics.median(times):.1f} ms" if times else "-"


def web_phase(args, engines, image, scratch, native, quick, pool):
    """The page in each browser on the cores this process has now. Without
    pool: a fresh tab's first image, the warm image and choices of many, in
    rounds interleaved with the native tool; the probe's choice; memory.
    With pool: choices of many against the native tool run once per image,
    one after another."""
    drivers = {e: PageDriver(args, e, image, native.records, scratch) for e in engines}
    results = {e: collections.defaultdict(list) for e in engines}
    try:
        started = {e: d.ask("start") for e, d in drivers.items()}
        rounds = args.web_rounds or (3 if quick else 30)
        fresh_rounds = 1 if quick else rounds
        many = args.web_many or (4 if quick else 100)
        repeats = args.web_repeats or (1 if quick else 5)

        def step(engine, kind, **more):
            if kind == "many" and pool:
                sequence = native.sequence(more["count"])
            this_round = native.round()
            figures = drivers[engine].ask(kind, **more)
            figures["native"] = this_round
            if kind == "many" and pool:
                figures["native"]["sequence"] = sequence
            results[engine][kind].append(figures)

        if pool:
            for engine in engines:
                step(engine, "fresh")
        else:
            for r in range(max(rounds, fresh_rounds)):
                for engine in engines:
                    if r < fresh_rounds:
                        step(engine, "fresh")
                    if r < rounds:
                        step(engine, "warm")
        for r in range(repeats):
            for engine in engines:
                # Every zip of the first choice of many compared, the first
                # and the last of the others.
                step(engine, "many", count=many, check="all" if r == 0 else "ends")
        for engine in engines:
            results[engine]["probe"].append(drivers[engine].ask("probe", count=many))
        held = 0 if quick else (200 if args.web_held is None else args.web_held)
        if held > 0 and not pool:
            for engine in engines:
                results[engine]["held"].append(drivers[engine].ask("held", count=held))
                results[engine]["memory"].append(drivers[engine].ask("memory", count=held,
                                                                     choices=10))
        # Last, as the largest choice: the garbage of 1,000 images, collected
        # during a memory figure's choice, made it negative.
        if not pool:
            for engine in engines:
                results[engine]["zipall"].append(drivers[engine].ask(
                    "zipall", count=many if quick else args.web_zipall))
        ended = {e: d.ask("affinity") for e, d in drivers.items()}
    finally:
        for driver in drivers.values():
            driver.close()
    return started, results, ended, many


def web_rows(args, image, scratch, quick, pool_cores):
    """The page's figures in each browser, in rounds interleaved with the
    native tool, on the bench's one core, then (with pool_cores) the choices
    of many on those cores. Rows of (figure, page, native, ratio, goal,
    held): only the zips' bytes and the threads' cores are judged."""
    engines = [e for e in (args.web_browsers or ("chromium" if quick else
                                                 "chromium,firefox,webkit")).split(",") if e]
    native = Native(os.path.abspath(args.tool), image, scratch)
    try:
        one = ",".join(map(str, sorted(os.sched_getaffinity(0))))
        phases = [("one", one, web_phase(args, engines, image, scratch, native, quick, False))]
        if pool_cores:
            here = os.sched_getaffinity(0)
            os.sched_setaffinity(0, pool_cores)
            try:
                phases.append(("pool", ",".join(map(str, sorted(pool_cores))),
                               web_phase(args, engines, image, scratch, native, quick, True)))
            finally:
                os.sched_setaffinity(0, here)
        t = native.times
        rows = [(f"native tool into a new folder on the disk ({native.where('disk')})",
                 spread(t["disk"]), "", "", "", None),
                (f"native tool into a new folder on tmpfs ({native.where('tmpfs')})",
                 spread(t["tmpfs"]), "", "", "", None),
                ("native tool over its own 63 files on the disk (overwrite)",
                 spread(t["overwrite"]), "", "", "", None)]
        if t["sequence"]:
            rows.append(("native tool once per image, one after another, per image (disk)",
                         spread(t["sequence"]), "", "", "", None))
        for phase, cores, (started, results, ended, many) in phases:
            for engine in engines:
                rows += engine_rows(phase, cores, engine, started[engine], results[engine],
                                    ended[engine], many, native)
        size = os.path.getsize(args.web_page)
        rows.append(("page: size of quiltavo.html", f"{size:,} bytes", "", "",
                     f"goal < {WEB_SIZE_GOAL:,} bytes", None))
        return rows
    finally:
        native.close()


def engine_rows(phase, cores, engine, started, results, ended, many, native):
    """One browser's rows of one phase."""
    rows = []
    pick = lambda rounds, key: [r[key] for r in rounds if r.get(key) is not None]  # noqa: E731
    fresh, warm, lots = results["fresh"], results["warm"], results["many"]
    first = fresh[0]
    longtask = "long tasks observed" if started["longtask"] else "no long-task entries"
    rows.append((f"page in {started['browser']}, {'one core' if phase == 'one' else 'the pool'} "
                 f"(cores {cores}; hardwareConcurrency {first['cores']}; timer step "
                 f"{first['step'] * 1e3:.1f} us; {longtask})", "", "", "", "", None))
    if phase == "one":
        rows += [
            ("  page ready (quiltavo:ready), fresh tab", spread(pick(fresh, "ready")),
             "", "", "", None),
            ("  first image of a fresh tab: records ready", spread(pick(fresh, "records")),
             native_of(fresh, "disk"), median_ratio(fresh, "records", "disk"), "goal <= 3.0x",
             None),
            ("  first image of a fresh tab: results shown", spread(pick(fresh, "shown")),
             native_of(fresh, "disk"), median_ratio(fresh, "shown", "disk"), "goal <= 3.0x",
             None),
            ("  warm: records ready, against a new folder on the disk",
             spread(pick(warm, "records")), native_of(warm, "disk"),
             median_ratio(warm, "records", "disk"), "goal <= 2.0x", None),
            ("  warm: results shown, against a new folder on the disk",
             spread(pick(warm, "shown")), native_of(warm, "disk"),
             median_ratio(warm, "shown", "disk"), "goal <= 2.0x", None),
        ]
        for key, what in (("tmpfs", "a new folder on tmpfs"), ("overwrite", "the overwrite case")):
            if native.times[key]:
                rows += [(f"  warm: records ready, against {what}", "", native_of(warm, key),
                          median_ratio(warm, "records", key), "", None),
                         (f"  warm: results shown, against {what}", "", native_of(warm, key),
                          median_ratio(warm, "shown", key), "", None)]
    # The choices of many: on one core against the native tool into a new
    # folder on the disk; the pool against it run once per image in turn.
    against, goal = ("disk", "goal <= 2.0x") if phase == "one" else ("sequence", "goal <= 1.0x")
    rows += [
        (f"  {many} images in one choice ({len(lots)} choices), per image: records ready",
         spread(pick(lots, "records")), native_of(lots, against),
         median_ratio(lots, "records", against), goal, None),
        (f"  {many} images in one choice, per image: results shown",
         spread(pick(lots, "shown")), native_of(lots, against),
         median_ratio(lots, "shown", against), goal, None),
    ]
    measured = fresh + warm + lots
    tasks = pick(measured, "longtask")
    if tasks:
        rows.append(("  main thread's longest task in a measured choice (longtask entries)",
                     f"{max(tasks):.0f} ms (median of choices {statistics.median(tasks):.0f})",
                     "", "", "goal <= 50 ms", None))
    probe = results["probe"][0]
    rows.append((f"  main thread's longest block in a choice of {probe['images']}, not measured "
                 "otherwise (largest gap of a timer probe)", f"{probe['gap']:.0f} ms", "", "",
                 "goal <= 50 ms", None))
    if results["zipall"]:
        zipall = results["zipall"][0]
        task = "" if zipall["longtask"] is None else f"; longest task {zipall['longtask']:.0f} ms"
        rows.append((f"  main thread's longest block on \"Download all\" at "
                     f"{zipall['images']} images (timer probe{task})",
                     f"{zipall['gap']:.0f} ms", "", "", "goal <= 50 ms", None))
        if zipall.get("parts"):
            task = ("" if zipall["partLongtask"] is None else
                    f"; longest task {zipall['partLongtask']:.0f} ms")
            rows.append((f"  main thread's longest block on the first of its {zipall['parts']} "
                         f"parts (timer probe{task})", f"{zipall['partGap']:.0f} ms", "", "",
                         "goal <= 50 ms", None))
    if results["held"]:
        held = results["held"][0]
        per = (held["after"] - held["before"]) / held["images"] / 1024
        rows.append((f"  memory held per image (RSS over its processes, a choice of "
                     f"{held['images']} against the empty page)", f"{per:.2f} MiB",
                     f"{RECORDS * RECORD_FILE_SIZE / 2**20:.2f} MiB of records", "",
                     "goal <= 1.6 MiB", None))
    if results["memory"]:
        kib = results["memory"][0]["kib"]
        growth = kib[-1] / kib[0] - 1
        rows.append((f"  memory (RSS over its processes), 10 choices of {held['images']} against 1",
                     f"{kib[-1] / 1024:.0f} MiB", f"{kib[0] / 1024:.0f} MiB",
                     f"{growth * 100:+.0f}%", "goal within 10%", None))
    checked = sum(r["checked"] for r in measured)
    same = sum(r["same"] for r in measured)
    images = sum(r["images"] for r in measured)
    rows.append((f"  zips byte for byte as the native records ({checked} of {images} checked)",
                 f"{same} of {checked}", "", "", "all", same == checked and checked > 0))
    final = ended["affinity"]
    rows.append(("  browser threads on the bench's cores, at the end",
                 f"{final['threads'] - len(final['outside'])} of {final['threads']}",
                 "", "", "all", not final["outside"]))
    if final["confined"]:
        # Threads that set their own cores, put back before each round.
        names = sorted({t.split(" ", 1)[1].rsplit(":", 1)[0] for t in final["confined"]})
        rows.append((f"  threads put back on the cores before rounds: "
                     f"{len(final['confined'])} ({', '.join(names)})", "", "", "", "", None))
    for thread in final["outside"][:5]:
        print(f"bench: {engine}: a thread outside the bench's cores: {thread}")
    return rows


def each_rows(args, image, quick, given):
    """quiltavo-each against the floor of a process per image, -j 4 against
    -j 1, and the walk of a tree, as rows of the table: on the first of the
    cores given to the benchmark, and the first four of them."""
    count = 100 if quick else 1000
    rounds = 2 if quick else 5
    base = args.each_scratch if os.path.isdir(args.each_scratch) else None
    scratch = tempfile.mkdtemp(prefix="quiltavo-each-bench-", dir=base)
    each = os.path.abspath(args.each)
    floor = os.path.abspath(args.each_floor)
    here = os.sched_getaffinity(0)
    try:
        images = os.path.join(scratch, "images")
        os.mkdir(images)
        full = os.path.join(scratch, "full.img")
        shutil.copyfile(image, full)
        paths = []
        for k in range(count):
            path = os.path.join(images, f"{k:04d}.img")
            os.link(full, path)  # one image's bytes, a name of its own each
            paths.append(path)
        folders = [p[:-4] for p in paths]
        log = os.path.join(scratch, "log")
        expected = None

        def clear():
            for folder in folders:
                shutil.rmtree(folder, ignore_errors=True)

        def run(argv, side_by_side=1):
            clear()
            if side_by_side == 1:
                seconds = spawn(argv, scratch, log)
            else:
                # The images dealt out in turn to side_by_side processes.
                argvs = [argv + paths[k::side_by_side] for k in range(side_by_side)]
                seconds = spawn_all(argvs, scratch,
                                    [f"{log}.{k}" for k in range(side_by_side)])
            nonlocal expected
            files = record_files(folders[-1])
            if expected is None:
                expected = files
            if len(files) != RECORDS or files != expected or \
                    any(not os.path.isdir(f) for f in folders):
                sys.exit(f"bench: {argv[0]} did not unpack every image in full")
            return seconds

        cores = sorted(given)
        rows = []
        # One core: quiltavo-each -j 1 against the floor, interleaved.
        os.sched_setaffinity(0, {cores[0]})
        times = collections.defaultdict(list)
        ratios = []
        for _ in range(rounds):
            times["each"].append(run([each, "-j", "1"] + paths))
            times["floor"].append(run([floor, os.path.abspath(args.tool)] + paths))
            ratios.append(times["each"][-1] / times["floor"][-1])
        ratio = statistics.median(ratios)
        rows.append((f"quiltavo-each, {count} images, one core: per image",
                     f"{statistics.median(times['each']) / count * 1e3:.3f} ms",
                     f"{statistics.median(times['floor']) / count * 1e3:.3f} ms",
                     f"{ratio:.3f}x", f"<= {EACH_WALL_TARGET:.2f}x",
                     None if quick else ratio <= EACH_WALL_TARGET))
        # Four cores: -j 4 against -j 1, interleaved, on the same cores.
        if len(cores) >= 4:
            os.sched_setaffinity(0, set(cores[:4]))
            times = collections.defaultdict(list)
            speedups = []
            ceilings = []
            for _ in range(rounds):
                times["1"].append(run([each, "-j", "1"] + paths))
                times["4"].append(run([each, "-j", "4"] + paths))
                # What these cores give four processes with no shared log
                # or order: four -j 1 at once, a quarter of the images each.
                times["apart"].append(run([each, "-j", "1"], side_by_side=4))
                speedups.append(times["1"][-1] / times["4"][-1])
                ceilings.append(times["1"][-1] / times["apart"][-1])
            speedup = statistics.median(speedups)
            ceiling = statistics.median(ceilings)
            rows.append((f"quiltavo-each -j 4 against -j 1, 4 cores: per image",
                         f"{statistics.median(times['4']) / count * 1e3:.3f} ms",
                         f"{statistics.median(times['1']) / count * 1e3:.3f} ms",
                         f"{speedup:.2f}x faster", f">= {EACH_JOBS_TARGET:.1f}x faster",
                         None if quick else speedup >= EACH_JOBS_TARGET))
            rows.append((f"four -j 1 side by side against one -j 1, 4 cores: per image",
                         f"{statistics.median(times['apart']) / count * 1e3:.3f} ms",
                         f"{statistics.median(times['1']) / count * 1e3:.3f} ms",
                         f"{ceiling:.2f}x faster", "the cores' ceiling, for scale", None))
        else:
            rows.append(("quiltavo-each -j 4 against -j 1", "-", "-", "-",
                         "fewer than 4 cores", None))
        os.sched_setaffinity(0, here)
        clear()
        # The walk apart: 10,000 files in 1,000 folders, none an image.
        tree = os.path.join(scratch, "tree")
        for k in range(1000):
            folder = os.path.join(tree, f"{k // 100:02d}", f"{k:04d}")
            os.makedirs(folder)
            for n in range(10):
                open(os.path.join(folder, f".{n}.img"), "wb").close()
        # A folder with no image is skipped: exit status 1.
        walks = [spawn([each, "-r", tree], scratch, log, (1,)) for _ in range(rounds)]
        with open(log, encoding="utf-8") as f:
            if " 10000 " not in f.read():
                sys.exit("bench: quiltavo-each's walk did not pass over the 10,000 files")
        rows.append(("quiltavo-each -r: walk of 10,000 files in 1,000 folders",
                     f"{statistics.median(walks) * 1e3:.1f} ms", "", "", "", None))
        return rows
    finally:
        os.sched_setaffinity(0, here)
        shutil.rmtree(scratch, ignore_errors=True)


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
    parser.add_argument("--web-browsers",
                        help="the browsers for the page, of chromium,firefox,webkit (by default "
                             "all three, or chromium alone with --quick)")
    parser.add_argument("--cores",
                        help="the CPUs that the whole benchmark runs on, as 0,1 (by default, "
                             "with --web-page, the first of those it was given)")
    parser.add_argument("--pool-cores",
                        help="the CPUs for the page's pool, its choices of many measured again "
                             "there, as 0,1,2,3 (by default the first 4 of those it was given, "
                             "none in quick mode; 'none' for none)")
    parser.add_argument("--web-rounds", type=int,
                        help="the page's rounds of a fresh tab and a warm image (by default 30, "
                             "3 in quick mode)")
    parser.add_argument("--web-many", type=int,
                        help="the images of a choice of many (by default 100, 4 in quick mode)")
    parser.add_argument("--web-zipall", type=int, default=1000,
                        help="the images on the page when \"Download all\" is clicked (by default "
                             "1000; the choice of many's in quick mode)")
    parser.add_argument("--web-held", type=int,
                        help="the images of the memory figures' choices (by default 200; 0 for "
                             "none; none in quick mode)")
    parser.add_argument("--web-repeats", type=int,
                        help="the page's choices of many (by default 5, one in quick mode)")
    parser.add_argument("--each", help="quiltavo-each, with the tool beside it")
    parser.add_argument("--each-floor", help="the floor for quiltavo-each (each_floor.cpp)")
    parser.add_argument("--each-scratch", default="/dev/shm",
                        help="where quiltavo-each's images and folders are made")
    parser.add_argument("--python", default="/usr/bin/python3",
                        help="the system's python3, for the scale-only comparison")
    args = parser.parse_args()
    pairs = min(args.pairs, 10) if args.quick else max(args.pairs, 100)
    given = sorted(os.sched_getaffinity(0))
    if args.pool_cores == "none" or (args.quick and not args.pool_cores):
        pool_cores = None
    elif args.pool_cores:
        pool_cores = {int(c) for c in args.pool_cores.split(",")}
    else:
        pool_cores = set(given[:4]) if len(given) >= 4 else None
    # The tool, the browsers and every thread of theirs on the same cores.
    if args.cores:
        os.sched_setaffinity(0, {int(c) for c in args.cores.split(",")})
    elif args.web_page:
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})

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

        if args.each and args.each_floor:
            # The cores of the pool where the page has one, so that -j 4
            # runs where the page's pool does.
            rows.extend(each_rows(args, image, args.quick, sorted(pool_cores) if pool_cores
                                  else given))

        page_rows = web_rows(args, image, scratch, args.quick, pool_cores) \
            if args.web_page else []

        print(f"quiltavo benchmark: one full {RECORDS}-record image, {pairs} interleaved pairs"
              + (" (quick: only deterministic figures are judged)" if args.quick else ""))
        for table, header in ((rows, ("figure", "tool", "floor", "tool/floor", "target", "")),
                              (page_rows, ("the page", "page", "native", "page/native",
                                           "target", ""))):
            if not table:
                continue
            if table is page_rows:
                print(f"\nthe page, in rounds interleaved with the native tool, on cores "
                      f"{','.join(map(str, sorted(os.sched_getaffinity(0))))}"
                      + (f", then its choices of many on cores "
                         f"{','.join(map(str, sorted(pool_cores)))} for the pool"
                         if pool_cores else "")
                      + ";\ntimes from the page's marks (from the change event), medians "
                      "(p10-p90); a ratio is the median of the rounds' ratios,\neach against "
                      "the native runs of its round:")
            widths = [max(len(str(r[i])) for r in table + [header]) for i in range(5)]
            line = "  ".join(f"{{:<{w}}}" for w in widths) + "  {}"
            print(line.format(*header))
            for row in table:
                # A figure with a target that this run does not judge says so.
                verdict = {True: "held", False: "MISSED",
                           None: "not judged" if row[4] else ""}[row[5]]
                print(line.format(*row[:5], verdict).rstrip())
        rows = rows + page_rows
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
