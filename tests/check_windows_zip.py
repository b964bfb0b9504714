#!/usr/bin/env python3
"""Checks a Windows zip of quiltavo: one folder holding exactly the expected
files; every .txt a text that Notepad shows, with CR LF line ends only, in
UTF-8, beginning with a byte-order mark where --bom names it (and only
there), by which every Notepad since Windows 7 knows it for UTF-8; the
READMEs for the user, with no build instructions in them; CHANGELOG.txt the
users' part of CHANGELOG.md, without how a release is made; and
quiltavo-checked.cmd the script of the source tree, with CR LF.

    check_windows_zip.py ARCHIVE --expect NAME... [--bom NAME...]
                         [--changelog CHANGELOG.md]
                         [--check-script quiltavo-checked.cmd]
"""
import argparse
import posixpath
import re
import sys
import zipfile

# Words that only a developer's document has.
BUILD_WORDS = re.compile(r"cmake|apt-get|wine|lintian|mingw|\bCI\b|\.ci/run", re.IGNORECASE)
BOM = b"\xef\xbb\xbf"


def crlf_problem(name, data):
    lone = data.replace(b"\r\n", b"").count(b"\n") + data.replace(b"\r\n", b"").count(b"\r")
    if lone or b"\r\n" not in data:
        return f"{name}: {lone} line ends are not CR LF"
    return None


def problems(archive, expected, with_bom, changelog=None, check_script=None):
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
            data = zip_file.read(entry)
            if name == "quiltavo-checked.cmd" and check_script:
                with open(check_script, "rb") as f:
                    source = f.read()
                if data != source.replace(b"\n", b"\r\n"):
                    yield f"{name} is not {check_script} with CR LF line ends"
            if not name.endswith(".txt"):
                continue
            problem = crlf_problem(name, data)
            if problem:
                yield problem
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
            if name == "CHANGELOG.txt" and changelog:
                yield from changelog_problems(text.replace("\r\n", "\n"), changelog)


def changelog_problems(text, changelog):
    """CHANGELOG.txt holds every release's entry as CHANGELOG.md has it, and
    nothing of how a release is made."""
    with open(changelog, encoding="utf-8") as f:
        source = f.read()
    releases = source[source.index("\n## "):source.index("\n## How a release is made")]
    if re.search(r"how a release\s+is made", text, re.IGNORECASE):
        yield "CHANGELOG.txt tells how a release is made"
    if not text.rstrip("\n").endswith(releases.rstrip("\n")):
        yield "CHANGELOG.txt does not end with the releases' entries of CHANGELOG.md"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("--expect", nargs="+", required=True)
    parser.add_argument("--bom", nargs="+", default=[])
    parser.add_argument("--changelog")
    parser.add_argument("--check-script")
    args = parser.parse_args()
    found = list(problems(args.archive, args.expect, set(args.bom), args.changelog, args.check_script))
    for problem in found:
        print(f"{args.archive}: {problem}", file=sys.stderr)
    if not found:
        marked = f", {', '.join(sorted(args.bom))} with a byte-order mark" if args.bom else ""
        print(f"{args.archive}: {', '.join(sorted(args.expect))}, text files with CR LF{marked}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
