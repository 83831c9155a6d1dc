#!/usr/bin/env bash
# run.sh BUILD_DIR SECONDS [TARGET...] --
#
# Runs each fuzz target (default: all that BUILD_DIR holds) for SECONDS, in
# parallel, on a working copy of its seed corpus, so the committed seeds are
# never rewritten. Findings go to BUILD_DIR/artifacts/; the exit status is
# non-zero when any target found one.
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for exe in "$build"/*_fuzz; do
        [ -x "$exe" ] && targets+=("$(basename "$exe" _fuzz)")
    done
fi
mkdir -p "$build/artifacts"
pids=()
for t in "${targets[@]}"; do
    work="$build/corpus/$t"
    mkdir -p "$work"
    # Leaks are checked per input; Tcl_Alloc beyond 256 MiB already fails
    # in this build, so the RSS limit only catches runaway growth.
    "$build/${t}_fuzz" -max_total_time="$seconds" -timeout=25 \
        -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" \
        "$work" "$here/corpus/$t" >"$build/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "fuzz $t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs, no finding"
    else
        echo "fuzz $t: FINDING, see $build/$t.log and $build/artifacts/"
        grep -E 'ERROR|SUMMARY|check failed' "$build/$t.log" | head -5
        status=1
    fi
done
exit $status
