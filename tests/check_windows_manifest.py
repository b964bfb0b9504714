#!/usr/bin/env python3
"""Reads the application manifest out of each .exe and checks what Windows
takes from it: the program runs with the rights of whoever starts it
(asInvoker), it names Windows Vista to 11 as supported, and it opens paths
longer than 260 characters where the system allows that (longPathAware).

    check_windows_manifest.py EXE...
"""
import sys
import xml.etree.ElementTree as ElementTree

from check_version_resource import read_pe, version_resource

RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
# The identifiers by which Windows knows the versions it was written for.
SUPPORTED = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}


def problems(path):
    data = open(path, "rb").read()
    _, _, offset, resource_rva = read_pe(data)
    manifest = version_resource(data, offset, resource_rva, RT_MANIFEST)
    root = ElementTree.fromstring(manifest)
    if root.tag != ASM_V1 + "assembly":
        yield f"the manifest's root is {root.tag}, not an assembly"
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        yield f"execution level {levels}, not asInvoker"
    supported = {e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")}
    missing = [name for guid, name in SUPPORTED.items() if guid not in supported]
    if missing:
        yield f"does not name Windows {', '.join(missing)} as supported"
    aware = [(e.text or "").strip() for e in root.iter(SETTINGS_2016 + "longPathAware")]
    if aware != ["true"]:
        yield f"longPathAware is {aware}, not true"


def main():
    bad = 0
    for path in sys.argv[1:]:
        found = list(problems(path))
        for problem in found:
            print(f"{path}: {problem}", file=sys.stderr)
        if not found:
            print(f"{path}: asInvoker, Windows Vista to 11, longPathAware")
        bad = bad or bool(found)
    return 1 if bad or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
