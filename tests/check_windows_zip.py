#!/usr/bin/env python3
"""Checks a Windows zip of quiltavo: one folder holding exactly the expected
files; every .txt a text that Notepad shows, with CR LF line ends only, in
UTF-8, beginning with a byte-order mark where --bom names it (and only
there); and the READMEs for the user, with no build instructions in them.

    check_windows_zip.py ARCHIVE --expect NAME... [--bom NAME...]
"""
import argparse
import posixpath
import re
import sys
import zipfile

# Words that only a developer's document has.
BUILD_WORDS = re.compile(r"cmake|apt-get|wine|lintian|mingw|\bCI\b|\.ci/run", re.IGNORECASE)
BOM = b"\xef\xbb\xbf"


def problems(archive, expected, with_bom):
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
            if data.startswith(BOM) != (name in with_bom):
                yield f"{name}: {'has no' if name in with_bom else 'has a'} UTF-8 byte-order mark"
            try:
                text = data.removeprefix(BOM).decode("utf-8")
            except UnicodeDecodeError as error:
                yield f"{name}: not UTF-8 text ({error})"
                continue
            if name.startswith("README"):
                for line in text.splitlines():
                    if BUILD_WORDS.search(line):
                        yield f"{name} speaks of building: {line.strip()}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("--expect", nargs="+", required=True)
    parser.add_argument("--bom", nargs="+", default=[])
    args = parser.parse_args()
    found = list(problems(args.archive, args.expect, set(args.bom)))
    for problem in found:
        print(f"{args.archive}: {problem}", file=sys.stderr)
    if not found:
        marked = f", {', '.join(sorted(args.bom))} with a byte-order mark" if args.bom else ""
        print(f"{args.archive}: {', '.join(sorted(args.expect))}, text files with CR LF{marked}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
