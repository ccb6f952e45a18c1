#!/usr/bin/env bash
# Writes the `fls -r -p -l` listings the end-to-end roads compare with, beside their images in
# tests/fixtures (the FAT16 disk's, fat/mbr-fat16.fls-l.txt, is its own fixture's). Needs The Sleuth
# Kit's fls. Run from anywhere; the images are unpacked into a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/../fixtures"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for image in ntfs/ntfs512 exfat/exfat-4k; do
  xz -dc "$image.img.xz" >"$tmp/image"
  fls -r -p -l "$tmp/image" >"$image.fls-l.txt"
done
