#!/usr/bin/env bash
# Makes the benchmark's FAT32 image: FILES small files in folders of at most 200 entries, then deletes a
# few folders (their entries stay as deleted entries). mkfs.fat makes the volume and write-tree.py writes
# the tree's entries and clusters into it directly (copying a million files through mtools took over an
# hour); nothing is mounted. Needs dosfstools and python3.
# Usage: make-image.sh IMAGE [FILES [DELETED_FOLDERS [OPTION...]]]
#   DELETED_FOLDERS: how many folders are deleted, spread evenly (default 25); OPTIONs of write-tree.py:
#   --clear-high-word (deleted entries lose the high word of their first cluster, as some drivers leave
#   them), --files-only (the files of those folders are deleted, the folders kept).
set -euo pipefail
image=$1
files=${2:-100000}
per=200
folders=$(( (files + per - 1) / per ))
# 512-byte clusters: one cluster per file plus the folders, with room to spare.
kib=$(( (files * 3 / 2 + 70000) / 2 ))
rm -f "$image"
mkfs.fat -C -F 32 -s 1 -n BENCH -i 1234ABCD --invariant "$image" "$kib" >/dev/null
deleted=${3:-25}
step=$(( folders / deleted > 0 ? folders / deleted : folders ))  # a small image (the smoke run) loses its first folder only
python3 "$(dirname "$0")/write-tree.py" "$image" "$files" "$per" "$step" "${@:4}"
