#!/usr/bin/env bash
# Tests the native Debian package as installed, with Debian's own harness:
# autopkgtest runs debian/tests against the package built by
# tools/build_deb.sh (build/deb), in a root of its own (autopkgtest's chroot
# back end): a minimal Debian base of this machine's release, made here with
# mmdebstrap, which leaves out /usr/share/doc as container images do. The base and the tests' dependencies come from Debian's
# archive. The chroot back end, not the unshare one, because a user
# namespace cannot be made from inside a chroot, as a fresh system made
# with debootstrap often is.
#   apt-get install autopkgtest mmdebstrap
#   tools/check_autopkgtest.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=$(dpkg --print-architecture)
fail() {
  printf 'autopkgtest: %s\n' "$*" >&2
  exit 1
}
debs=("$top"/build/deb/quiltavo_*_"$arch".deb)
[[ -f ${debs[0]} ]] || fail "no package in build/deb: run tools/build_deb.sh first"
# shellcheck source=/dev/null
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
[[ -n $suite ]] || fail "this machine's Debian release has no code name"

scratch=$(mktemp -d)
root=$scratch/root
cleanup() {
  for mount in dev proc; do
    umount -l "$root/$mount" 2>/dev/null || true
  done
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT
# The source tree as git knows it (or as unpacked), without build/ and dist/.
mkdir "$scratch/src"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    tar -C "$top" --null -T - -cf - | tar -C "$scratch/src" -xf -
else
  tar -C "$top" --exclude=./build --exclude=./dist -cf - . | tar -C "$scratch/src" -xf -
fi
# The root leaves out /usr/share/doc but the copyright files, as container
# images do, so the helpers' test finds the sample image where the first try
# of such a system does.
mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
  "$suite" "$root" "deb http://deb.debian.org/debian $suite main" ||
  fail "mmdebstrap could not make the $suite base"
# The suite reads /proc and writes to /dev/null and /dev/full; apt in the root
# looks up the archive by name.
mount -t proc proc "$root/proc" || fail "could not mount /proc in the root"
mount --bind /dev "$root/dev" || fail "could not mount /dev in the root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
status=0
autopkgtest --output-dir "$scratch/out" "${debs[0]}" "$scratch/src" -- chroot "$root" \
  >"$scratch/autopkgtest.log" 2>&1 || status=$?
# 0: all passed. 2 would say that a test was skipped, which none of ours may be.
((status == 0)) || fail "debian/tests failed (autopkgtest exit status $status):"$'\n'"$(tail -60 "$scratch/autopkgtest.log")"
grep -h "tests passed" "$scratch/out"/*-stdout 2>/dev/null || true
echo "autopkgtest: debian/tests pass on $(basename "${debs[0]}") in a $suite root of its own:" \
  "$(tr -s ' ' <"$scratch/out/summary" | paste -sd ';')"
