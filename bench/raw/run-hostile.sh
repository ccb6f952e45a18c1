#!/usr/bin/env bash
# Two carving costs (never part of the test run):
#  - bands: an image whose every sector begins with one type's header (16 bands, each of one type: JPEG,
#    PNG, PDF, ZIP, GIF, TIFF, MP4, AVI, MKV, gzip, SWF, RAR, MPEG-PS, then JPEG, PNG, PDF again), the rest
#    of each sector random bytes. Our deep scan of the whole image against the sum of the scans of its
#    slices (each band alone): a scan that stays linear takes about the sum (the ratio whole / sum is
#    printed; it must stay within 2).
#  - random then zeros: an image of random bytes then zeros with JPEGs planted in both halves, our deep
#    scan against PhotoRec (everything) run on it: the ratio of our processor time to PhotoRec's.
#
#   bench/raw/run-hostile.sh [--driver PATH] [--work DIR] [--bands-size 256M] [--random-size 1G]
#                            [--only bands|random]
#
# Sizes take the suffixes M and G. The driver scans with --deep --list (no copies).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/../../build/tools/brelvox-scan"
work=/tmp/brelvox-bench-hostile
bands_size=256M
random_size=1G
only=""
while [[ $# -gt 0 ]]; do
    case $1 in
        --driver) driver=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --bands-size) bands_size=$2; shift 2 ;;
        --random-size) random_size=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        *) echo "usage: run-hostile.sh [--driver PATH] [--work DIR] [--bands-size 256M] [--random-size 1G] [--only bands|random]" >&2; exit 2 ;;
    esac
done
driver="$(realpath "$driver")"
[[ -x $driver ]] || { echo "no driver at $driver (build brelvox-scan first)" >&2; exit 1; }
mkdir -p "$work"
work="$(cd "$work" && pwd)"
bytes_of() { numfmt --from=iec "$1"; }

. "$here/../support/timed-runs.sh"
cd "$work"
echo "$(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%FT%TZ)"

if [[ -z $only || $only == bands ]]; then
    image="$work/bands-$bands_size.img"
    if [[ ! -f $image ]]; then
        python3 - "$image" "$(bytes_of "$bands_size")" <<'PY'
import random
import sys
path, size = sys.argv[1], int(sys.argv[2])
heads = [
    b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00',
    b'\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x01\x00\x00\x00\x01\x00\x08\x02\x00\x00\x00',
    b'%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n',
    b'PK\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00!\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x20\x00\x00\x08\x00\x00\x00data.bin',
    b'GIF89a\x40\x00\x30\x00\xf7\x00\x00',
    b'II*\x00\x08\x00\x00\x00',
    b'\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2',
    b'RIFF\x00\x00\x10\x00AVI LIST\x00\x01\x00\x00hdrlavih',
    b'\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42\xf3\x81\x08\x42\x82\x84webm',
    b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03',
    b'FWS\x0a\x00\x00\x10\x00\x78\x00\x05\x5f\x00\x00\x0f\xa0\x00\x00\x18\x01\x00',
    b'Rar!\x1a\x07\x00\xcf\x90\x73\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00',
    b'\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8',
]
band = size // 16 // 512 * 512
rng = random.Random(5)
with open(path, 'wb') as out:
    for b in range(16):
        head = heads[b % len(heads)]
        noise = rng.randbytes(band)
        sector = bytearray(noise)
        for at in range(0, band, 512):
            sector[at:at + len(head)] = head
        out.write(sector)
PY
    fi
    bytes=$(stat -c %s "$image")
    echo
    echo "bands: $image, $bytes bytes, 16 bands of $((bytes / 16)) bytes"
    run whole out-whole "$driver" --deep --list "$work/bands-whole.list" "$image"
    whole=${wall[whole]}
    whole_cpu=${cpu[whole]}
    sum=0
    sum_cpu=0
    full=$image
    for b in $(seq 0 15); do
        image="$work/band-$b.img"
        dd if="$full" of="$image" bs=$((bytes / 16)) skip="$b" count=1 status=none
        run "band-$b" out-band "$driver" --deep --list "$work/band-$b.list" "$image"
        sum=$(echo "$sum + ${wall[band-$b]}" | bc -l)
        sum_cpu=$(echo "$sum_cpu + ${cpu[band-$b]}" | bc -l)
        rm -f "$image"
    done
    image=$full
    printf 'bands: whole %.2f s (processor %.2f s), sum of its 16 slices %.2f s (processor %.2f s): whole / sum %.2f wall, %.2f processor\n' \
        "$whole" "$whole_cpu" "$sum" "$sum_cpu" "$(echo "$whole / $sum" | bc -l)" "$(echo "$whole_cpu / $sum_cpu" | bc -l)"
fi

if [[ -z $only || $only == random ]]; then
    image="$work/random-zeros-$random_size.img"
    if [[ ! -f $image ]]; then
        mkdir -p "$work/photos"
        for seed in $(seq 1 30); do
            [[ -f $work/photos/$seed.jpg ]] ||
                convert -seed "$seed" -size "$((160 + seed * 8))x$((120 + seed * 6))" plasma: "$work/photos/$seed.jpg"
        done
        python3 - "$image" "$(bytes_of "$random_size")" "$work/photos" <<'PY'
import os
import random
import sys
path, size, photos = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(10)
files = [open(os.path.join(photos, f'{i}.jpg'), 'rb').read() for i in range(1, 31)]
half = size // 2 // 512 * 512
starts = sorted(rng.randrange(0, size // 512 - 2048) * 512 for _ in files)
with open(path, 'wb') as out:
    chunk = 4 * 1024 * 1024
    for at in range(0, half, chunk):
        out.write(rng.randbytes(min(chunk, half - at)))
    out.truncate(size)
with open(path, 'r+b') as out:
    for start, body in zip(starts, files):
        out.seek(start)
        out.write(body)
PY
    fi
    bytes=$(stat -c %s "$image")
    echo
    echo "random then zeros: $image, $bytes bytes, 30 JPEGs"
    run brelvox-scan out-brelvox "$driver" --deep --list "$work/random.list" "$image"
    run photorec-everything out-pr-all photorec_in out-pr-all partition_none,fileopt,everything,enable,options,paranoid,search
    printf 'random then zeros: brelvox-scan processor time %.2f s, PhotoRec %.2f s: ours / PhotoRec %.2f (wall %.2f / %.2f s)\n' \
        "${cpu[brelvox-scan]}" "${cpu[photorec-everything]}" "$(echo "${cpu[brelvox-scan]} / ${cpu[photorec-everything]}" | bc -l)" \
        "${wall[brelvox-scan]}" "${wall[photorec-everything]}"
fi
