#!/usr/bin/env bash
# Memory per found file of a deep carving scan, beside PhotoRec's: images of N small unique JPEGs (an
# 8x8 ImageMagick photo, each copy with a comment of its own, one to a 512-byte sector), a start image of
# 1,000 and the big one (160,000 by default), both of the same size (the start image zeros after its
# photos, so the buffers a scan fills as it reads weigh the same in both); each tool's peak resident
# memory (/usr/bin/time) on both, and the growth per found file between them:
# (peak big - peak start) / (found big - found start).
#
#   bench/raw/run-memory.sh --driver build/tools/brelvox-scan [--files N] [--start N] [--work DIR]
#   bench/raw/run-memory.sh --smoke ...   # 2,000 files, no peer: the test run's check that it runs
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
driver="" files=160000 start=1000 work=/tmp/brelvox-bench-memory smoke=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --driver) driver=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        --start) start=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --smoke) smoke=1; files=2000; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
[[ -x $driver ]] || { echo "no driver: --driver build/tools/brelvox-scan" >&2; exit 2; }
driver="$(realpath "$driver")"
command -v convert >/dev/null || { echo "needs ImageMagick" >&2; exit 2; }
mkdir -p "$work"
cd "$work"

make_image() {  # make_image COUNT SLOTS OUT: COUNT photos, zeros to SLOTS sectors, then 1 MiB of zeros
    [[ -f $3 ]] && return
    python3 - "$1" "$2" "$3" <<'PY'
import subprocess, sys
count, slots, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
base = subprocess.run(['convert', '-size', '8x8', 'gradient:red-blue', '-strip', '-quality', '80', 'jpg:-'],
                      check=True, capture_output=True).stdout
at = 2 + 2 + (base[4] << 8 | base[5])  # after the start marker and the first segment (APP0 "JFIF")
with open(out, 'wb') as f:
    for i in range(count):
        body = b'copy %d' % i
        jpeg = base[:at] + b'\xff\xfe' + (len(body) + 2).to_bytes(2, 'big') + body + base[at:]
        assert len(jpeg) <= 512
        f.write(jpeg.ljust(512, b'\0'))
    f.write(bytes((slots - count) * 512 + (1 << 20)))
PY
}

# peak KiB and found files of one tool on one image
ours() {
    /usr/bin/time -f '%M' -o "$work/ours.time" "$driver" --deep --list "$work/ours.list" "$1" >/dev/null 2>&1
    echo "$(cat "$work/ours.time") $(grep -c '\.JPG	' "$work/ours.list" || true)"
}
theirs() {
    rm -rf "$work/pr" && mkdir -p "$work/pr"
    (cd "$work/pr" && /usr/bin/time -f '%M' -o "$work/pr.time" photorec /log /d "$work/pr/recup" /cmd "$1" \
        partition_none,fileopt,everything,disable,jpg,enable,options,paranoid,search >/dev/null 2>&1)
    echo "$(cat "$work/pr.time") $(find "$work/pr" -name '*.jpg' | wc -l)"
    rm -rf "$work/pr"
}

small="$work/jpegs-$start-of-$files.img" big="$work/jpegs-$files.img"
make_image "$start" "$files" "$small"
make_image "$files" "$files" "$big"
report() {  # report NAME TOOL
    read -r kb0 n0 < <("$2" "$small")
    read -r kb1 n1 < <("$2" "$big")
    printf '%-14s start %7d found, peak %7.1f MiB; big %7d found, peak %7.1f MiB: %s bytes per found file\n' \
        "$1" "$n0" "$(echo "$kb0 / 1024" | bc -l)" "$n1" "$(echo "$kb1 / 1024" | bc -l)" \
        "$( ((n1 > n0)) && echo $(( (kb1 - kb0) * 1024 / (n1 - n0) )) || echo '-')"
}
echo "images of $(stat -c %s "$big") bytes: $start and $files JPEGs of one sector each; $(date -u +%FT%TZ)"
report brelvox-scan ours
if [[ $smoke == 0 ]] && command -v photorec >/dev/null; then report photorec theirs; fi
