#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage, from a clean copy of the
# source tree, so the tree gets none of the build's by-products. In a git
# checkout the copy holds the files git knows of (tracked, or new and not
# ignored); in an unpacked source archive, everything but build/ and dist/.
#   tools/build_deb.sh [ARCH]
# With no ARCH, or this machine's, the package is built natively, its tests
# included (unless DEB_BUILD_OPTIONS has nocheck), into build/deb. With
# another Debian architecture, such as arm64 or armhf, it is cross-built,
# without the tests, into build/deb-ARCH.
#   apt-get install build-essential debhelper cmake libgtest-dev
#   for ARCH: dpkg --add-architecture ARCH && apt-get update &&
#             apt-get install crossbuild-essential-ARCH libc6:ARCH libstdc++6:ARCH
#   (dpkg-shlibdeps needs the C and C++ libraries that the programs are
#   linked against, for ARCH)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native=$(dpkg --print-architecture)
arch=${1:-$native}
if [[ $arch == "$native" ]]; then
  out=$top/build/deb
  build=(dpkg-buildpackage -us -uc -b)
else
  out=$top/build/deb-$arch
  build=(dpkg-buildpackage -a "$arch" -Pnocheck -us -uc -b)
fi
rm -rf "$out"
mkdir -p "$out/src"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    tar -C "$top" --null -T - -cf - | tar -C "$out/src" -xf -
else
  tar -C "$top" --exclude=./build --exclude=./dist -cf - . | tar -C "$out/src" -xf -
fi
# dpkg-buildpackage counts the machine's processors, not those this process
# may run on; parallel= gives it the latter, unless DEB_BUILD_OPTIONS names a
# number already.
options=${DEB_BUILD_OPTIONS:-}
[[ $options == *parallel=* ]] || options="${options:+$options }parallel=$(nproc)"
[[ $arch == "$native" ]] || options+=" nocheck"
(cd "$out/src" && DEB_BUILD_OPTIONS=$options "${build[@]}")
ls "$out"/*.deb
