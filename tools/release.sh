#!/usr/bin/env bash
# Makes a release of the committed HEAD in dist/ (or DIST), from a clean
# clone of it, with one SOURCE_DATE_EPOCH for everything: the date of the
# top entry of debian/changelog. So every program of the release shows the
# same banner, and two runs give the same files byte for byte. dist/ gets:
#   quiltavo_VERSION_{amd64,arm64,armhf}.deb   the Debian packages
#   quiltavo-VERSION-win64.zip, -win32.zip      the Windows zips
#   quiltavo-VERSION-linux-{x86_64,aarch64,armhf}.tar.gz
#                                               the archives for any Linux
#   quiltavo-VERSION-web.html                   the page that runs the tool in
#                                               a browser
#   quiltavo-VERSION.tar.gz                     the source (git archive)
#   SHA256SUMS                                  over all of them
#   tools/release.sh [DIST]
# It needs what tools/build_deb.sh needs, natively and for arm64 and armhf
# (their C and C++ libraries too), the MinGW-w64 compilers, and Emscripten
# for the page (see CONTRIBUTING.md); it runs on x86-64, whose static tool is
# built natively. The page takes no npm package.
# It refuses a release whose CHANGELOG.md does not begin with its own
# section, "## VERSION (DATE)": the release's files carry that changelog.
set -euo pipefail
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

# A release is made of a commit whose suite has passed; its packages are
# built without running it again (CI builds the native package with its
# tests from the release's source archive, tools/check_source_archive.sh).
for arch in "$(dpkg --print-architecture)" arm64 armhf; do
  DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} nocheck" "$src/tools/build_deb.sh" "$arch" \
    >"$scratch/deb-$arch.log" 2>&1 ||
    fail "the $arch package did not build; see its log:"$'\n'"$(tail -20 "$scratch/deb-$arch.log")"
  cp "$src"/build/deb*/"quiltavo_${version}_$arch.deb" "$dist/"
done
for arch in x86_64 i686; do
  cmake -S "$src" -B "$scratch/$arch" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILTAVO_WERROR=ON >/dev/null
  cmake --build "$scratch/$arch" >/dev/null
  (cd "$scratch/$arch" && cpack -G ZIP >/dev/null)
  cp "$scratch/$arch/quiltavo-$version"-win*.zip "$dist/"
done
# The static tools, each packed with its documents (tools/make_linux_archive.sh).
for arch in x86_64 aarch64 armhf; do
  toolchain=()
  [[ $arch == x86_64 ]] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/linux-$arch.cmake")
  cmake -S "$src" -B "$scratch/linux-$arch" "${toolchain[@]}" -DQUILTAVO_STATIC=ON \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILTAVO_WERROR=ON >/dev/null
  cmake --build "$scratch/linux-$arch" >/dev/null
  "$src/tools/make_linux_archive.sh" "$scratch/linux-$arch" "$arch" "$dist" >/dev/null
done
# The page.
cmake -S "$src" -B "$scratch/web" -DQUILTAVO_WEB=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DQUILTAVO_WERROR=ON >/dev/null
cmake --build "$scratch/web" --target quiltavo_web_page >/dev/null
cp "$scratch/web/quiltavo.html" "$dist/quiltavo-$version-web.html"
git -C "$src" archive --format=tar --prefix="quiltavo-$version/" HEAD |
  gzip -9 -n >"$dist/quiltavo-$version.tar.gz"
(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "release: quiltavo $version of $(git -C "$src" rev-parse --short HEAD)," \
  "stamped $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T') UTC, in $dist:"
(cd "$dist" && ls -l -- *)
