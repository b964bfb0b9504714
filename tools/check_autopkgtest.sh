#!/usr/bin/env bash
# Tests the native Debian package as installed, with Debian's own harness:
# autopkgtest runs debian/tests against the package built by
# tools/build_deb.sh (build/deb), in a root of its own (autopkgtest's chroot
# back end): a minimal Debian base of this machine's release, made here with
# mmdebstrap, which leaves out /usr/share/doc as container images do. The base
# holds the tests' dependencies, as debian/tests/control names them (so a
# dependency that it lacks is missing there as in any testbed), and dpkg-dev,
# which autopkgtest installs to read a source tree; they come from Debian's
# archive, but for the packages of this machine's apt cache
# (/var/cache/apt/archives, where CI's apt-get left them), which are taken
# from there instead of downloaded again. The chroot back end, not the
# unshare one, because a user namespace cannot be made from inside a chroot,
# as a fresh system made with debootstrap often is.
#   apt-get install autopkgtest mmdebstrap
#   tools/check_autopkgtest.sh
# The root can be made beforehand, while the package is being built, and
# taken (and removed) by the run that tests it:
#   tools/check_autopkgtest.sh --make-root ROOT
#   tools/check_autopkgtest.sh --root ROOT
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=$(dpkg --print-architecture)
fail() {
  printf 'autopkgtest: %s\n' "$*" >&2
  exit 1
}
mode=test made=
case ${1:-} in
  --make-root | --root)
    (($# == 2)) || fail "usage: tools/check_autopkgtest.sh [--make-root ROOT | --root ROOT]"
    mode=${1#--} made=$2
    ;;
  "") ;;
  *) fail "usage: tools/check_autopkgtest.sh [--make-root ROOT | --root ROOT]" ;;
esac
# shellcheck source=/dev/null
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
[[ -n $suite ]] || fail "this machine's Debian release has no code name"

scratch=$(mktemp -d)
root=${made:-$scratch/root}
cleanup() {
  for mount in dev proc; do
    umount -l "$root/$mount" 2>/dev/null || true
  done
  # A root made for a later run stays for it, unless its making failed.
  if [[ $mode == make-root && ${root_made:-} == yes ]]; then
    rm -rf --one-file-system "$scratch"
  else
    rm -rf --one-file-system "$scratch" "$root"
  fi
}
trap cleanup EXIT
make_root() {
  # Every test's Depends but the package under test, a package a line, its
  # version and architectures left out.
  mapfile -t depends < <(awk '/^[^ \t]/ { field = tolower($1) } field == "depends:"' \
    "$top/debian/tests/control" | sed -e 's/^Depends://' -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' |
    sed 's/[,|]/\n/g' | tr -d ' \t' | grep -v -x -e '' -e quiltavo -e '@' | sort -u)
  ((${#depends[@]})) || fail "debian/tests/control names no dependency"
  include=$(printf '%s,' "${depends[@]}" dpkg-dev)
  # The root leaves out /usr/share/doc but the copyright files, as container
  # images do, so the helpers' test finds the sample image where the first try
  # of such a system does. Its apt finds the .deb files of this machine's cache
  # (hard links where it can, copies where not) and downloads only what they
  # lack; mmdebstrap removes them from the root at the end. dpkg need not wait
  # for each file to reach the disk in a root made for this run alone.
  # shellcheck disable=SC2016 # the hook's $1 is the root, as mmdebstrap gives it
  mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists --include="${include%,}" \
    --dpkgopt=force-unsafe-io \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives" &&
      for deb in /var/cache/apt/archives/*.deb; do
        [ -e "$deb" ] || continue
        ln "$deb" "$1/var/cache/apt/archives/" 2>/dev/null || cp "$deb" "$1/var/cache/apt/archives/"
      done' \
    "$suite" "$root" "deb http://deb.debian.org/debian $suite main" ||
    fail "mmdebstrap could not make the $suite base"
}
if [[ $mode == root ]]; then
  [[ -d $root/usr ]] || fail "$root holds no root: make it with --make-root first"
else
  make_root
fi
if [[ $mode == make-root ]]; then
  root_made=yes
  exit 0
fi
debs=("$top"/build/deb/quiltavo_*_"$arch".deb)
[[ -f ${debs[0]} ]] || fail "no package in build/deb: run tools/build_deb.sh first"
# The source tree as git knows it (or as unpacked), without build/ and dist/.
mkdir "$scratch/src"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    tar -C "$top" --null -T - -cf - | tar -C "$scratch/src" -xf -
else
  tar -C "$top" --exclude=./build --exclude=./dist -cf - . | tar -C "$scratch/src" -xf -
fi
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
