#!/usr/bin/env bash
# Processor time per execution of the libFuzzer harnesses (build-fuzz, as bench/fuzz/run.sh builds it),
# the figure that still means something on a loaded machine: executions per second depend on what
# else the machine runs, processor time per execution much less.
#
#   bench/fuzz/cpu.sh [--repeat R] [--mutants N] [--build DIR] [NAME...]
#
# Per harness it prints:
#   seeds ms/run    processor time (user + system, from the shell's own accounting of its child) of every
#                   committed seed run R times (default 30), less a run of each seed once, over the
#                   (R - 1) x seeds extra executions: start-up cancels out;
#   mutants ms/run  processor time of a fuzzing run of N executions (default 500; -seed=1, a fresh corpus in a
#                   temporary folder), less that of a run of the seeds alone, over the executions after the
#                   seeds: what a fuzzing run spends per input;
#   exec/s          libFuzzer's own average of that fuzzing run (depends on the load);
#   edges, features the coverage of the seeds alone (libFuzzer's INITED line, the most of three runs).
# Figures under 0.1 ms and coverage differences of a few edges are noise; compare two builds with
# --build, several times.
# The load average is printed first: give it beside the figures.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
repeat=30
mutants=500
build="$root/build-fuzz"
names=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --repeat) repeat=$2; shift 2 ;;
        --mutants) mutants=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        -*) sed -n '5,14p' "$0" >&2; exit 2 ;;
        *) names+=("$1"); shift ;;
    esac
done
[[ $repeat -ge 2 ]] || { echo "--repeat must be at least 2" >&2; exit 2; }
if [[ ${#names[@]} -eq 0 ]]; then
    for p in "$build"/tests/fuzz/fuzz_*; do [[ -x $p ]] && names+=("${p##*/fuzz_}"); done
fi
[[ ${#names[@]} -gt 0 ]] || { echo "no harness in $build/tests/fuzz (build it with bench/fuzz/run.sh first)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The processor time of a command in milliseconds (user + system).
task_ms() {
    local TIMEFORMAT='%3U %3S' times
    { times=$( { time "$@" >"$tmp/out" 2>&1; } 2>&1 ); } || { echo fail; return; }
    awk '{ printf "%.1f", ($1 + $2) * 1000 }' <<<"$times"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors); seeds run $repeat times each, $mutants mutants"
printf '%-20s %6s %13s %15s %9s %7s %8s\n' harness seeds "seeds ms/run" "mutants ms/run" exec/s edges features
for name in "${names[@]}"; do
    program="$build/tests/fuzz/fuzz_$name"
    [[ -x $program ]] || { echo "no harness $name" >&2; exit 1; }
    mapfile -t seeds < <(find "$root/tests/fuzz/seeds/$name" -type f 2>/dev/null | sort)
    if [[ ${#seeds[@]} -eq 0 ]]; then printf '%-20s %6s\n' "$name" 0; continue; fi
    once=$(task_ms "$program" -runs=1 "${seeds[@]}")
    many=$(task_ms "$program" -runs="$repeat" "${seeds[@]}")
    per_seed=$(awk -v a="$once" -v b="$many" -v n="${#seeds[@]}" -v r="$repeat" \
        'BEGIN { if (a == "fail" || b == "fail") print "fail"; else { v = (b - a) / ((r - 1) * n); if (v < 0.1) print "<0.1"; else printf "%.3f", v } }')
    # The seeds alone (-runs=0 stops once they ran), three times: the start-up of the fuzzing run (the
    # least of the three), and the coverage (the most: the engine's threads make it vary by a few edges).
    start="" edges=0 features=0 done_at=0
    for _ in 1 2 3; do
        rm -rf "$tmp/corpus" && mkdir "$tmp/corpus"
        t=$(task_ms "$program" -seed=1 -runs=0 -rss_limit_mb=2048 "$tmp/corpus" "$root/tests/fuzz/seeds/$name")
        [[ -z $start || $t == fail ]] || start=$(awk -v a="$start" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
        [[ -n $start ]] || start=$t
        inited=$(grep -m1 'INITED' "$tmp/out")
        done_at=$(sed -n 's/^#\([0-9]*\).*INITED.*/\1/p' <<<"$inited")
        e=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$inited")
        f=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$inited")
        [[ ${e:-0} -gt $edges ]] && edges=$e
        [[ ${f:-0} -gt $features ]] && features=$f
    done
    rm -rf "$tmp/corpus" && mkdir "$tmp/corpus"
    fuzzing=$(task_ms "$program" -seed=1 -runs="$mutants" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        "$tmp/corpus" "$root/tests/fuzz/seeds/$name")
    per_mutant=$(awk -v a="$start" -v b="$fuzzing" -v n="$mutants" -v d="${done_at:-0}" \
        'BEGIN { if (a == "fail" || b == "fail" || n <= d) print "fail"; else printf "%.3f", (b - a) / (n - d) }')
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$tmp/out" | tail -1)
    printf '%-20s %6s %13s %15s %9s %7s %8s\n' "$name" "${#seeds[@]}" "$per_seed" "$per_mutant" "${rate:--}" \
        "${edges:--}" "${features:--}"
done
