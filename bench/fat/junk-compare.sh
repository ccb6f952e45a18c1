#!/usr/bin/env bash
# Junk check of the deep FAT scan: on images that hold no FAT volume (random bytes, and the carving
# test images), counts the FAT volumes and FAT files that `brelvox-scan --deep` lists, for one driver or
# for two (a reference build and the one under test). Random images come from a seeded generator, so every
# run makes the same bytes. Prints one line per image:
#   IMAGE  VOLUMES FILES [VOLUMES FILES of the reference]
# and exits 1 when the driver under test lists more FAT volumes or files than the reference on any image.
#
#   bench/fat/junk-compare.sh [--driver PATH] [--reference PATH] [--work DIR] [--sizes "64 128 256"]
#                             [--seeds "1 2 3"]
#
# Sizes are MiB; every seed makes one image of each size. Needs python3 and xz.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../../tests/fixtures/raw"
driver="$here/../../build/tools/brelvox-scan"
reference=""
work=/tmp/brelvox-bench-fat-junk
sizes="64 128 256"
seeds="1 2 3"
while [[ $# -gt 0 ]]; do
    case $1 in
        --driver) driver=$2; shift 2 ;;
        --reference) reference=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --sizes) sizes=$2; shift 2 ;;
        --seeds) seeds=$2; shift 2 ;;
        *) echo "usage: junk-compare.sh [--driver PATH] [--reference PATH] [--work DIR] [--sizes MIB...] [--seeds N...]" >&2
           exit 2 ;;
    esac
done
mkdir -p "$work"

images=()
for seed in $seeds; do
    for mib in $sizes; do
        image="$work/random-$seed-${mib}M.img"
        if [[ ! -s $image ]]; then
            python3 - "$seed" "$mib" "$image" <<'PY'
import random, sys
seed, mib, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(seed * 1000003 + mib)
with open(path, "wb") as out:
    for _ in range(mib):
        out.write(rng.randbytes(1 << 20))
PY
        fi
        images+=("$image")
    done
done
# The carving test images: the planted-file disk and the small containers and text files.
for packed in "$fixtures"/carving.img.xz "$fixtures"/contained/*.xz "$fixtures"/text-ends/*.xz \
              "$fixtures"/office-types/*.xz; do
    [[ -f $packed ]] || continue
    image="$work/$(basename "${packed%.xz}")"
    [[ -s $image ]] || xz -dc "$packed" > "$image"
    images+=("$image")
done

# "VOLUMES FILES": the type-32 partition records and the type-32 files (not folders) of a deep scan.
count() {
    local scan=$1 image=$2 records="$work/records.txt" list="$work/list.txt"
    "$scan" --deep --partitions "$records" --list "$list" "$image" >/dev/null 2>&1 || true
    local volumes files
    volumes=$(awk -F'\t' '$1 == 32' "$records" 2>/dev/null | wc -l)
    files=$(awk -F'\t' '$1 == 32 && $5 == 0' "$list" 2>/dev/null | wc -l)
    rm -f "$records" "$list"
    echo "$volumes $files"
}

more=0
for image in "${images[@]}"; do
    now=$(count "$driver" "$image")
    if [[ -n $reference ]]; then
        before=$(count "$reference" "$image")
        printf '%s\t%s\t%s\n' "$(basename "$image")" "$now" "$before"
        read -r nv nf <<<"$now"
        read -r bv bf <<<"$before"
        if ((nv > bv || nf > bf)); then more=1; fi
    else
        printf '%s\t%s\n' "$(basename "$image")" "$now"
    fi
done
if ((more)); then
    echo "junk-compare: the driver lists more FAT volumes or files than the reference" >&2
    exit 1
fi
