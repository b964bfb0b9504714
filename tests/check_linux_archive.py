#!/usr/bin/env python3
"""Checks an archive for any Linux: one folder, quiltavo-VERSION-linux-ARCH,
holding exactly the expected files at their places; every member owned by root (0:0, no names), dated
the given moment, of mode 0755 (folders and the programs) or 0644, in the
order of its path; the gzip header carrying no time and no name; and each
program in it (the tool, and the Linux helpers) stripped and static
(check_static_tool.py).

    check_linux_archive.py ARCHIVE --folder NAME --epoch SECONDS
        --expect PATH... [--programs PATH...] -- CHECK_STATIC_TOOL_ARGUMENTS...

The programs are quiltavo alone unless --programs names them.
"""
import argparse
import os
import subprocess
import sys
import tarfile
import tempfile


def main():
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("--folder", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--expect", nargs="+", required=True)
    parser.add_argument("--programs", nargs="+", default=["quiltavo"])
    args = parser.parse_args(argv[:split])
    static_check = argv[split + 1:]

    expected = set(args.expect)
    faults = []
    with open(args.archive, "rb") as raw:
        header = raw.read(10)
    if header[:3] != b"\x1f\x8b\x08" or header[3] & 0x08 or header[4:8] != b"\0\0\0\0":
        faults.append("its gzip header carries a name or a time")
    with tarfile.open(args.archive) as tar:
        members = tar.getmembers()
        paths = [m.name for m in members]
        if paths != sorted(paths):
            faults.append(f"members not in the order of their paths: {paths}")
        files = sorted(m.name for m in members if m.isfile())
        folder = args.folder + "/"
        if files != sorted(folder + p for p in expected):
            faults.append(f"holds {files}, not {sorted(folder + p for p in expected)}")
        for m in members:
            if m.name != args.folder and not m.name.startswith(folder):
                faults.append(f"{m.name} lies outside {args.folder}")
            program = m.name[len(folder):] in args.programs
            want = 0o755 if m.isdir() or program else 0o644
            if not (m.isdir() or m.isfile()):
                faults.append(f"{m.name} is neither a file nor a folder")
            if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", ""):
                faults.append(f"{m.name} is owned by {m.uid}:{m.gid} ({m.uname}:{m.gname})")
            if m.mode != want:
                faults.append(f"{m.name} has mode {m.mode:04o}, not {want:04o}")
            if m.mtime != args.epoch:
                faults.append(f"{m.name} is dated {m.mtime}, not {args.epoch}")
        for name in args.programs:
            if folder + name not in files:
                faults.append(f"holds no program {name}")
                continue
            if not static_check:
                continue
            with tempfile.TemporaryDirectory() as scratch:
                program = os.path.join(scratch, os.path.basename(name))
                with open(program, "wb") as out:
                    out.write(tar.extractfile(folder + name).read())
                if subprocess.run(static_check + ["--stripped", program]).returncode != 0:
                    faults.append(f"its {name} is not a stripped static program")
    for fault in faults:
        print(f"check_linux_archive: {os.path.basename(args.archive)}: {fault}", file=sys.stderr)
    if not faults:
        print(f"check_linux_archive: {os.path.basename(args.archive)} holds {args.folder}/ with "
              + ", ".join(sorted(expected)) + ", as it should")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
