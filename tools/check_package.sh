#!/usr/bin/env bash
# Checks the Debian package that tools/build_deb.sh made, from the package
# itself: its contents, what lintian says of it, the hardening of its tool,
# and the tool and manual page it carries, unpacked into a scratch root.
# Then, only where no quiltavo is installed already, it installs the
# package, checks the installed tool and `man quiltavo`, and removes what it
# installed, leaving the system as it was.
#   apt-get install lintian devscripts man-db
set -euo pipefail
top=$(git rev-parse --show-toplevel)
fail() {
  printf 'package: %s\n' "$*" >&2
  exit 1
}
debs=("$top"/build/deb/quiltavo_*_"$(dpkg --print-architecture)".deb)
[[ -f ${debs[0]} ]] || fail "no package in build/deb: run tools/build_deb.sh first"
deb=${debs[0]}
name=$(basename "$deb")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$(printf '%s\n' ./usr/bin/quiltavo ./usr/share/doc/quiltavo/CHANGELOG.md \
  ./usr/share/doc/quiltavo/README.md.gz ./usr/share/doc/quiltavo/changelog.gz \
  ./usr/share/doc/quiltavo/copyright ./usr/share/man/man1/quiltavo.1.gz | sort)
[[ $contents == "$expected" ]] || fail "$name holds other files than expected:"$'\n'"$contents"

# lintian says nothing at its default level, and no error, warning or
# hardening tag at its most talkative. It frowns on root, which CI is.
lint() { lintian "$@" "$deb" 2> >(grep -v '^running with root privileges' >&2); }
said=$(lint)
[[ -z $said ]] || fail "lintian finds fault with $name:"$'\n'"$said"
said=$(lint -I --pedantic)
if grep -E '^[EW]: |hardening' <<<"$said"; then
  fail "lintian -I --pedantic finds fault with $name"
fi

dpkg-deb -x "$deb" "$scratch/root"
tool=$scratch/root/usr/bin/quiltavo
# Control-flow protection needs a C library built for it, which Debian's
# is not, and branch protection is an ARM feature that Debian 13's
# hardening-check also asks of other processors' binaries (Debian 12's knows
# no such check); either would fail every binary here.
skip=(--nocfprotection)
if [[ $(dpkg --print-architecture) != arm64 ]] &&
  grep -q nobranchprotection "$(command -v hardening-check)"; then
  skip+=(--nobranchprotection)
fi
hardening-check "${skip[@]}" --quiet "$tool" || fail "$tool is not hardened"
usage=$("$tool" -h 2>&1 >/dev/null)
[[ $usage == "QUILTAVO by KuVo. "*$'\n'"Usage: QUILTMAVO file" ]] ||
  fail "the packaged tool does not show its usage text: $usage"
"$top/tools/check_manual.sh" "$scratch/root/usr/share/man/man1/quiltavo.1.gz" >/dev/null ||
  fail "the packaged manual page renders with warnings"
echo "package: $name holds the tool, its manual page and its documentation; lintian and hardening-check pass it"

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
dpkg -i "$deb" >/dev/null
trap 'dpkg --purge quiltavo >/dev/null; rm -rf "$scratch"' EXIT
[[ $(/usr/bin/quiltavo -h 2>&1 >/dev/null) == "$usage" ]] || fail "the installed tool differs"
[[ $(man -w quiltavo) == /usr/share/man/man1/quiltavo.1.gz ]] ||
  fail "man does not find the installed manual page"
dpkg --purge quiltavo >/dev/null
trap 'rm -rf "$scratch"' EXIT
after=$(dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort)
[[ $before == "$after" ]] || fail "the installed packages differ after removal"
for path in /usr/bin/quiltavo /usr/share/doc/quiltavo /usr/share/man/man1/quiltavo.1.gz; do
  [[ ! -e $path ]] || fail "$path is left behind after removal"
done
echo "package: $name installs, works, and is removed again without a trace"
