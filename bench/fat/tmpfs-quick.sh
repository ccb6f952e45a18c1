#!/usr/bin/env bash
# The quick scan of one FAT32 image from tmpfs against the same image on a disk file system, in
# alternating rounds of one run: tmpfs refuses the reads that may not wait (RWF_NOWAIT), so its reads
# take another path. Prints each round's times, the medians and their ratio (target <= 1.2).
#   bench/fat/tmpfs-quick.sh [FILES] [ROUNDS] [SCANNER] [DISK_FOLDER]
#   (default 1000000 files of bench/fat/make-image.sh, 5 rounds, build/tools/brelvox-scan, /var/tmp)
set -euo pipefail
files=${1:-1000000}
rounds=${2:-5}
scan=${3:-build/tools/brelvox-scan}
disk=${4:-/var/tmp}
here=$(cd "$(dirname "$0")" && pwd)
[[ $(stat -f -c %T /dev/shm) == tmpfs ]] || { echo "/dev/shm is no tmpfs" >&2; exit 1; }
onDisk=$(mktemp -p "$disk" fat-tmpfs-bench-XXXXXX.img)
inMemory=$(mktemp -p /dev/shm fat-tmpfs-bench-XXXXXX.img)
trap 'rm -f "$onDisk" "$inMemory"' EXIT
"$here/make-image.sh" "$onDisk" "$files" >/dev/null
cp "$onDisk" "$inMemory"
echo "image: $files files, $(stat -c %s "$onDisk") bytes; disk file system $(stat -f -c %T "$disk")"
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); python3 -c "print($e - $s)"; }
# Both once before the rounds: the disk file's pages cached, as the tmpfs file's always are.
seconds "$scan" --quick --list /dev/null "$onDisk" >/dev/null
seconds "$scan" --quick --list /dev/null "$inMemory" >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
a=(); b=()
for r in $(seq "$rounds"); do
    t=$(seconds "$scan" --quick --list /dev/null "$onDisk"); a+=("$t")
    m=$(seconds "$scan" --quick --list /dev/null "$inMemory"); b+=("$m")
    printf 'round %d: disk %.3f s, tmpfs %.3f s\n' "$r" "$t" "$m"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
md=$(median "${a[@]}"); mm=$(median "${b[@]}")
printf 'medians: disk %.3f s, tmpfs %.3f s; tmpfs / disk %.3f (target <= 1.2)\n' "$md" "$mm" "$(python3 -c "print($mm / $md)")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
