#!/usr/bin/env bash
# Makes the benchmark's FAT32 image: FILES small files in folders of at most 200 entries, then deletes a
# few folders (their entries stay as deleted entries). mkfs.fat makes the volume and write-tree.py writes
# the tree's entries and clusters into it directly (copying a million files through mtools took over an
# hour); nothing is mounted. Needs dosfstools and python3.
# Usage: make-image.sh IMAGE [FILES]
set -euo pipefail
image=$1
files=${2:-100000}
per=200
folders=$(( (files + per - 1) / per ))
# 512-byte clusters: one cluster per file plus the folders, with room to spare.
kib=$(( (files * 3 / 2 + 70000) / 2 ))
rm -f "$image"
mkfs.fat -C -F 32 -s 1 -n BENCH -i 1234ABCD --invariant "$image" "$kib" >/dev/null
step=$(( folders / 25 > 0 ? folders / 25 : folders ))  # a small image (the smoke run) loses its first folder only
python3 "$(dirname "$0")/write-tree.py" "$image" "$files" "$per" "$step"
