#!/usr/bin/env bash
# Packs the archive for any Linux from a static build (QUILTAVO_STATIC=ON):
# what the build installs (see the static build's install rules in
# CMakeLists.txt), the tool and the Linux helpers stripped, in one folder
# quiltavo-VERSION-linux-ARCH, as OUT/quiltavo-VERSION-linux-ARCH.tar.gz.
# Every member is owned by root (0:0), dated SOURCE_DATE_EPOCH, of mode 0755
# (folders and the programs) or 0644, in the order of its name, so one build
# gives one archive byte for byte.
#   SOURCE_DATE_EPOCH=... tools/make_linux_archive.sh BUILD ARCH OUT
# It prints the archive's path.
set -euo pipefail
(($# == 3)) || {
  echo "usage: SOURCE_DATE_EPOCH=... $0 BUILD ARCH OUT" >&2
  exit 2
}
build=$1 arch=$2 out=$3
[[ ${SOURCE_DATE_EPOCH:-} =~ ^[0-9]+$ ]] || {
  echo "make_linux_archive: SOURCE_DATE_EPOCH must be set to the release's moment" >&2
  exit 2
}
grep -qx 'QUILTAVO_STATIC:BOOL=ON' "$build/CMakeCache.txt" || {
  echo "make_linux_archive: $build is not a static build (QUILTAVO_STATIC=ON)" >&2
  exit 2
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=quiltavo-$version-linux-$arch
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --strip --prefix "$stage/$name" >/dev/null
find "$stage/$name" -type d -exec chmod 0755 {} +
find "$stage/$name" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/$name/quiltavo" "$stage/$name/quiltavo-each" "$stage/$name/quiltavo-checked"
mkdir -p "$out"
tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9 -n >"$out/$name.tar.gz"
echo "$out/$name.tar.gz"
