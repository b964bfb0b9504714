#!/usr/bin/env bash
# Builds the committed tree twice, from two clones in two differently named
# folders, with one SOURCE_DATE_EPOCH, and checks that the two tools (and the
# two Debian packages) are byte for byte the same.
set -euo pipefail
top=$(git rev-parse --show-toplevel)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

build() {
  local dir=$1
  git clone -q "$top" "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DQUILTAVO_WERROR=ON >/dev/null
  cmake --build "$dir/build" --target quiltavo >/dev/null
  (cd "$dir/build" && cpack -G DEB >/dev/null 2>&1)
}

build "$scratch/first"
sleep 2  # so that clock times, were they to leak in, would differ
build "$scratch/second/a/longer/path"
status=0
cmp "$scratch/first/build/quiltavo" "$scratch/second/a/longer/path/build/quiltavo" ||
  status=1
cmp "$scratch"/first/build/quiltavo_*.deb "$scratch"/second/a/longer/path/build/quiltavo_*.deb ||
  status=1
if ((status == 0)); then
  echo "reproducible: the tool and the package of $(git -C "$top" rev-parse --short HEAD) are the same from both builds"
fi
exit $status
