#!/usr/bin/env bash
# Times `make run` as a new user on a small machine meets it: a fresh clone of this checkout's HEAD
# (commit first: changes not committed are not in it) in a temporary folder, an empty compiler cache of
# its own, pinned to two processors, from the command's start to its first window on the screen (a
# virtual display of its own, asked with xdotool for a shown window of the program's class; the display
# going ends the program). Prints the wall time to the window, the build's processor time and steps, and
# the load average before and after.
#
#   bench/ci/time-run.sh [--cores LIST] [--work DIR] [--keep]
#
#   --cores LIST  the processors the run is pinned to (taskset -c; default 0,1)
#   --work DIR    where the clone, its cache and the log go (default: a new folder in /tmp)
#   --keep        keep the work folder
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cores=0,1
work=""
keep=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --cores) cores=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        *) sed -n '8,12p' "$0" >&2; exit 2 ;;
    esac
done
for tool in taskset Xvfb xdotool /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "time-run: $tool is missing" >&2; exit 1; }
done
if [[ -z $work ]]; then
    work=$(mktemp -d /tmp/brelvox-time-run.XXXXXX)
else
    mkdir -p "$work" || exit 1
fi
xvfb=""
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    [[ $keep -eq 1 ]] || rm -rf "$work"
}
trap cleanup EXIT
commit=$(git -C "$root" rev-parse HEAD) || exit 1
[[ -z $(git -C "$root" status --porcelain --untracked-files=no) ]] \
    || echo "time-run: the checkout has changes not committed; the clone times $commit without them"
clone="$work/brelvox"
git clone --quiet --no-hardlinks "$root" "$clone" && git -C "$clone" checkout --quiet "$commit" || exit 1
mkdir -p "$work/home" && chmod 700 "$work/home"

# A display of its own: the launcher ends once it has started the program, which keeps the display.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
read -r -t 30 display <&"$displayfd" || { echo "time-run: Xvfb did not start" >&2; exit 1; }

log="$work/run.log"
echo "=== make run: $commit on processors $cores, empty compiler cache, load $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
taskset -c "$cores" env CCACHE_DIR="$work/ccache" DISPLAY=":$display" \
    HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_RUNTIME_DIR="$work/home" \
    /usr/bin/time -f "%U %S" -o "$work/build-cpu" make -C "$clone" run >"$log" 2>&1 &
make=$!
# A window of the program (its X class is its executable's name; the launcher's is brelvox-launcher) that
# is mapped on the display.
window_shown() {
    DISPLAY=":$display" xdotool search --onlyvisible --classname '^brelvox$' >/dev/null 2>&1
}
shown=""
while kill -0 "$make" 2>/dev/null; do
    if window_shown; then shown=$(date +%s.%N); break; fi
    sleep 0.2
done
# The program may show its window after the launcher (and make) ended.
if [[ -z $shown ]]; then
    for _ in $(seq 1 300); do
        if window_shown; then shown=$(date +%s.%N); break; fi
        sleep 0.2
    done
fi
wait "$make"
status=$?
if [[ $status -ne 0 || -z $shown ]]; then
    echo "time-run: make run failed (status $status) or showed no window; its log:" >&2
    tail -20 "$log" >&2
    exit 1
fi
steps=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -1)
read -r user sys <"$work/build-cpu"
awk -v wall="$(awk -v a="$start" -v b="$shown" 'BEGIN { print b - a }')" -v cpu="$user" -v sys="$sys" \
    -v steps="${steps:-?}" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    'BEGIN { printf "=== first window after %.0f s (build: %.0f processor s, %s steps); load now %s\n", wall, cpu + sys, steps, load }'
[[ $keep -eq 1 ]] && echo "=== the log: $log"
exit 0
