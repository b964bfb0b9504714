#!/usr/bin/env bash
# Checks that a release is reproducible: given FIRST, a release of HEAD made
# before (as tools/release.sh leaves it in dist/), it makes one release more
# (tools/release.sh), from a clone in a folder of another, longer name and
# some seconds later, and checks that both hold the same files byte for
# byte: the packages, both Windows zips, the archives for any Linux, the
# page, the source archive and SHA256SUMS. Without FIRST it makes that
# first release too. It also checks that every entry of the zips is dated
# the release's moment, and that the sample image is the same byte for byte
# in two build trees of HEAD, in every package, archive and zip.
#   tools/check_reproducible.sh [FIRST [PACKAGE...]]
# PACKAGEs are FIRST's Debian packages built again, elsewhere and later (CI
# builds the native one from the release's source archive with its tests,
# and cross-builds the others from the work tree): the one more release is
# then made without packages (tools/release.sh --without-packages), and
# those stand in for its own, SHA256SUMS taken over all of them again.
#   It needs what tools/release.sh needs, and python3.
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

release() { # DIST TMPDIR [OPTION]
  mkdir -p "$2"
  TMPDIR=$2 "$top/tools/release.sh" "${@:3}" "$1" >/dev/null
}
packages=()
if (($# > 1)); then
  mapfile -t packages < <(realpath "${@:2}")
  set -- "$1"
fi
if (($# == 1)); then
  [[ -f $1/SHA256SUMS ]] || {
    echo "reproducible: $1 holds no release (no SHA256SUMS)" >&2
    exit 2
  }
  ln -s "$(realpath "$1")" "$scratch/first"
else
  release "$scratch/first" "$scratch/tmp"
fi
sleep 2 # so that clock times, were they to leak in, would differ
if ((${#packages[@]})); then
  release "$scratch/second" "$scratch/a/much/longer/tmp" --without-packages
  cp "${packages[@]}" "$scratch/second/"
  (cd "$scratch/second" && rm SHA256SUMS && sha256sum -- * >SHA256SUMS)
else
  release "$scratch/second" "$scratch/a/much/longer/tmp"
fi

status=0
if [[ $(ls "$scratch/first/") != "$(ls "$scratch/second/")" ]]; then
  echo "reproducible: the two releases hold different files" >&2
  status=1
fi
for file in "$scratch"/first/*; do
  cmp "$file" "$scratch/second/$(basename "$file")" || status=1
done

# The sample image of two build trees, in folders of different names, and of
# each package, archive and zip of the release.
git clone -q "$top" "$scratch/src"
for tree in "$scratch/build" "$scratch/another/build/tree"; do
  cmake -S "$scratch/src" -B "$tree" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$tree" --target sample_image >/dev/null
done
cmp "$scratch/build/sample.img" "$scratch/another/build/tree/sample.img" || status=1
samples=0
for deb in "$scratch"/first/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/quiltavo/sample.img |
    cmp - "$scratch/build/sample.img" || { echo "reproducible: $(basename "$deb")" >&2; status=1; }
  samples=$((samples + 1))
done
for archive in "$scratch"/first/*-linux-*.tar.gz; do
  tar -xzOf "$archive" --wildcards '*/sample.img' | cmp - "$scratch/build/sample.img" ||
    { echo "reproducible: $(basename "$archive")" >&2; status=1; }
  samples=$((samples + 1))
done
for zip in "$scratch"/first/*.zip; do
  python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
sys.stdout.buffer.write(z.read(next(n for n in z.namelist() if n.endswith("/sample.img"))))' \
    "$zip" | cmp - "$scratch/build/sample.img" || { echo "reproducible: $(basename "$zip")" >&2; status=1; }
  samples=$((samples + 1))
done

# A zip entry keeps its time twice: as a DOS date and time in local time, to
# the even second, and as a Unix time in its extended-timestamp field.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$top/debian/changelog" -STimestamp)
export SOURCE_DATE_EPOCH
python3 - "$scratch"/first/*.zip <<'PY' || status=1
import os, struct, sys, time, zipfile
moment = int(os.environ["SOURCE_DATE_EPOCH"])
dos = time.localtime(moment - moment % 2)[:6]
bad = 0
for path in sys.argv[1:]:
    for entry in zipfile.ZipFile(path).infolist():
        extra, unix = entry.extra, None
        while len(extra) >= 4:
            tag, size = struct.unpack_from("<HH", extra)
            if tag == 0x5455 and size >= 5 and extra[4] & 1:
                unix = struct.unpack_from("<I", extra, 5)[0]
            extra = extra[4 + size:]
        if entry.date_time != dos or unix != moment:
            print(f"reproducible: {os.path.basename(path)}: {entry.filename} is dated "
                  f"{entry.date_time} ({unix}), not {dos} ({moment})", file=sys.stderr)
            bad = 1
sys.exit(bad)
PY
if ((status == 0)); then
  echo "reproducible: both releases of $(git -C "$top" rev-parse --short HEAD) are the same:" \
    "$(cd "$scratch/first" && echo *); the zips dated" \
    "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T') UTC; the sample image the same in two" \
    "build trees and in the $samples packages, archives and zips"
fi
exit $status
