#!/usr/bin/env python3
"""Checks a Windows zip of quiltavo: one folder holding exactly the expected
files; every .txt a text that Notepad shows, with CR LF line ends only; and a
README.txt for the user, with no build instructions in it.

    check_windows_zip.py ARCHIVE --expect NAME...
"""
import argparse
import posixpath
import re
import sys
import zipfile

# Words that only a developer's document has.
BUILD_WORDS = re.compile(r"cmake|apt-get|wine|lintian|mingw|\bCI\b|\.ci/run", re.IGNORECASE)


def problems(archive, expected):
    with zipfile.ZipFile(archive) as zip_file:
        entries = [e for e in zip_file.infolist() if not e.filename.endswith("/")]
        folders = {posixpath.dirname(e.filename) for e in entries}
        names = sorted(posixpath.basename(e.filename) for e in entries)
        if names != sorted(expected):
            yield f"holds {names}, not {sorted(expected)}"
        if len(folders) != 1 or "" in folders:
            yield f"holds its files in {sorted(folders)}, not in one folder"
        for entry in entries:
            name = posixpath.basename(entry.filename)
            if not name.endswith(".txt"):
                continue
            data = zip_file.read(entry)
            lone = data.replace(b"\r\n", b"").count(b"\n") + data.replace(b"\r\n", b"").count(b"\r")
            if lone or b"\r\n" not in data:
                yield f"{name}: {lone} line ends are not CR LF"
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError as error:
                yield f"{name}: not UTF-8 text ({error})"
                continue
            if name == "README.txt":
                for line in text.splitlines():
                    if BUILD_WORDS.search(line):
                        yield f"README.txt speaks of building: {line.strip()}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("--expect", nargs="+", required=True)
    args = parser.parse_args()
    found = list(problems(args.archive, args.expect))
    for problem in found:
        print(f"{args.archive}: {problem}", file=sys.stderr)
    if not found:
        print(f"{args.archive}: {', '.join(sorted(args.expect))}, text files with CR LF")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
