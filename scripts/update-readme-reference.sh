#!/bin/sh
# Writes the settings reference of vantrell-host --help into README.md
# between its two marker lines, so that the README says what the program
# says (a test compares them):
#   scripts/update-readme-reference.sh [PATH/TO/vantrell-host]
set -eu
cd "$(dirname "$0")/.."
program=${1:-build/native/host/vantrell-host}
reference=$(mktemp)
trap 'rm -f "$reference"' EXIT
# From "Top-level keys:" to the line before the blank one that ends it.
"$program" --help | sed -n '/^Top-level keys:$/,/^Examples:$/p' | sed '$d' | sed '$d' >"$reference"
awk -v file="$reference" '
    /^<!-- settings reference: begin -->$/ { print; print "```text"; while ((getline line < file) > 0) print line; print "```"; skip = 1; next }
    /^<!-- settings reference: end -->$/ { skip = 0 }
    !skip { print }
' README.md >README.md.new
mv README.md.new README.md
