#!/usr/bin/env bash
# Renders the figures of the documents; a file that does not render fails.
#   apt-get install librsvg2-bin
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for figure in docs/*.svg; do
  rsvg-convert "$figure" -o "$scratch/figure.png" || { echo "docs: $figure does not render" >&2; exit 1; }
done
echo "docs: $(cd docs && echo *.svg) render"
