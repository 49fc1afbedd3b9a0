#!/bin/sh
# Writes the manual page of a program from its own --help text, so that the
# page says what the program says:
#   manpage.sh PROGRAM NAME SUMMARY OUTPUT.1.gz
# The paragraphs of the help that begin with a line "Settings file ...:",
# "Examples:" or "Exit status:" become the sections SETTINGS FILE, EXAMPLES
# and EXIT STATUS; the rest is the DESCRIPTION.
set -eu
program=$1
name=$2
summary=$3
output=$4
version=$("$program" --version | sed -n '1s/.* //p')
upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
{
    printf '.TH %s 1 "" "%s %s" "User Commands"\n' "$upper" "$name" "$version"
    printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
    printf '.SH DESCRIPTION\n.nf\n'
    # Backslashes doubled; a line starting with . or ' is kept as text.
    "$program" --help | sed -e 's/\\/\\\\/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" | awk '
        /^Settings file.*:$/ { print ".fi\n.SH SETTINGS FILE\n.nf"; print; next }
        /^Examples:$/ { print ".fi\n.SH EXAMPLES\n.nf"; next }
        /^Exit status:$/ { print ".fi\n.SH EXIT STATUS\n.nf"; next }
        { print }'
    printf '.fi\n.SH SEE ALSO\nvantrell-host(1), vantrell-plcsim(1),\n/usr/share/doc/libvantrell-dev/INTEGRATION.md\n'
} | gzip -9 -n >"$output"
