#!/bin/bash
# The library's rooms are layers: a file includes headers of its own room and
# of the rooms below it, never of a room above. From the bottom: frames/ (area
# facts, checksums, pure encoders; below it only the public header), image/,
# varlist/, driver/. Prints every include that points up and fails if any.
#   scripts/check-layers.sh [ROOT]   (default: this checkout)
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
rooms=(frames image varlist driver)
found=0
for i in "${!rooms[@]}"; do
    above=("${rooms[@]:i+1}")
    [ ${#above[@]} -gt 0 ] && [ -d "$root/${rooms[i]}" ] || continue
    pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($(IFS='|'; echo "${above[*]}"))/"
    while IFS= read -r hit; do
        echo "check-layers: ${hit#"$root"/}: ${rooms[i]}/ includes a room above it" >&2
        found=1
    done < <(grep -rnE "$pattern" "$root/${rooms[i]}" || true)
done
exit $found
