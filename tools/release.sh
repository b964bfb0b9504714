#!/usr/bin/env bash
# Makes a release of the committed HEAD in dist/ (or DIST), from a clean
# clone of it, with one SOURCE_DATE_EPOCH for everything: the date of the
# top entry of debian/changelog. So every program of the release shows the
# same banner, and two runs give the same files byte for byte. What it makes
# of each target is the release column of tests/targets.txt:
#   deb:ARCH  quiltavo_VERSION_ARCH.deb, the Debian package (native: this
#             machine's architecture)
#   archive   quiltavo-VERSION-linux-PROCESSOR.tar.gz, the archive for any
#             Linux of the row's static build
#   zip       quiltavo-VERSION-winNN.zip, the Windows zip
#   page      quiltavo-VERSION-web.html, the page that runs the tool in a
#             browser
# and beside them quiltavo-VERSION.tar.gz, the source (git archive), and
# SHA256SUMS over all of them. The artefacts are built at once, each in a
# folder of its own.
#   tools/release.sh [--without-packages] [DIST]
# --without-packages leaves the Debian packages out (and out of SHA256SUMS):
# tools/check_reproducible.sh compares packages built elsewhere instead.
# It needs what tools/build_deb.sh needs, natively and for each package's
# architecture (their C and C++ libraries too), each row's packages
# (tests/targets.txt), and Emscripten for the page (see CONTRIBUTING.md); it
# runs on x86-64, whose static tool is built natively. The page takes no npm
# package.
# It refuses a release whose CHANGELOG.md does not begin with its own
# section, "## VERSION (DATE)": the release's files carry that changelog.
# With QUILTAVO_RELEASE_TRIAL=1 (CI's trial of the release between
# releases), an "Unreleased" section may stand above that one.
set -euo pipefail
packages=yes
if [[ ${1:-} == --without-packages ]]; then
  packages=no
  shift
fi
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
dist=$(realpath -m "${1:-$top/dist}")
changelog=$top/debian/changelog
version=$(dpkg-parsechangelog -l "$changelog" -SVersion)
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -STimestamp)
export SOURCE_DATE_EPOCH
fail() {
  printf 'release: %s\n' "$*" >&2
  exit 1
}
grep -q "^project(quiltavo VERSION $version " "$top/CMakeLists.txt" ||
  fail "debian/changelog is at $version, CMakeLists.txt is not"
# The first section of CHANGELOG.md is the one its readers take for the
# release they hold: it must be this one, not "Unreleased" or an older one.
top_section=$(grep -m1 '^## ' "$top/CHANGELOG.md" || true)
if [[ ${QUILTAVO_RELEASE_TRIAL:-} == 1 && $top_section == '## Unreleased' ]]; then
  top_section=$(grep '^## ' "$top/CHANGELOG.md" | sed -n 2p)
fi
[[ $top_section == "## $version ("* ]] ||
  fail "CHANGELOG.md's top section is \"${top_section#'## '}\", not $version: give the release" \
    "its section (\"## $version (DATE)\") before making it"
for page in "$top"/man/*.1 "$top"/man/ja/*.1; do
  grep -q "\"quiltavo $version\"" "$page" ||
    fail "debian/changelog is at $version, ${page#"$top"/} is not"
done
# dpkg-deb dates a file at the release's moment only when the file is newer;
# a moment still to come would leave each file's own time in the package.
((SOURCE_DATE_EPOCH <= $(date +%s))) ||
  fail "the top entry of debian/changelog is dated in the future"
[[ -z $(git -C "$top" status --porcelain --untracked-files=no) ]] ||
  echo "release: the work tree has uncommitted changes; the release is made of HEAD alone" >&2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
src=$scratch/quiltavo
git clone -q "$top" "$src"
rm -rf "$dist"
mkdir -p "$dist"

# Every artefact is built at once, each in a folder of its own, its output
# in a log that is shown if it fails. A release is made of a commit whose
# suite has passed; its packages are built without running it again (CI
# builds the native package with its tests from the release's source
# archive, tools/check_source_archive.sh).
builds=()
build() { # NAME COMMAND...: in the background, logged to $scratch/NAME.log
  local name=$1
  shift
  ("$@") >"$scratch/$name.log" 2>&1 &
  builds+=("$!:$name")
}
# The programs alone, with warnings errors, as every artefact has them.
programs() { # FOLDER CMAKE-ARGUMENT...
  local folder=$1
  shift
  cmake -S "$src" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DQUILTAVO_WERROR=ON "$@"
  cmake --build "$folder"
}
toolchain() { # BUILT-BY: the toolchain file's argument, none for this machine
  [[ $1 == host ]] || echo "-DCMAKE_TOOLCHAIN_FILE=$src/cmake/$1.cmake"
}
package() { # ARCH
  DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} nocheck" "$src/tools/build_deb.sh" "$1"
  cp "$src"/build/deb*/"quiltavo_${version}_$1.deb" "$dist/"
}
archive() { # ROW BUILT-BY: the static tools, each packed with its documents
  local processor=${2#linux-}
  [[ $2 != host ]] || processor=$(uname -m)
  # shellcheck disable=SC2046 # no toolchain is no argument
  programs "$scratch/$1" $(toolchain "$2") -DQUILTAVO_STATIC=ON
  "$src/tools/make_linux_archive.sh" "$scratch/$1" "$processor" "$dist"
}
windows_zip() { # ROW BUILT-BY
  programs "$scratch/$1" "$(toolchain "$2")"
  (cd "$scratch/$1" && cpack -G ZIP)
  cp "$scratch/$1/quiltavo-$version"-win*.zip "$dist/"
}
page() { # ROW
  cmake -S "$src" -B "$scratch/$1" -DQUILTAVO_WEB=ON -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DQUILTAVO_WERROR=ON
  cmake --build "$scratch/$1" --target quiltavo_web_page
  cp "$scratch/$1/quiltavo.html" "$dist/quiltavo-$version-web.html"
}
while read -r row built_by _ _ _ _ release _; do
  case $release in
    deb:*)
      arch=${release#deb:}
      [[ $arch != native ]] || arch=$(dpkg --print-architecture)
      [[ $packages == no ]] || build "$row" package "$arch"
      ;;
    archive) build "$row" archive "$row" "$built_by" ;;
    zip) build "$row" windows_zip "$row" "$built_by" ;;
    page) build "$row" page "$row" ;;
    -) ;;
    *) fail "tests/targets.txt: the row $row has a release of no known kind: $release" ;;
  esac
done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$src/tests/targets.txt")
failed=0
for job in "${builds[@]}"; do
  if ! wait "${job%%:*}"; then
    echo "release: ${job#*:} did not build; the end of its log:" >&2
    tail -20 "$scratch/${job#*:}.log" >&2
    failed=1
  fi
done
((failed == 0)) || exit 1
git -C "$src" archive --format=tar --prefix="quiltavo-$version/" HEAD |
  gzip -9 -n >"$dist/quiltavo-$version.tar.gz"
(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "release: quiltavo $version of $(git -C "$src" rev-parse --short HEAD)," \
  "stamped $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T') UTC, in $dist:"
(cd "$dist" && ls -l -- *)
