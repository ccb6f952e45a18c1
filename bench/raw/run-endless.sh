#!/usr/bin/env bash
# Deep scan of images full of files whose end no end marker gives (RealMedia streams written without an
# index, GIFs that lost their trailer), each followed by free space, side by side with PhotoRec and
# foremost in one run (never part of the test run): wall and processor time of each tool on a 1 GiB and a
# 4 GiB image (our time must grow linearly with the size and stay below PhotoRec's), and the files each
# tool found against the manifest. Two fillers between the files: zeros (free space), and mixed (a third
# zeros after each file, then random bytes and text, as a used disk holds).
#
#   bench/raw/run-endless.sh [--driver PATH] [--work DIR] [--sizes "1G 4G"] [--per-gib N] [--fillers "zeros mixed"]
#                            [--rounds N]
#
# Each tool runs --rounds times (default 3) on each image; the ratios take each one's best wall and best
# processor time (a shared machine's load varies between the runs).
#   bench/raw/run-endless.sh --smoke [--driver PATH] [--work DIR]
#
# The pool: ffmpeg RealMedia streams (video, and audio only) written to a pipe, so without an index,
# and ffmpeg GIFs with their trailer cut off (the script installs ffmpeg, testdisk and foremost with
# apt-get as root when missing). --smoke is the test run's check: a 16 MiB image of the carving
# fixture's RealMedia and GIF files cut the same way, our driver only; every file must come back whole.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/../../build/tools/brelvox-scan"
work=/tmp/brelvox-bench-endless
sizes="1G 4G"
per_gib=64
fillers="zeros mixed"
rounds=3
smoke=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --smoke) smoke=1; shift ;;
        --driver) driver=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --sizes) sizes=$2; shift 2 ;;
        --per-gib) per_gib=$2; shift 2 ;;
        --fillers) fillers=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *) echo "usage: run-endless.sh [--smoke] [--driver PATH] [--work DIR] [--sizes \"1G 4G\"] [--per-gib N]" >&2; exit 2 ;;
    esac
done
driver="$(realpath "$driver")"
[[ -x $driver ]] || { echo "no driver at $driver (build brelvox-scan first)" >&2; exit 1; }
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# cut_realmedia FILE: the stream without its index chunks (from the first "INDX" after the data on).
# cut_gif FILE: the picture without its trailer byte.
cut_realmedia() {
    python3 - "$1" <<'PY'
import sys
p = sys.argv[1]
d = open(p, 'rb').read()
at = d.find(b'INDX', d.find(b'DATA'))
if at > 0:
    open(p, 'wb').write(d[:at])
PY
}
cut_gif() { truncate -s -1 "$1"; }

