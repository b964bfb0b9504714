#!/usr/bin/env bash
# Renders a manual page with every warning on; any warning fails.
#   tools/check_manual.sh [PAGE]   (the source, man/quiltavo.1, by default)
set -euo pipefail
top=$(git rev-parse --show-toplevel)
page=${1:-$top/man/quiltavo.1}
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  printf 'the manual page %s renders with warnings:\n%s\n' "$page" "$warnings" >&2
  exit 1
fi
echo "manual: $(basename "$page") renders with no warnings"
