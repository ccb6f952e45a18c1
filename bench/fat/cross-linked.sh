#!/usr/bin/env bash
# The quick scan of a FAT32 volume of cross-linked deleted files (bench/fat/make-cross-image.py) against
# fls, in alternating rounds: prints each round's times and ratio, the median of the ratios and the load.
#   bench/fat/cross-linked.sh IMG [ROUNDS] [SCANNER]   (default 5 rounds, build/tools/brelvox-scan)
set -euo pipefail
img=$1
rounds=${2:-5}
scan=${3:-build/tools/brelvox-scan}
command -v fls >/dev/null || { echo "fls is missing (sleuthkit)" >&2; exit 1; }
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); python3 -c "print($e - $s)"; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
ratios=()
for r in $(seq "$rounds"); do
    theirs=$(seconds fls -r -p "$img")
    ours=$(seconds "$scan" --quick --list /dev/null "$img")
    ratio=$(python3 -c "print($ours / $theirs)")
    ratios+=("$ratio")
    printf 'round %d: fls %.2f s, ours %.2f s, ours / fls %.3f\n' "$r" "$theirs" "$ours" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}')
printf 'ours / fls, median of %d rounds: %.3f (target <= 10)\n' "$rounds" "$median"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
