#!/usr/bin/env bash
# Checks the release's source archive (dist/quiltavo-VERSION.tar.gz, made by
# tools/release.sh) as a user, or Debian, gets it: unpacked outside any git
# repository, the README's first command (the demo) works in it, the native
# package builds from it with its tests (as Debian builds it: the suite runs
# in dh_auto_test), and tools/check_manual.sh works in it. The package is
# left in build/deb, where tools/check_package.sh and
# tools/check_autopkgtest.sh take it from, so the suite is built once for
# both the archive and the package. (The README's test command is the one
# CI runs first, in the checkout.)
#   tools/check_source_archive.sh [ARCHIVE]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The archives for any Linux beside it are named quiltavo-VERSION-linux-ARCH.
archives=()
for candidate in "$top"/dist/quiltavo-*.tar.gz; do
  [[ $candidate == *-linux-*.tar.gz ]] || archives+=("$candidate")
done
archive=${1:-${archives[0]:-}}
[[ -f $archive ]] || { echo "source: no archive: run tools/release.sh first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# git must find no repository above the unpacked tree.
export GIT_CEILING_DIRECTORIES=$scratch
tar -C "$scratch" -xzf "$archive"
tree=("$scratch"/quiltavo-*)
cd "${tree[0]}"
if git rev-parse --git-dir >/dev/null 2>&1; then
  echo "source: the unpacked archive is inside a git repository" >&2
  exit 1
fi
cmake --workflow --preset demo >"$scratch/demo.log" 2>&1 || { tail -20 "$scratch/demo.log"; exit 1; }
tools/build_deb.sh >"$scratch/deb.log" 2>&1 || { tail -40 "$scratch/deb.log"; exit 1; }
tools/check_manual.sh >/dev/null
rm -rf "$top/build/deb"
mkdir -p "$top/build"
cp -a build/deb "$top/build/deb"
echo "source: $(basename "$archive") builds without git, and its package builds and passes its" \
  "tests ($(grep -o '[0-9]*% tests passed.*' "$scratch/deb.log")); the package is in build/deb"
