#!/usr/bin/env python3
"""Checks that the targets are named once: in tests/targets.txt.

Every other place that deals with targets reads that table or is checked
against it here, and any disagreement is a finding:
  - each row is well formed: a known builder (host, web, or a toolchain file
    of cmake/ that exists), ON or OFF, a known line end, helpers, release
    and emulator;
  - CMakePresets.json: each QUILTAVO_TARGETS is "others" (every row but
    linux) or a list of rows;
  - CONTRIBUTING.md's table of targets (under "## Targets") has each row
    exactly once in its first column, and no row the table lacks;
  - .ci/run and tools/release.sh, which read the table, name no row or
    toolchain of their own.
  tools/check_targets.py [SOURCE_DIR]
"""

import json
import pathlib
import re
import sys

HELPERS = {"each,checked", "drop", "-"}
LINE_ENDS = {"lf", "crlf"}
RELEASES = re.compile(r"^(deb:[a-z0-9]+|archive|zip|page|-)$")
EMULATORS = re.compile(r"^(-|qemu-[a-z0-9_]+|wine|node)$")


def read_table(path):
    rows = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if line:
            rows.append((number, line.split()))
    return rows


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    findings = []
    table = top / "tests" / "targets.txt"
    rows = read_table(table)
    names = []
    builders = set()
    for number, fields in rows:
        where = f"tests/targets.txt:{number}"
        if len(fields) < 8:
            findings.append(f"{where}: {len(fields)} columns, not 8 or more")
            continue
        row, built_by, static, emulator, line_end, helpers, release = fields[:7]
        if row in names:
            findings.append(f"{where}: the row {row} is there twice")
        names.append(row)
        if built_by not in ("host", "web"):
            builders.add(built_by)
            if not (top / "cmake" / f"{built_by}.cmake").is_file():
                findings.append(f"{where}: {row} is built by cmake/{built_by}.cmake, which is missing")
        if static not in ("ON", "OFF"):
            findings.append(f"{where}: {row}: static is {static}, not ON or OFF")
        if not EMULATORS.match(emulator):
            findings.append(f"{where}: {row}: no such emulator: {emulator}")
        if line_end not in LINE_ENDS:
            findings.append(f"{where}: {row}: no such line end: {line_end}")
        if helpers not in HELPERS:
            findings.append(f"{where}: {row}: no such helpers: {helpers}")
        if not RELEASES.match(release):
            findings.append(f"{where}: {row}: no such release: {release}")
        for setting in fields[8:]:
            if "=" not in setting:
                findings.append(f"{where}: {row}: the setting {setting} is no NAME=VALUE")
    if "linux" not in names:
        findings.append("tests/targets.txt: no row linux, this build's own tool")

    presets = json.loads((top / "CMakePresets.json").read_text(encoding="utf-8"))
    for preset in presets.get("configurePresets", []):
        value = preset.get("cacheVariables", {}).get("QUILTAVO_TARGETS")
        if value is None or value == "others":
            continue
        for row in value.split(";"):
            if row not in names:
                findings.append(
                    f"CMakePresets.json: the preset {preset['name']} names {row}, "
                    "which is no row of tests/targets.txt"
                )

    contributing = (top / "CONTRIBUTING.md").read_text(encoding="utf-8")
    section = re.search(r"^## Targets\n(.*?)(?=^## )", contributing, re.M | re.S)
    listed = []
    if section is None:
        findings.append("CONTRIBUTING.md: no section ## Targets")
    else:
        for line in section.group(1).splitlines():
            cells = line.split("|")
            if len(cells) > 2 and line.startswith("| `"):
                listed += re.findall(r"`([^`]+)`", cells[1])
    for row in names:
        if listed.count(row) != 1:
            findings.append(
                f"CONTRIBUTING.md: the table of targets names {row} {listed.count(row)} times, not once"
            )
    for row in sorted(set(listed) - set(names)):
        findings.append(f"CONTRIBUTING.md: the table of targets names {row}, which is no row of tests/targets.txt")

    # A row, toolchain, processor, architecture or package of the table
    # named in a script that reads the table is a second list. (linux alone
    # is a word of every sentence, and a row that is also a folder of the
    # source, as web, is named by its path; a path such as docs/windows/ is
    # no name.)
    words = {name for name in names if name != "linux" and not (top / name).exists()}
    words |= builders | {re.sub(r"^(linux|mingw-w64)-", "", builder) for builder in builders}
    for _, fields in rows:
        if len(fields) >= 8:
            if fields[6].startswith("deb:") and fields[6] != "deb:native":
                words.add(fields[6][4:])
            for package in fields[7].split(","):
                if package != "-":
                    # libc6:arm64 is the native libc6 of another architecture.
                    words |= {package, package.split(":")[-1]}
    words = sorted(words)
    for script in (".ci/run", "tools/release.sh"):
        text = (top / script).read_text(encoding="utf-8")
        for name in words:
            pattern = re.compile(r"(?<![\w/.-])" + re.escape(name) + r"(?![\w/-])")
            for number, line in enumerate(text.splitlines(), 1):
                if pattern.search(line):
                    findings.append(f"{script}:{number}: names {name}, which only tests/targets.txt should")

    for finding in findings:
        print(f"targets: {finding}", file=sys.stderr)
    if findings:
        return 1
    print(f"targets: {len(names)} rows, each named once: {' '.join(names)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
