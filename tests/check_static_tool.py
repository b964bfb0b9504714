#!/usr/bin/env python3
"""Checks that a Linux tool is a self-contained, hardened static PIE.

  check_static_tool.py --pie|--fixed-address TOOL [--stripped]

readelf (from binutils, for any processor) tells: an ELF of type DYN with
its program header table, so a position-independent executable; no
interpreter and no library it needs, so nothing is loaded beside it; the
relocations read-only (GNU_RELRO) and bound at start (NOW); a stack that is
not executable. With --fixed-address, for a C library that cannot make a
static PIE, the tool is a static executable (type EXEC) with no dynamic
section at all, so nothing is bound late; the rest holds as for a PIE. In a build that keeps its symbols, the fortified C library
calls (__*_chk) and the stack protector's failure path are linked in (the
C library's own objects use the latter too, so this is a weaker sign). With
--stripped, the tool carries no symbol table. hardening-check, where
installed, must pass too (it reads a static tool's symbols as unknown).
"""

import argparse
import re
import shutil
import subprocess
import sys


def readelf(option, path):
    return subprocess.run(["readelf", option, path], check=True, capture_output=True,
                          env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}, text=True).stdout


def main():
    parser = argparse.ArgumentParser()
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--pie", action="store_true")
    kind.add_argument("--fixed-address", action="store_true")
    parser.add_argument("--stripped", action="store_true")
    parser.add_argument("tool")
    args = parser.parse_args()
    tool, stripped = args.tool, args.stripped
    faults = []
    program = readelf("-lW", tool)
    dynamic = readelf("-dW", tool)
    sections = readelf("-SW", tool)
    # A static PIE has no program header table entry of its own (PHDR), by
    # which hardening-check tells an executable from a library; FLAGS_1
    # says PIE.
    if args.pie and (not re.search(r"^Elf file type is DYN", program, re.M) or
                     not re.search(r"\(FLAGS_1\)\s.*\bPIE\b", dynamic)):
        faults.append("not a position-independent executable")
    if args.fixed_address and (not re.search(r"^Elf file type is EXEC", program, re.M) or
                               "There is no dynamic section" not in dynamic):
        faults.append("not a static executable without a dynamic section")
    if re.search(r"^\s+INTERP\s", program, re.M):
        faults.append("it names an interpreter")
    if "(NEEDED)" in dynamic:
        faults.append("it needs libraries: " + ", ".join(re.findall(r"\[(.*?)\]", dynamic)))
    if not re.search(r"^\s+GNU_RELRO\s", program, re.M):
        faults.append("no read-only relocations (GNU_RELRO)")
    if args.pie and not re.search(r"\((?:BIND_NOW|FLAGS\)\s.*BIND_NOW|FLAGS_1\)\s.*\bNOW)\b",
                                  dynamic):
        faults.append("relocations not bound at start (NOW)")
    stack = re.search(r"^\s+GNU_STACK\s.*\s(RWE|RW)\s", program, re.M)
    if not stack or stack.group(1) != "RW":
        faults.append("its stack is executable, or not marked")
    has_symbols = re.search(r"\]\s+\.symtab\s", sections) is not None
    if stripped:
        if has_symbols:
            faults.append("it is not stripped")
    elif not has_symbols:
        faults.append("no symbols, so no telling its fortified calls and stack protector")
    else:
        symbols = readelf("-sW", tool)
        if not re.search(r"\s__\w+_chk$", symbols, re.M):
            faults.append("no fortified C library call (__*_chk)")
        if not re.search(r"\s__stack_chk_fail$", symbols, re.M):
            faults.append("no stack protector (__stack_chk_fail)")
    if shutil.which("hardening-check"):
        # It looks for the stack protector and the fortified calls among the
        # functions a program imports, and a static one imports none: those
        # two are checked above, from the symbols. Control-flow protection
        # needs a C library built for it, which Debian's is not; branch
        # protection is asked of every processor by Debian 13's.
        skip = ["--nostackprotector", "--nofortify", "--nocfprotection"]
        if args.fixed_address:
            skip += ["--nopie", "--nobindnow"]
        with open(shutil.which("hardening-check")) as script:
            if "nobranchprotection" in script.read() and "AArch64" not in \
                    readelf("-hW", tool):
                skip.append("--nobranchprotection")
        checked = subprocess.run(["hardening-check"] + skip + [tool], capture_output=True,
                                 text=True)
        if checked.returncode != 0:
            faults.append("hardening-check failed:\n" + checked.stdout + checked.stderr)
    for fault in faults:
        print(f"check_static_tool: {tool}: {fault}", file=sys.stderr)
    if not faults:
        print(f"check_static_tool: {tool}: "
              + ("static PIE, full RELRO" if args.pie else "static at a fixed address, RELRO")
              + ", no interpreter, no library, no executable stack"
              + ("" if stripped else ", fortified, stack protector"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
