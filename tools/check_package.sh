#!/usr/bin/env bash
# Checks the Debian package that tools/build_deb.sh made, from the package
# itself: its contents, what lintian says of it, the hardening of its tool
# and of the Linux helpers, and the tool and the manual pages (English and
# Japanese) it carries, unpacked into a scratch root. Then, only where no
# quiltavo is installed already, it installs the package as a minimised
# system does (no /usr/share/doc but the copyright files), checks the
# installed tool and helpers, `man quiltavo` and `man -L ja_JP.UTF-8
# quiltavo` (and the helpers' pages), and removes what it installed, leaving
# the system as it was.
#   tools/check_package.sh [ARCH]
# A package for another architecture (tools/build_deb.sh ARCH) is checked
# from the package alone: its contents, lintian, hardening-check and the
# manual pages, and its tool runs under qemu where qemu-user is installed.
#   apt-get install lintian devscripts man-db locales, the ja_JP.UTF-8 locale
#   (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8); for ARCH also qemu-user
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fail() {
  printf 'package: %s\n' "$*" >&2
  exit 1
}
native=$(dpkg --print-architecture)
arch=${1:-$native}
dir=$top/build/deb
[[ $arch == "$native" ]] || dir=$top/build/deb-$arch
debs=("$dir"/quiltavo_*_"$arch".deb)
[[ -f ${debs[0]} ]] || fail "no package in ${dir#"$top"/}: run tools/build_deb.sh $arch first"
deb=${debs[0]}
name=$(basename "$deb")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$(printf '%s\n' ./usr/bin/quiltavo ./usr/bin/quiltavo-each ./usr/bin/quiltavo-checked \
  ./usr/share/doc/quiltavo/CHANGELOG.md.gz \
  ./usr/share/doc/quiltavo/README.md.gz ./usr/share/doc/quiltavo/README.ja.md.gz \
  ./usr/share/doc/quiltavo/changelog.gz ./usr/share/doc/quiltavo/copyright \
  ./usr/share/doc/quiltavo/docs/record-layout.svg ./usr/share/doc/quiltavo/docs/web-page.png \
  ./usr/share/man/man1/quiltavo.1.gz ./usr/share/man/man1/quiltavo-each.1.gz \
  ./usr/share/man/man1/quiltavo-checked.1.gz ./usr/share/man/ja/man1/quiltavo.1.gz \
  ./usr/share/man/ja/man1/quiltavo-each.1.gz ./usr/share/man/ja/man1/quiltavo-checked.1.gz \
  ./usr/share/quiltavo/sample.img | sort)
[[ $contents == "$expected" ]] || fail "$name holds other files than expected:"$'\n'"$contents"

# lintian, at its most talkative, gives no error or warning (all that its
# default level would show) and no hardening tag. It frowns on root, which
# CI is. One run: lintian takes as long to say little as to say all.
said=$(lintian -I --pedantic "$deb" 2> >(grep -v '^running with root privileges' >&2))
if grep -E '^[EW]: |hardening' <<<"$said"; then
  fail "lintian -I --pedantic finds fault with $name"
fi

dpkg-deb -x "$deb" "$scratch/root"
doc=$scratch/root/usr/share/doc/quiltavo
# The sample image is the one the package's build made, and the figures the
# source's; every link of either README leads to a file beside it
# (compressed, as the package keeps its larger documents).
built=("$dir"/src/obj-*/sample.img)
cmp "$scratch/root/usr/share/quiltavo/sample.img" "${built[0]}" ||
  fail "$name holds another sample image than its build made"
for figure in record-layout.svg web-page.png; do
  cmp "$doc/docs/$figure" "$top/docs/$figure" || fail "$name holds another figure than docs/$figure"
done
for readme in README.md README.ja.md; do
  while IFS= read -r link; do
    [[ -f $doc/$link || -f $doc/$link.gz ]] || fail "the packaged $readme links $link, which $name lacks"
  done < <(zcat "$doc/$readme.gz" | grep -o '](\([^)#:]*\))' | sed 's/^](\(.*\))$/\1/')
done
tool=$scratch/root/usr/bin/quiltavo
# Control-flow protection needs a C library built for it, which Debian's
# is not, and branch protection is an ARM feature that Debian 13's
# hardening-check also asks of other processors' binaries (Debian 12's knows
# no such check); either would fail every binary here.
skip=(--nocfprotection)
if [[ $arch != arm64 ]] &&
  grep -q nobranchprotection "$(command -v hardening-check)"; then
  skip+=(--nobranchprotection)
fi
for program in "$tool" "$tool-each" "$tool-checked"; do
  hardening-check "${skip[@]}" --quiet "$program" 2>/dev/null || fail "$program is not hardened"
