#!/usr/bin/env python3
"""Reads the version information back from a built quiltavo.exe (or
quiltavo-drop.exe, with --name and --description).

  check_version_resource.py EXE --machine x86_64|i686 --version X.Y.Z --license LICENSE
                            [--name quiltavo-drop --description TEXT]

Finds the version resource in the PE file's resource tree and checks the
fixed file version and the strings that Explorer's Properties page shows.
The expected values are stated here, from the project's version and the
holder named in LICENSE, not taken from the resource script.
"""

import argparse
import struct
import sys

MACHINES = {"x86_64": (0x8664, 0x20B, "PE32+"), "i686": (0x014C, 0x10B, "PE32")}
RT_VERSION = 16


def fail(message):
    sys.exit(f"check_version_resource: {message}")


def read_pe(data):
    """The machine, the optional header's magic and a function from an RVA
    to a file offset, and the resource directory's RVA."""
    if data[:2] != b"MZ":
        fail("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    spans = []
    for k in range(sections):
        size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * k + 8)
        spans.append((address, max(size, raw_size), raw_offset))

    def offset(rva):
        for address, size, raw_offset in spans:
            if address <= rva < address + size:
                return raw_offset + rva - address
        fail(f"RVA {rva:#x} lies in no section")

    return machine, magic, offset, resource_rva


def version_resource(data, offset, resource_rva, kind=RT_VERSION):
    """The bytes of the first resource of a type (the version resource by
    default): the type, its first name, its first language."""
    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for k in range(named + ids):
            yield struct.unpack_from("<II", data, base + directory + 16 + 8 * k)

    node = None
    for name, target in entries(0):
        if name == kind:
            node = target
    if node is None:
        fail(f"no resource of type {kind}")
    for _ in range(2):  # name, then language
        if not node & 0x80000000:
            fail("the resource tree is not three levels deep")
        node = next(entries(node & 0x7FFFFFFF))[1]
    rva, size = struct.unpack_from("<II", data, base + node)
    start = offset(rva)
    return data[start:start + size]


def parse_block(blob, at):
    """One node of the version information: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_end = at + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[at + 6:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = blob[cursor:cursor + value_size]
    cursor = (cursor + value_size + 3) & ~3
    children = []
    while cursor < end:
        child = parse_block(blob, cursor)
        children.append(child)
        cursor = (child[3] + 3) & ~3
    return key, value, children, end


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--machine", required=True, choices=MACHINES)
    parser.add_argument("--version", required=True)
    parser.add_argument("--license", required=True)
    parser.add_argument("--name", default="quiltavo", help="the program's name, without .exe")
    parser.add_argument("--description",
                        default="Unpacks the numbered records of a memory image into record files")
    args = parser.parse_args()

    data = open(args.exe, "rb").read()
    machine, magic, offset, resource_rva = read_pe(data)
    want_machine, want_magic, kind = MACHINES[args.machine]
    if (machine, magic) != (want_machine, want_magic):
        fail(f"machine {machine:#x}, magic {magic:#x}: not a {kind} executable for {args.machine}")

    key, fixed, children, _ = parse_block(version_resource(data, offset, resource_rva), 0)
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", fixed, 0)[0] != 0xFEEF04BD:
        fail("the version resource does not start with VS_VERSION_INFO")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)
    numbers = tuple(int(n) for n in args.version.split("."))
    for name, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if got != numbers + (0,):
            fail(f"fixed {name} version {got}, not {numbers + (0,)}")

    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[2]:
                for entry in table[2]:
                    strings[entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
    with open(args.license) as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
    expected = {
        "FileDescription": args.description,
        "ProductName": "QUILTAVO",
        "FileVersion": args.version,
        "ProductVersion": args.version,
        "OriginalFilename": f"{args.name}.exe",
        "InternalName": args.name,
        "LegalCopyright": copyright_line,
    }
    wrong = {k: (strings.get(k), v) for k, v in expected.items() if strings.get(k) != v}
    if wrong:
        fail("; ".join(f"{k} is {got!r}, not {want!r}" for k, (got, want) in wrong.items()))
    print(f"{args.exe}: {kind} for {args.machine}, version {args.version}")
    for k in expected:
        print(f"  {k}: {strings[k]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