if [[ $smoke == 1 ]]; then
    dir="$work/endless-smoke"
    rm -rf "$dir"
    "$here/fixture-pool.py" "$dir/pool" RM RMVB GIF
    for f in "$dir"/pool/*.rm "$dir"/pool/*.rmvb; do cut_realmedia "$f"; done
    for f in "$dir"/pool/*.gif; do cut_gif "$f"; done
    "$here/make-image.py" --pool "$dir/pool" --size 16M --profile endless --per-gib 512 --out "$dir/smoke.img" >/dev/null
    "$driver" --deep --list /dev/null --recover "$dir/out" "$dir/smoke.img" >"$dir/scan.out" 2>"$dir/scan.err" ||
        { echo "smoke: the scan failed: $(tail -n 1 "$dir/scan.err")" >&2; exit 1; }
    line=$("$here/recall.py" "$dir/smoke.img.manifest.tsv" brelvox "$dir/out")
    line=${line%%$'\n'*}
    echo "smoke: $line"
    read -r _ planted _ _ _ whole _ <<<"$line"
    [[ $planted -gt 0 && $whole == "$planted" ]] || { echo "smoke: not every planted file came back whole" >&2; exit 1; }
    rm -rf "$dir"
    exit 0
fi

need=()
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v photorec >/dev/null || need+=(testdisk)
command -v foremost >/dev/null || need+=(foremost)
[[ -x /usr/bin/time ]] || need+=(time)
if [[ ${#need[@]} -gt 0 ]]; then
    [[ $(id -u) == 0 ]] || { echo "missing packages: ${need[*]}" >&2; exit 1; }
    apt-get install -y -q "${need[@]}" >/dev/null
fi

pool="$work/endless-pool"
if [[ ! -f $pool/.done ]]; then
    rm -rf "$pool"
    mkdir -p "$pool"
    for seed in $(seq 1 8); do
        seconds=$((2 + seed % 4))
        ffmpeg -nostdin -v error -f lavfi -i "testsrc=duration=$seconds:size=320x240:rate=15" \
            -f lavfi -i "sine=duration=$seconds:frequency=$((300 + seed * 37))" -c:v rv20 \
            -fflags +bitexact -flags +bitexact -f rm pipe:1 >"$pool/$(printf 'v%03d' "$seed").rmvb"
        ffmpeg -nostdin -v error -f lavfi -i "sine=duration=$seconds:frequency=$((500 + seed * 29))" \
            -fflags +bitexact -flags +bitexact -f rm pipe:1 >"$pool/$(printf 'a%03d' "$seed").rm"
        ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=duration=1:size=$((64 + seed * 16))x$((48 + seed * 12)):rate=5" \
            "$pool/$(printf 'g%03d' "$seed").gif"
        cut_gif "$pool/$(printf 'g%03d' "$seed").gif"
    done
    for f in "$pool"/*.rm "$pool"/*.rmvb; do cut_realmedia "$f"; done
    # Files that lost their end: ImageMagick JPEGs and PNGs cut at 60 % and Ghostscript PDFs cut at two
    # thirds (the bytes after them are the filler's).
    for seed in $(seq 1 4); do
        convert -seed "$seed" -size "$((200 + seed * 40))x$((150 + seed * 30))" plasma: "$pool/_$seed.jpg"
        convert -seed "$seed" -size "$((120 + seed * 20))x$((90 + seed * 15))" plasma: "$pool/_$seed.png"
        for i in $(seq $((20 * seed))); do echo "72 $((760 - i % 60 * 11)) moveto (Line $i of a cut document) show"; done |
            { echo '%!PS'; echo '/Helvetica findfont 10 scalefont setfont'; cat; echo showpage; } >"$pool/_$seed.ps"
        gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$pool/_$seed.pdf" "$pool/_$seed.ps"
        for ext in jpg png pdf; do
            size=$(stat -c %s "$pool/_$seed.$ext")
            [[ $ext == pdf ]] && keep=$((size * 2 / 3)) || keep=$((size * 3 / 5))
            head -c "$keep" "$pool/_$seed.$ext" >"$pool/$(printf 'c%03d' "$seed").$ext"
        done
        rm -f "$pool/_$seed".*
    done
    touch "$pool/.done"
fi

. "$here/../support/timed-runs.sh"
cd "$work"

echo "$(find "$pool" -type f ! -name '.*' | wc -l) pool files, $per_gib planted per GiB; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%FT%TZ)"
# best NAME OUTDIR COMMAND...: run (timed-runs.sh), keeping the best wall and processor time of NAME.
declare -A best_wall best_cpu
best() {
    run "$@"
    local name=$1
    if [[ -z ${best_wall[$name]:-} ]] || (($(echo "${wall[$name]} < ${best_wall[$name]}" | bc -l))); then
        best_wall[$name]=${wall[$name]}
    fi
    if [[ -z ${best_cpu[$name]:-} ]] || (($(echo "${cpu[$name]} < ${best_cpu[$name]}" | bc -l))); then
        best_cpu[$name]=${cpu[$name]}
    fi
}
# The first line of recall.py's answer (the totals).
recall() { local all; all=$("$here/recall.py" "$@"); echo "${all%%$'\n'*}"; }
for filler in $fillers; do
    declare -A ours=() ours_cpu=()
    for size in $sizes; do
        image="$work/endless-$filler-$size.img"
        [[ -f $image && -f $image.manifest.tsv ]] ||
            "$here/make-image.py" --pool "$pool" --size "$size" --profile endless --per-gib "$per_gib" \
                --filler "$filler" --out "$image" >/dev/null
        bytes=$(stat -c %s "$image")
        echo
        echo "image: $image, $bytes bytes, $(grep -vc '^#' "$image.manifest.tsv") planted files, filler $filler"
        best_wall=()
        best_cpu=()
        for _ in $(seq "$rounds"); do
            best "brelvox-scan-$size" out-brelvox "$driver" --deep --list "$work/endless.list" --recover "$work/out-brelvox/o" "$image"
            best "photorec-everything-$size" out-pr-all photorec_in out-pr-all partition_none,fileopt,everything,enable,options,paranoid,search
            best "foremost-q-all-$size" out-fm-all foremost -q -t all -i "$image" -o "$work/out-fm-all/o"
        done
        ours[$size]=${best_wall[brelvox-scan-$size]}
        ours_cpu[$size]=${best_cpu[brelvox-scan-$size]}
        printf '  %-22s %s\n' brelvox-scan "$(recall "$image.manifest.tsv" brelvox out-brelvox)"
        written=$(find out-brelvox -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
        held=$(awk -F'\t' '!/^#/ {s += $2} END {print s + 0}' "$image.manifest.tsv")
        printf '  bytes written by brelvox-scan --deep --recover: %d for %d bytes of planted files (%.3fx)\n' \
            "$written" "$held" "$(echo "$written / $held" | bc -l)"
        printf '  %-22s %s\n' photorec-everything "$(recall "$image.manifest.tsv" photorec out-pr-all)"
        printf '  %-22s %s\n' foremost-q-all "$(recall "$image.manifest.tsv" foremost out-fm-all)"
        for name in brelvox-scan photorec-everything foremost-q-all; do
            printf '  best of %d %-22s wall %6.2f s, processor %6.2f s\n' "$rounds" "$name" \
                "${best_wall[$name-$size]}" "${best_cpu[$name-$size]}"
        done
        printf '  photorec-everything / brelvox-scan: wall %.2f, processor time %.2f\n' \
            "$(echo "${best_wall[photorec-everything-$size]} / ${best_wall[brelvox-scan-$size]}" | bc -l)" \
            "$(echo "${best_cpu[photorec-everything-$size]} / ${best_cpu[brelvox-scan-$size]}" | bc -l)"
        rm -rf out-brelvox out-pr-all out-fm-all
    done
    set -- $sizes
    if [[ $# -ge 2 ]]; then
        printf 'filler %s: brelvox-scan %s / %s: wall %.2f, processor time %.2f (sizes %.2f)\n' "$filler" "$2" "$1" \
            "$(echo "${ours[$2]} / ${ours[$1]}" | bc -l)" "$(echo "${ours_cpu[$2]} / ${ours_cpu[$1]}" | bc -l)" \
            "$(echo "$(stat -c %s "$work/endless-$filler-$2.img") / $(stat -c %s "$work/endless-$filler-$1.img")" | bc -l)"
    fi
done
