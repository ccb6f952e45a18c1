#!/usr/bin/env bash
# The character-set converters a deep scan opens for ID3 text: an image of COUNT tagged MP3s (lame's
# MP3 of a second of noise, tagged by id3v2 with Latin-1 titles, artists and comments, each file at a
# sector start), scanned by raw_id3_converters.
#
#   bench/raw/run-id3.sh --bench BUILD/bench/raw/raw_id3_converters [--count N] [--work DIR]
set -euo pipefail
bench="" count=400 work=/tmp/brelvox-id3
while [[ $# -gt 0 ]]; do
    case $1 in
        --bench) bench=$2; shift 2 ;;
        --count) count=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        *) echo "usage: $0 --bench PROGRAM [--count N] [--work DIR]" >&2; exit 2 ;;
    esac
done
[[ -x $bench ]] || { echo "$0: --bench names no program" >&2; exit 2; }
for tool in lame id3v2 python3; do command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 2; }; done
mkdir -p "$work"
python3 -c 'import random,sys; r=random.Random(7); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(176400)))' \
    >"$work/noise.raw"
lame --quiet -r -s 44.1 --bitwidth 16 -m s "$work/noise.raw" "$work/base.mp3"
rm -f "$work/image.img"
for i in $(seq 1 "$count"); do
    cp "$work/base.mp3" "$work/one.mp3"
    LC_ALL=C.UTF-8 id3v2 --id3v2-only -t "Caf$(printf '\xe9') n$i" -a "Ann$(printf '\xe9')e $i" \
        -A "S$(printf '\xfc')den" -c "Gr$(printf '\xfc')$(printf '\xdf')e $i" "$work/one.mp3"
    python3 - "$work/one.mp3" "$work/image.img" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'ab') as image:
    image.write(data + bytes(-len(data) % 512 + 512))
PY
done
"$bench" "$work/image.img"
