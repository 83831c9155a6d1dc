#!/bin/sh
# Runs every tcltest test on its own (tclsh FILE -match ID), JOBS at a time,
# and lists each that does not pass alone: a test that leans on what an
# earlier one left behind passes in the full file and fails here.
#
#   tools/run-alone.sh ?-j JOBS? ?BUILD? ?FILE.test ...?
#
# BUILD is the build folder (default build); with no files, all of tests/.
# Exits non-zero when any test failed alone. Takes some minutes.
set -eu
jobs=8
if [ "${1:-}" = -j ]; then jobs=$2; shift 2; fi
build=$(cd "${1:-build}" && pwd); [ $# -gt 0 ] && shift
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src/tests"
files=${*:-$(ls *.test)}
export TCLLIBPATH="$build" TENSOR_BUILD_DIR="$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The ids each file runs, as tcltest announces them at their start.
for f in $files; do
    tclsh "$f" -verbose t 2>/dev/null | sed -n "s/^---- \(.*\) start\$/$f \1/p"
done > "$work/ids"
echo "$(wc -l < "$work/ids") tests in $(echo $files | wc -w) files, $jobs at a time"

# One test: its id as a -match pattern (a list) with glob characters
# escaped. It passes alone when tcltest ran it and it passed, or skipped it
# for a constraint as the whole file would, and nothing else failed or
# broke off; an id two tests share runs twice and fails here.
cat > "$work/one.sh" <<'ONE'
f=${1%% *}; id=${1#* }
pat=$(printf '%s' "$id" | sed 's/[][*?\\]/\\&/g')
# Each run its own temporary folder: runs of one file share its file names.
tmp=$(mktemp -d)
out=$(tclsh "$f" -match "{$pat}" -tmpdir "$tmp" 2>&1) && status=0 || status=$?
rm -rf "$tmp"
ran=$(printf '%s\n' "$out" | grep -c "^$f:	Total	[0-9]*	Passed	1	Skipped	[0-9]*	Failed	0\$")
skipped=$(printf '%s\n' "$out" | grep -c "^$f:	Total	[0-9]*	Passed	0	.*Failed	0\$")
constraint=$(printf '%s\n' "$out" | grep -c "skipped for each constraint")
if [ $status -ne 0 ] || { [ "$ran" -ne 1 ] && { [ "$skipped" -ne 1 ] || [ "$constraint" -eq 0 ]; }; }; then
    printf '%s %s\n' "$f" "$id"
    printf '%s\n' "$out" | grep -v '^$' | head -20 | sed 's/^/    /'
fi
ONE
xargs -d '\n' -n 1 -P "$jobs" sh "$work/one.sh" < "$work/ids" > "$work/failed"
if [ -s "$work/failed" ]; then
    echo "tests that fail when run alone:"
    cat "$work/failed"
    exit 1
fi
echo "every test passes alone"
