#!/usr/bin/env bash
# Builds the committed tree twice, from two clones in two differently named
# folders, with one SOURCE_DATE_EPOCH, and checks that everything released is
# byte for byte the same from both: the Linux tool, the Debian package, and
# the 64-bit and 32-bit quiltavo.exe with their zips, whose entries must
# carry that moment as their time.
#   apt-get install build-essential debhelper cmake g++-mingw-w64-x86-64 g++-mingw-w64-i686 python3
set -euo pipefail
top=$(git rev-parse --show-toplevel)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# The released files of one build, relative to its folder.
released=(linux/quiltavo src/build/deb/quiltavo_*.deb
  x86_64/quiltavo.exe x86_64/quiltavo-*-win64.zip i686/quiltavo.exe i686/quiltavo-*-win32.zip)

build() {
  local dir=$1 arch
  git clone -q "$top" "$dir/src"
  cmake -S "$dir/src" -B "$dir/linux" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DQUILTAVO_WERROR=ON >/dev/null
  cmake --build "$dir/linux" --target quiltavo >/dev/null
  for arch in x86_64 i686; do
    cmake -S "$dir/src" -B "$dir/$arch" -DCMAKE_TOOLCHAIN_FILE="$dir/src/cmake/mingw-w64-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILTAVO_WERROR=ON >/dev/null
    cmake --build "$dir/$arch" >/dev/null
    (cd "$dir/$arch" && cpack -G ZIP >/dev/null)
  done
  (cd "$dir/src" && DEB_BUILD_OPTIONS=nocheck tools/build_deb.sh >/dev/null 2>&1)
}

build "$scratch/first"
sleep 2  # so that clock times, were they to leak in, would differ
build "$scratch/second/a/longer/path"
status=0
for pattern in "${released[@]}"; do
  # The pattern is expanded on purpose: it names one file of the build.
  # shellcheck disable=SC2086
  first=$(cd "$scratch/first" && echo $pattern)
  if [[ ! -f $scratch/first/$first ]]; then
    echo "reproducible: the build made no $pattern" >&2
    status=1
  elif ! cmp "$scratch/first/$first" "$scratch/second/a/longer/path/$first"; then
    status=1
  fi
done

# A zip entry keeps its time twice: as a DOS date and time in local time, to
# the even second, and as a Unix time in its extended-timestamp field.
python3 - "$scratch"/first/*/quiltavo-*.zip <<'PY' || status=1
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
  echo "reproducible: the tool, the package, both exes and both zips of" \
    "$(git -C "$top" rev-parse --short HEAD) are the same from both builds, the zips dated $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T') UTC"
fi
exit $status
