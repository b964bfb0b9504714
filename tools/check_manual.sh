#!/usr/bin/env bash
# Renders a manual page with every warning on, and checks that every line,
# of the source and of the page rendered 80 columns wide, fits in 80
# columns, and that no word of the page is broken with a hyphen at a line
# end; any warning, longer line or broken word fails.
#   tools/check_manual.sh [PAGE]   (the source, man/quiltavo.1, by default)
#   apt-get install man-db
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
page=${1:-$top/man/quiltavo.1}
fail() {
  printf 'the manual page %s %s\n' "$page" "$*" >&2
  exit 1
}
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "renders with warnings:"$'\n'"$warnings"
if [[ $page != *.gz ]]; then
  long=$(awk 'length > 80 { print FNR ": " $0 }' "$page")
  [[ -z $long ]] || fail "has source lines longer than 80 columns:"$'\n'"$long"
fi
# Rendered for a UTF-8 terminal (man takes out the overstrikes when its
# output is no terminal), with tabs made spaces, and counted in characters:
# a byte that continues a UTF-8 character takes no column. No UTF-8 locale is
# needed for that, and col would need one.
width=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | expand |
  LC_ALL=C awk '{ n = gsub(/[\200-\277]/, "&"); if (length - n > max) max = length - n }
    END { print max + 0 }')
((width <= 80)) || fail "renders $width columns wide, more than 80"
# No word is broken at a line end, so no command or function name is: a
# broken word ends its line with a hyphen (U+2010, where man renders a
# typed hyphen as U+002D).
broken=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | LC_ALL=C grep -n $'\xe2\x80\x90$' || true)
[[ -z $broken ]] || fail "breaks words at line ends at 80 columns:"$'\n'"$broken"
echo "manual: $(basename "$page") renders with no warnings, within 80 columns"
