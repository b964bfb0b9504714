#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage, from a clean copy in
# build/deb/src of the files git knows of (tracked, or new and not ignored),
# so the work tree gets none of the build's by-products. The .deb (and its
# .buildinfo and .changes) land in build/deb.
#   apt-get install build-essential debhelper cmake libgtest-dev
set -euo pipefail
top=$(git rev-parse --show-toplevel)
out=$top/build/deb
rm -rf "$out"
mkdir -p "$out/src"
git -C "$top" ls-files -z --cached --others --exclude-standard | tar -C "$top" --null -T - -cf - | tar -C "$out/src" -xf -
(cd "$out/src" && dpkg-buildpackage -us -uc -b)
ls "$out"/*.deb
