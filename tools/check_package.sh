#!/usr/bin/env bash
# Checks the Debian package made by `cmake --workflow --preset package`: its
# contents, and that installing it gives a working tool and its manual page.
# Installs and removes the package, so it wants root.
set -euo pipefail
top=$(git rev-parse --show-toplevel)
deb=$(ls "$top"/build/package/quiltavo_*.deb)

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$(printf '%s\n' ./usr/bin/quiltavo ./usr/share/doc/quiltavo/LICENSE \
  ./usr/share/doc/quiltavo/README.md ./usr/share/man/man1/quiltavo.1 | sort)
if [[ $contents != "$expected" ]]; then
  printf 'package contents differ from what is expected:\n%s\n' "$contents" >&2
  exit 1
fi

dpkg -i "$deb" >/dev/null
trap 'dpkg -r quiltavo >/dev/null' EXIT
usage=$(/usr/bin/quiltavo -h 2>&1 >/dev/null)
[[ $usage == "QUILTAVO by KuVo. "*$'\n'"Usage: QUILTMAVO file" ]] || {
  echo "the installed tool does not show its usage text" >&2
  exit 1
}
[[ $(man -w quiltavo) == /usr/share/man/man1/quiltavo.1* ]] || {
  echo "man does not find the installed manual page" >&2
  exit 1
}
echo "package: $(basename "$deb") holds the tool, its manual page and its documentation, and installs"
