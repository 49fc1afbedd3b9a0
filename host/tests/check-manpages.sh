#!/bin/sh
# The manual pages render (man -l) with their sections, and the page of
# vantrell-host names every settings key its --help names:
#   check-manpages.sh HOST_PROGRAM HOST_PAGE PLCSIM_PAGE
set -eu
host=$1
hostPage=$2
plcsimPage=$3
status=0
for page in "$hostPage" "$plcsimPage"; do
    text=$(MANWIDTH=100 man -l "$page" 2>&1) || { echo "$page: man -l failed: $text"; exit 1; }
    for section in NAME DESCRIPTION EXAMPLES "EXIT STATUS" "SEE ALSO"; do
        if ! printf '%s\n' "$text" | grep -q "^$section\$"; then
            echo "$page: no section $section"
            status=1
        fi
    done
done
text=$(MANWIDTH=100 man -l "$hostPage")
printf '%s\n' "$text" | grep -q '^SETTINGS FILE$' || { echo "$hostPage: no SETTINGS FILE"; status=1; }
# Every key of the reference: a line "  key[ [links]]: values".
keys=$("$host" --help | sed -n '/^Top-level keys:$/,/^Examples:$/p' |
    sed -n 's/^  \([A-Za-z0-9]*\)[ :].*/\1/p')
[ -n "$keys" ] || { echo "no keys in --help"; exit 1; }
for key in $keys; do
    if ! printf '%s\n' "$text" | grep -Eq "^ +$key( \\[[a-z,]*\\])?:"; then
        echo "$hostPage: key $key missing"
        status=1
    fi
done
exit $status
