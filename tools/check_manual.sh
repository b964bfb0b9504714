#!/usr/bin/env bash
# Renders each manual page with every warning on, and checks that every
# line, of the source and of the page rendered 80 columns wide, fits in 80
# columns, a Japanese character taking two, and that no word of the page is
# broken with a hyphen at a line end; any warning, longer line or broken word
# fails. A page in a folder named ja (man/ja/*.1) is rendered as a
# Japanese reader renders it, with man -L ja_JP.UTF-8.
#   tools/check_manual.sh [PAGE...]   (every page of man/ and man/ja/ by
#                                      default: the tool's and the Linux
#                                      helpers')
#   apt-get install man-db groff-base locales
#   localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
(($#)) || set -- "$top"/man/*.1 "$top"/man/ja/*.1

# The widest line of the input, in columns: a byte that continues a UTF-8
# character takes none, and a character of U+3000 to U+9FFF (kana, kanji,
# the Japanese punctuation) or a fullwidth form takes two. No UTF-8 locale
# is needed for that.
# shellcheck disable=SC2016 # the $ are awk's
columns='
  function width(s,   n) {
    n = length(s) - gsub(/[\200-\277]/, "&", s)
    return n + gsub(/[\343-\351]|\357\274|\357\275[\200-\240]/, "&", s)
  }'

for page in "$@"; do
  fail() {
    printf 'the manual page %s %s\n' "$page" "$*" >&2
    exit 1
  }
  # A Japanese page is rendered as a Japanese reader's man renders it: in
  # that locale, whatever this shell's is (in the C locale troff would have
  # no glyph for a Japanese character).
  locale=(LC_ALL="${LC_ALL:-}")
  language=()
  if [[ $page == */ja/* ]]; then
    locale -a | grep -qx 'ja_JP.utf8' ||
      fail "is Japanese, and this system has no ja_JP.UTF-8 locale to render it in"
    locale=(LC_ALL=ja_JP.UTF-8)
    language=(-L ja_JP.UTF-8)
  fi
  render() {
    env "${locale[@]}" MANWIDTH=80 man "${language[@]}" "$@" -l "$page"
  }
  warnings=$(render --warnings 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "renders with warnings:"$'\n'"$warnings"
  if [[ $page != *.gz ]]; then
    long=$(LC_ALL=C awk "$columns"' width($0) > 80 { print FNR ": " $0 }' "$page")
    [[ -z $long ]] || fail "has source lines longer than 80 columns:"$'\n'"$long"
  fi
  # Rendered for a UTF-8 terminal (man takes out the overstrikes when its
  # output is no terminal), with tabs made spaces.
  width=$(render -E UTF-8 2>/dev/null | expand |
    LC_ALL=C awk "$columns"' { if (width($0) > max) max = width($0) } END { print max + 0 }')
  ((width <= 80)) || fail "renders $width columns wide, more than 80"
  # No word is broken at a line end, so no command or function name is: a
  # broken word ends its line with a hyphen (U+2010, where man renders a
  # typed hyphen as U+002D).
  broken=$(render -E UTF-8 2>/dev/null |
    LC_ALL=C grep -n $'\xe2\x80\x90$' || true)
  [[ -z $broken ]] || fail "breaks words at line ends at 80 columns:"$'\n'"$broken"
  echo "manual: ${page#"$top"/} renders with no warnings, within 80 columns"
done
