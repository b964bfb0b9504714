"""The simplest hand-written unpacker a user might otherwise reach for; the
benchmark runs it beside quiltavo only for a sense of scale."""

import struct
import sys

with open(sys.argv[1], "rb") as f:
    image = f.read(0x180000).ljust(0x180300, b"\0")
for k in range(63):
    entry = 0x200 + 4 * k
    (r,) = struct.unpack_from("<I", image, entry)
    (following,) = struct.unpack_from("<I", image, entry + 4)
    if following == 0:
        break
    rec = image[r : r + 0x4E80].ljust(0x4E80, b"\0")
    out = bytes(0x40) + rec[0:0x40] + bytes(0x20) + rec[0x60:0x4E80]
    name = "EX%02d.KMV" % k
    with open(name, "wb") as f:
        f.write(out.ljust(0x6000, b"\0"))
    print("No.%02d ex file=%s" % (k + 1, name))
print("done")
