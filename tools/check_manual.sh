#!/usr/bin/env bash
# Renders the manual page with every warning on; any warning fails.
set -euo pipefail
top=$(git rev-parse --show-toplevel)
warnings=$(MANWIDTH=80 man --warnings -l "$top/man/quiltavo.1" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  printf 'the manual page renders with warnings:\n%s\n' "$warnings" >&2
  exit 1
fi
echo "manual: quiltavo.1 renders with no warnings"
