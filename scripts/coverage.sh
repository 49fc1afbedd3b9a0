#!/bin/bash
# Line and branch coverage of the driver library (driver/ varlist/ frames/
# image/) with clang's source-based coverage (llvm-profdata, llvm-cov):
#   tests  the whole ctest suite, in a tree of its own (build/coverage/tests)
#   fuzz   every input of the committed fuzz corpus, once, through its target
#          (build/coverage/fuzz)
# For each it prints a table per file (Markdown) and the branches never taken
# one way or the other, and writes both to build/coverage/<kind>.md.
# Usage: scripts/coverage.sh [tests|fuzz ...] (default: both).
# Exit status 0 when the reports were made, 1 when a build or a test failed,
# 2 for a bad command line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/coverage
jobs=6
sources=(driver varlist frames image)
flags="-fprofile-instr-generate -fcoverage-mapping"

usage() {
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
}

kinds=()
for arg in "$@"; do
    case $arg in
    -h | --help)
        usage
        exit 0
        ;;
    tests | fuzz) kinds+=("$arg") ;;
    *)
        echo "coverage: unknown argument \"$arg\" (expected tests or fuzz)" >&2
        exit 2
        ;;
    esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(tests fuzz)

# configure <dir> <cmake options...>: a clang tree whose every program and
# library writes a profile when it ends.
configure() {
    local dir=$1
    shift
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
        -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate "$@" >/dev/null
}

# The programs and libraries of a tree that carry coverage mappings.
instrumented() {
    local file
    find "$1" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print |
        sort | while read -r file; do
        if readelf -S "$file" 2>/dev/null | grep -q __llvm_covmap; then
            echo "$file"
        fi
    done
}

# report <kind> <dir>: merges the profiles of <dir>/profiles and writes the
# report of the library's files.
report() {
    local kind=$1 dir=$2
    local profile=$dir/$kind.profdata
    llvm-profdata merge -sparse "$dir"/profiles/*.profraw -o "$profile"
    # The first program is named plainly, the others with -object.
    local objects=() object
    while read -r object; do
        [ ${#objects[@]} -eq 0 ] && objects+=("$object") || objects+=(-object "$object")
    done < <(instrumented "$dir")
    local files=()
    while IFS= read -r -d '' object; do
        files+=("$object")
    done < <(cd "$root" && find "${sources[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
        sort -z | sed -z "s|^|$root/|")
    llvm-cov export -format=text -instr-profile="$profile" "${objects[@]}" "${files[@]}" \
        >"$dir/$kind.json"
    python3 - "$dir/$kind.json" "$root" "$kind" "${files[@]}" >"$out/$kind.md" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))["data"][0]
root, kind = sys.argv[2] + "/", sys.argv[3]
print(f"Coverage of the library by the {'test suite' if kind == 'tests' else 'fuzz corpus'}\n")
print("| File | Lines | Lines covered | Branches | Branches covered |")
print("|---|---:|---:|---:|---:|")
total = {"lc": 0, "ln": 0, "bc": 0, "bn": 0}
def pct(c, n):
    return f"{100.0 * c / n:.1f} %" if n else "-"
files = sorted(data["files"], key=lambda f: f["filename"])
for f in files:
    s = f["summary"]
    lc, ln = s["lines"]["covered"], s["lines"]["count"]
    bc, bn = s["branches"]["covered"], s["branches"]["count"]
    total["lc"] += lc; total["ln"] += ln; total["bc"] += bc; total["bn"] += bn
    name = f["filename"].replace(root, "")
    print(f"| {name} | {ln} | {pct(lc, ln)} | {bn} | {pct(bc, bn)} |")
print(f"| **all** | {total['ln']} | {pct(total['lc'], total['ln'])} | {total['bn']} | "
      f"{pct(total['bc'], total['bn'])} |")
reported = {f["filename"] for f in files}
# (Headers that only declare have no coverage of their own.)
absent = [p.replace(root, "") for p in sys.argv[4:] if p not in reported and p.endswith(".cpp")]
if absent:
    print(f"\nIn no program {'the tests run' if kind == 'tests' else 'of the fuzz targets'} "
          f"(not linked in): {', '.join(absent)}")
print("\nBranches not taken both ways (file:line:column, the way never taken):\n")
for f in files:
    name = f["filename"].replace(root, "")
    seen = set()
    for b in f["branches"]:
        line, col, true_count, false_count = b[0], b[1], b[4], b[5]
        ways = [w for w, c in (("true", true_count), ("false", false_count)) if c == 0]
        if ways and (line, col) not in seen:
            seen.add((line, col))
            print(f"- {name}:{line}:{col} never {' nor '.join(ways)}")
EOF
    cat "$out/$kind.md"
}

coverage_tests() {
    local dir=$out/tests
    configure "$dir"
    cmake --build "$dir" -j "$jobs"
    rm -rf "$dir/profiles"
    mkdir -p "$dir/profiles"
    # Every process (tests, the host, the simulator, peers) writes its own.
    # A failed test still leaves its profile: the report is made, and the
    # script fails at the end. The test of the symbol check's decoy library
    # is left out: the profile runtime exports symbols of its own from it.
    LLVM_PROFILE_FILE="$dir/profiles/%p-%m.profraw" \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
        -E '^ExportedSymbols\.CheckNamesMissingAndStrayExports$' || failed=1
    report tests "$dir"
}

coverage_fuzz() {
    local dir=$out/fuzz
    configure "$dir" -DVANTRELL_FUZZ=ON -DBUILD_TESTING=OFF
    cmake --build "$dir" --target vantrell_fuzz -j "$jobs"
    rm -rf "$dir/profiles"
    mkdir -p "$dir/profiles"
    local target
    for target in replies hostlists calls address; do
        # -runs=0: each input of the corpus once, nothing generated.
        LLVM_PROFILE_FILE="$dir/profiles/$target-%p.profraw" \
            "$dir/fuzz/fuzz_$target" -runs=0 "$root/fuzz/corpus/$target" \
            >"$dir/$target.log" 2>&1
    done
    report fuzz "$dir"
}

# The whole run is one function, read in full before it starts, so that an
# edit of this file during a run cannot change the run.
main() {
    failed=0
    mkdir -p "$out"
    local kind
    for kind in "${kinds[@]}"; do
        "coverage_$kind"
    done
    if [ "$failed" -ne 0 ]; then
        echo "coverage: a test failed (see above); its coverage is in the report" >&2
        exit 1
    fi
}

main
exit