done
"$top/tools/check_manual.sh" "$scratch"/root/usr/share/man/man1/*.1.gz \
  "$scratch"/root/usr/share/man/ja/man1/*.1.gz >/dev/null ||
  fail "the packaged manual pages do not render cleanly"
# Another processor's tool runs under qemu, with that processor's C library
# from its cross compiler's folder.
run=("$tool")
if [[ $arch != "$native" ]]; then
  cpu=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
  triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  if ! command -v "qemu-$cpu" >/dev/null || [[ ! -d /usr/$triplet/lib ]]; then
    echo "package: $name holds the tool, its manual pages and its documentation;" \
      "lintian and hardening-check pass it; its tool was not run: no qemu-$cpu or /usr/$triplet"
    exit 0
  fi
  run=("qemu-$cpu" -L "/usr/$triplet" "$tool")
fi
usage=$("${run[@]}" -h 2>&1 >/dev/null)
[[ $usage == "QUILTAVO by KuVo. "*$'\n'"Usage: QUILTMAVO file" ]] ||
  fail "the packaged tool does not show its usage text: $usage"
echo "package: $name holds the tool, its manual pages and its documentation; lintian and hardening-check pass it"
if [[ $arch != "$native" ]]; then
  echo "package: $name is for $arch, so it is not installed here; its tool ran under qemu-$cpu"
  exit 0
fi

# Where some quiltavo is installed already, it is not touched.
installed_copy() {
  local where
  if [[ $(dpkg-query -W -f='${db:Status-Abbrev}' quiltavo 2>/dev/null) == [^u]* ]]; then
    echo "the package quiltavo $(dpkg-query -W -f='${Version}' quiltavo)"
  elif where=$(command -v quiltavo) || where=$(man -w quiltavo 2>/dev/null); then
    echo "$where"
  else
    return 1
  fi
}
if ((EUID != 0)); then
  echo "package: install check skipped: installing a package wants root"
  exit 0
fi
if copy=$(installed_copy); then
  echo "package: install check skipped: quiltavo is installed already ($copy) and is left as it is"
  exit 0
fi
before=$(dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort)
# Installed as on a minimised system (a container image), which leaves out
# /usr/share/doc but the copyright files: the first try needs nothing there.
dpkg --path-exclude='/usr/share/doc/*' --path-include='/usr/share/doc/*/copyright' \
  -i "$deb" >/dev/null
trap 'dpkg --purge quiltavo >/dev/null; rm -rf "$scratch"' EXIT
[[ ! -e /usr/share/doc/quiltavo/README.md.gz ]] ||
  fail "dpkg --path-exclude did not leave out /usr/share/doc/quiltavo"
[[ $(/usr/bin/quiltavo -h 2>&1 >/dev/null) == "$usage" ]] || fail "the installed tool differs"
[[ $(man -w quiltavo) == /usr/share/man/man1/quiltavo.1.gz ]] ||
  fail "man does not find the installed manual page"
[[ $(man -L ja_JP.UTF-8 -w quiltavo) == /usr/share/man/ja/man1/quiltavo.1.gz ]] ||
  fail "man -L ja_JP.UTF-8 does not find the installed Japanese manual page"
for helper in quiltavo-each quiltavo-checked; do
  [[ $(man -w $helper) == /usr/share/man/man1/$helper.1.gz &&
    $(man -L ja_JP.UTF-8 -w $helper) == /usr/share/man/ja/man1/$helper.1.gz ]] ||
    fail "man does not find the installed manual pages of $helper"
done
# The README's first try as it stands, with its line for the package's
# sample image, run by the installed tool with no /usr/share/doc/quiltavo
# but its copyright.
recipe() {
  sed -n "/^<!-- tested: $1 -->\$/,/^\`\`\`\$/p" "$top/README.md" | sed '1,2d;$d'
}
(cd "$scratch" && PATH=/usr/bin:/bin sh -eu -c "$(recipe 'sample of the package')
$(recipe 'first try')" >/dev/null)
[[ $(cd "$scratch/first-try" && echo *) == "EX00.KMV EX01.KMV EX02.KMV EX03.KMV" ]] ||
  fail "the README's first try on the installed sample image does not give its four record files"
# The installed helpers find the installed tool beside them.
cp /usr/share/quiltavo/sample.img "$scratch/first-try/sample.img"
(cd "$scratch/first-try" && LC_ALL=C /usr/bin/quiltavo-each sample.img >/dev/null) ||
  fail "the installed quiltavo-each does not unpack the sample image"
[[ $(cd "$scratch/first-try/sample" && echo *) == "EX00.KMV EX01.KMV EX02.KMV EX03.KMV" ]] ||
  fail "the installed quiltavo-each does not give the sample image's four record files"
(cd "$scratch/first-try/sample" && /usr/bin/quiltavo-checked ../sample.img >/dev/null) ||
  fail "the installed quiltavo-checked does not judge a run on the sample image good"
dpkg --purge quiltavo >/dev/null
trap 'rm -rf "$scratch"' EXIT
after=$(dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort)
[[ $before == "$after" ]] || fail "the installed packages differ after removal"
for path in /usr/bin/quiltavo /usr/bin/quiltavo-each /usr/bin/quiltavo-checked \
  /usr/share/doc/quiltavo /usr/share/quiltavo /usr/share/man/man1/quiltavo*.1.gz \
  /usr/share/man/ja/man1/quiltavo*.1.gz; do
  [[ ! -e $path ]] || fail "$path is left behind after removal"
done
echo "package: $name installs, works (on its sample image too), and is removed again without a trace"
