#!/usr/bin/env bash
# Deep-scan benchmark of the raw signature search against PhotoRec and foremost (never part of the
# test run). Makes a deterministic image (about a third planted pool files with a manifest, a third zeros,
# the rest random bytes and text), warms the page cache, then times on the same image:
#   brelvox-scan --deep (list only, and list + copy-out), photorec /cmd (JPEG only, everything),
#   foremost -q (jpg, all)
# with wall time, MB/s, peak memory and recall against the manifest; then counts instructions of our
# scan with callgrind on 64 MiB images (mixed, zeros, random, text) and 32 MiB images with 32 open guesses.
#
#   bench/raw/run-bench.sh [--driver PATH] [--end-phase PATH] [--table-types PATH] [--work DIR] [--size 2G]
#                          [--no-callgrind]
#   bench/raw/run-bench.sh --smoke [--driver PATH] [--end-phase PATH] [--table-types PATH] [--work DIR]
#
# --end-phase names raw_end_phase (built beside the driver), which times the search's end phase and
# counts the starts it took in the driver's scan session; --table-types names raw_table_types, which
# lists the types of the whole signature table: the run says which of them the image plants, and
# whether the scan meets its target against PhotoRec (everything): at least as fast, in processor time
# and in wall time, with recall whole and exact at least PhotoRec's.
#
# The peers are Debian packages (testdisk, foremost; valgrind for the counts); run as root the script
# installs what is missing with apt-get. They are run as programs only.
#
# --smoke is the test run's check that the benchmark still works: a 4 MiB image planted with the JPEGs
# of the committed carving fixture, the driver run as the benchmark runs it (list to /dev/null, list
# and copy-out), the end-phase timer and the recall, which must be whole; no peers, no timings, no
# callgrind.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/../../build/tools/brelvox-scan"
end_phase="$here/../../build/bench/raw/raw_end_phase"
table_types="$here/../../build/bench/raw/raw_table_types"
work=/tmp/brelvox-bench-raw
size=2G
callgrind=1
smoke=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --smoke) smoke=1; shift ;;
        --driver) driver=$2; shift 2 ;;
        --end-phase) end_phase=$2; shift 2 ;;
        --table-types) table_types=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        --no-callgrind) callgrind=0; shift ;;
        *) echo "usage: run-bench.sh [--smoke] [--driver PATH] [--end-phase PATH] [--table-types PATH] [--work DIR] [--size 2G] [--no-callgrind]" >&2; exit 2 ;;
    esac
done
driver="$(realpath "$driver")"
[[ -x $driver ]] || { echo "no driver at $driver (build brelvox-scan first)" >&2; exit 1; }
end_phase="$(realpath "$end_phase")"
[[ -x $end_phase ]] || { echo "no end-phase timer at $end_phase (build raw_end_phase first)" >&2; exit 1; }
table_types="$(realpath "$table_types")"
[[ -x $table_types ]] || { echo "no table lister at $table_types (build raw_table_types first)" >&2; exit 1; }

if [[ $smoke == 1 ]]; then
    smoke_dir="$work/smoke"
    rm -rf "$smoke_dir"
    # The pool: every planted JPEG of the fixture, cut out at its sector with its size.
    "$here/fixture-pool.py" "$smoke_dir/pool" JPG
    image="$smoke_dir/smoke.img"
    "$here/make-image.py" --pool "$smoke_dir/pool" --size 4M --out "$image" >/dev/null
    # run_smoke NAME COMMAND...: the command must succeed; its last line of errors is shown when not.
    run_smoke() {
        local name=$1
        shift
        "$@" >"$smoke_dir/$name.out" 2>"$smoke_dir/$name.err" ||
            { echo "smoke: $name failed: $(tail -n 1 "$smoke_dir/$name.err")" >&2; exit 1; }
    }
    run_smoke list "$driver" --deep --list /dev/null "$image"
    run_smoke recover "$driver" --deep --list /dev/null --recover "$smoke_dir/out" "$image"
    run_smoke end-phase "$end_phase" "$image"
    run_smoke table-types "$table_types"
    grep -qx 'JPG' "$smoke_dir/table-types.out" ||
        { echo "smoke: the table lister names no JPG: $(head -c 200 "$smoke_dir/table-types.out")" >&2; exit 1; }
    grep -q '^end phase [0-9.]* s, [0-9]* leftover records, [0-9]* starts' "$smoke_dir/end-phase.out" ||
        { echo "smoke: the end-phase timer printed: $(cat "$smoke_dir/end-phase.out")" >&2; exit 1; }
    line=$("$here/recall.py" "$image.manifest.tsv" brelvox "$smoke_dir/out")
    echo "smoke: $line"
    read -r _ planted _ _ _ whole _ <<<"$line"
    [[ $planted -gt 0 && $whole == "$planted" ]] || { echo "smoke: not every planted JPEG came back whole" >&2; exit 1; }
    rm -rf "$smoke_dir"
    exit 0
fi

need=()
# PhotoRec (testdisk) is the peer of the per-type recall table; without it (and not root to install it)
# the table says "peer not installed" and the rest runs.
if ! command -v photorec >/dev/null && [[ $(id -u) == 0 ]]; then need+=(testdisk); fi
command -v foremost >/dev/null || need+=(foremost)
[[ $callgrind == 0 ]] || command -v valgrind >/dev/null || need+=(valgrind)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
[[ -x /usr/bin/time ]] || need+=(time)
if [[ ${#need[@]} -gt 0 ]]; then
    [[ $(id -u) == 0 ]] || { echo "missing packages: ${need[*]}" >&2; exit 1; }
    apt-get install -y -q "${need[@]}" >/dev/null
fi

mkdir -p "$work"
cd "$work"
"$here/make-pool.sh" "$work/pool" >/dev/null
image="$work/bench-$size.img"
[[ -f $image && -f $image.manifest.tsv ]] || "$here/make-image.py" --pool pool --size "$size" --out "$image"
bytes=$(stat -c %s "$image")
planted=$(grep -vc '^#' "$image.manifest.tsv")

. "$here/../support/timed-runs.sh"

echo "image: $image, $bytes bytes, $planted planted files; $(nproc) cores; $(date -u +%FT%TZ)"
# The whole signature table against what the image plants (a table type counts as planted when a pool
# file of its type, or of a format its analyser carves under it, is in the manifest).
"$table_types" >"$work/table-types.txt"
python3 - "$work/table-types.txt" "$image.manifest.tsv" <<'PY'
import sys
served_as = {
    'TIF': 'TIF TIFF NEF CR2 ARW SR2 PEF ORF SRW KDC DCR ERF 3FR MEF RW2 DNG RAF',
    'OLE': 'OLE DOC XLS PPT MSG VSD PUB MSI', 'DOC': 'DOC', 'ZIP': 'ZIP DOCX XLSX PPTX ODT ODS ODP ODG EPUB JAR',
    'RIFF': 'RIFF WAV AVI WEBP', 'HTM': 'HTM HTML', 'AIFF': 'AIF AIFF', 'MID': 'MID MIDI', 'RM': 'RM RMVB',
    'M2TS': 'M2TS MTS TS', 'MP4': 'MP4 M4A M4V', '3GP': '3GP 3G2', 'MPG': 'MPG MPEG VOB', 'EPS': 'EPS AI',
    'GZ': 'GZ TGZ', 'ICO': 'ICO CUR', 'SIT': 'SIT SITX', 'MBOX': 'MBOX MBX', 'FCPEVENT': 'FCPEVENT SQLITE',
}
table = [l.strip() for l in open(sys.argv[1]) if l.strip()]
planted = {l.split('\t')[4].strip() for l in open(sys.argv[2]) if l.strip() and not l.startswith('#')}
types = [t for t in table if not t.startswith('by content:')]
missing = [t for t in types if not planted & set(served_as.get(t, t).split())]
print('signature table: %d types (%s); the image plants %d of them; none planted: %s' % (
    len(types), '; '.join(t for t in table if t.startswith('by content:')) or 'none typed by content',
    len(types) - len(missing), ' '.join(missing) or 'none'))
PY
echo
# Each run has a fixed cost: the process starts, the ring and buffers are set up once, and the end phase
# and the listing follow the search (the driver runs the tree builder without its first-publish pause).
# The marginal rate between a 64 MiB image of the same kind and the big one shows the scan's own speed
# (best of 3 each); the fixed cost is printed beside it.
small="$work/cg-mixed.img"
[[ -f $small ]] || "$here/make-image.py" --pool pool --size 64M --profile mixed --out "$small" >/dev/null
best() {  # best wall time of 3 list-only scans of $1
    local b=999999 t
    for _ in 1 2 3; do
        warm "$1"
        /usr/bin/time -f '%e' -o "$work/best.time" "$driver" --deep --list "$work/best.list" "$1" >/dev/null 2>&1
        t=$(cat "$work/best.time")
        b=$(echo "if ($t < $b) $t else $b" | bc -l)
    done
    echo "$b"
}
t_small=$(best "$small")
t_big=$(best "$image")
small_bytes=$(stat -c %s "$small")

run brelvox-scan-list out-list "$driver" --deep --list "$work/brelvox.list" "$image"
run brelvox-scan-recover out-brelvox "$driver" --deep --list "$work/recover.list" --recover "$work/out-brelvox/o" "$image"
# PhotoRec writes its log in the current folder: run it from its output folder.
peer=0
command -v photorec >/dev/null && peer=1
if [[ $peer == 1 ]]; then
    run photorec-jpg out-pr-jpg photorec_in out-pr-jpg partition_none,fileopt,everything,disable,jpg,enable,options,paranoid,search
    run photorec-everything out-pr-all photorec_in out-pr-all partition_none,fileopt,everything,enable,options,paranoid,search
fi
run foremost-q-jpg out-fm-jpg foremost -q -t jpg -i "$image" -o "$work/out-fm-jpg/o"
run foremost-q-all out-fm-all foremost -q -t all -i "$image" -o "$work/out-fm-all/o"
echo
printf '%-28s %8.2f s (64 MiB: %.2f s): marginal rate %.1f MB/s, the fixed cost about %.2f s\n' \
    "brelvox-scan-list best of 3" "$t_big" "$t_small" \
    "$(echo "($bytes - $small_bytes) / ($t_big - $t_small) / 1000000" | bc -l)" \
    "$(echo "$t_small - $small_bytes * ($t_big - $t_small) / ($bytes - $small_bytes)" | bc -l)"
# The end phase sizes the records left without a size (given-up guesses, pending files) from the device.
echo "brelvox-scan $("$end_phase" "$image")"
echo
echo "speed ratio (peer wall / our wall, > 1: we are faster)"
for other in photorec-jpg photorec-everything foremost-q-jpg foremost-q-all; do
    [[ -n ${wall[$other]:-} ]] || continue
    printf '  %-22s vs brelvox-scan-recover %6.2f   vs brelvox-scan-list %6.2f\n' "$other" \
        "$(echo "${wall[$other]} / ${wall[brelvox-scan-recover]}" | bc -l)" \
        "$(echo "${wall[$other]} / ${wall[brelvox-scan-list]}" | bc -l)"
done
echo
echo "recall against the manifest (whole: the file begins with all its planted bytes; exact: same bytes)"
printf '  %-22s %s\n' brelvox-scan "$("$here/recall.py" "$image.manifest.tsv" brelvox out-brelvox)"
if [[ $peer == 1 ]]; then
    printf '  %-22s %s\n' photorec-jpg "$("$here/recall.py" "$image.manifest.tsv" photorec out-pr-jpg)"
    printf '  %-22s %s\n' photorec-everything "$("$here/recall.py" "$image.manifest.tsv" photorec out-pr-all)"
fi
printf '  %-22s %s\n' foremost-q-jpg "$("$here/recall.py" "$image.manifest.tsv" foremost out-fm-jpg)"
printf '  %-22s %s\n' foremost-q-all "$("$here/recall.py" "$image.manifest.tsv" foremost out-fm-all)"

echo
# Exact recall per type, ours against PhotoRec's (everything), and the bytes the deep scan wrote against
# the bytes of the files the image holds.
echo "exact recall per type (brelvox-scan / photorec-everything)"
"$here/recall.py" --compare "$image.manifest.tsv" brelvox out-brelvox \
    "$([[ $peer == 1 ]] && echo out-pr-all || echo -)"
written=$(find out-brelvox -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
held=$(awk -F'\t' '!/^#/ {s += $2} END {print s + 0}' "$image.manifest.tsv")
printf 'bytes written by brelvox-scan --deep --recover: %d for %d bytes of planted files (%.3fx)\n' \
    "$written" "$held" "$(echo "$written / $held" | bc -l)"

# The target: at least as fast as PhotoRec (everything) on the same image, ours with copy-out, in
# processor time (the steady figure on a shared machine) and in wall time, with recall whole and exact
# at least PhotoRec's.
if [[ $peer == 1 ]]; then
    # A figure of recall.py's first line (the totals; the lines per type follow it).
    field() { head -n 1 <<<"$1" | awk -v k="$2" '{for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1)}'; }
    ours=$("$here/recall.py" "$image.manifest.tsv" brelvox out-brelvox 2>/dev/null)
    theirs=$("$here/recall.py" "$image.manifest.tsv" photorec out-pr-all 2>/dev/null)
    ratio_cpu=$(echo "${cpu[photorec-everything]} / ${cpu[brelvox-scan-recover]}" | bc -l)
    ratio_wall=$(echo "${wall[photorec-everything]} / ${wall[brelvox-scan-recover]}" | bc -l)
    verdict() { [[ $(echo "$1" | bc -l) == 1 ]] && echo met || echo "NOT met"; }
    printf 'target against photorec-everything: processor time %.2fx (%s), wall %.2fx (%s), recall whole %s / %s (%s), exact %s / %s (%s)\n' \
        "$ratio_cpu" "$(verdict "$ratio_cpu >= 1")" "$ratio_wall" "$(verdict "$ratio_wall >= 1")" \
        "$(field "$ours" recall_whole)" "$(field "$theirs" recall_whole)" \
        "$(verdict "$(field "$ours" recall_whole) >= $(field "$theirs" recall_whole)")" \
        "$(field "$ours" recall_exact)" "$(field "$theirs" recall_exact)" \
        "$(verdict "$(field "$ours" recall_exact) >= $(field "$theirs" recall_exact)")"
else
    echo "target against photorec-everything: not measured (PhotoRec is not installed)"
fi

echo
# 64 interleaved MP3 fragments: speed, peak memory and the files the false frame starts became.
stress="$work/stress-mp3.img"
[[ -f $stress ]] || "$here/make-image.py" --pool pool --size 256M --profile mp3-stress --out "$stress" >/dev/null
warm "$stress"
/usr/bin/time -f '%e %M' -o "$work/stress.time" "$driver" --deep --list "$work/stress.list" "$stress" \
    >/dev/null 2>"$work/stress.err"
read -r w rss <"$work/stress.time"
# The file-sector map holds every start the raw search took, the false frame starts included.
starts=$("$end_phase" "$stress" | grep -o '[0-9]* starts' | grep -o '^[0-9]*' || echo '?')
printf '%-28s %8.2f s %9.1f MB/s %8.1f MiB peak  %d MP3 files listed  %s starts in the file-sector map\n' \
    "mp3-stress 256 MiB" "$w" "$(echo "$(stat -c %s "$stress") / $w / 1000000" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
    "$(grep -ci '\.mp3' "$work/stress.list" || true)" "$starts"

if [[ $callgrind == 1 ]]; then
    echo
    echo "callgrind instruction counts of brelvox-scan --deep (whole process, and the per-sector search)"
    for profile in mixed:64M zeros:64M random:64M text:64M guesses:32M guesses-zeros:32M mp3-stress:32M; do
        kind=${profile%%:*}
        sz=${profile##*:}
        img="$work/cg-$kind.img"
        [[ -f $img ]] || "$here/make-image.py" --pool pool --size "$sz" --profile "$kind" --out "$img" >/dev/null
        valgrind --tool=callgrind --callgrind-out-file="$work/cg-$kind.out" "$driver" --deep --list "$work/cg.list" "$img" \
            >/dev/null 2>"$work/cg-$kind.err"
        total=$(grep -o 'Collected : [0-9]*' "$work/cg-$kind.err" | grep -o '[0-9]*$')
        sectors=$(($(stat -c %s "$img") / 512))
        # The search loop's own cost: AnalyzeSectors less the block copies it calls (FinishBlock and
        # the device read; other searchers read the device too, so the callees are taken from its tree).
        read -r analyse finish readcost guesses < <(callgrind_annotate --inclusive=yes --tree=calling \
            "$work/cg-$kind.out" 2>/dev/null | awk '
            /\* .*CRAWSearchController::AnalyzeSectors\(long, long\) \[/ { inb = 1; gsub(",", "", $1); a = $1; next }
            inb && /^ *$/ { inb = 0 }
            inb && />.*FinishBlock/ { gsub(",", "", $1); f = $1 }
            inb && />.*ReadSector/ { gsub(",", "", $1); r = $1 }
            inb && />.*CalcRawFileSize/ { gsub(",", "", $1); g = $1 }
            END { print a + 0, f + 0, r + 0, g + 0 }')
        printf '  %-14s %5s  total %13s Ir  sector loop %7.1f Ir/sector (of which open guesses %7.1f)  block copies %5.2f Ir/byte\n' \
            "$kind" "$sz" "$total" "$(echo "(${analyse:-0} - ${finish:-0} - ${readcost:-0}) / $sectors" | bc -l)" \
            "$(echo "${guesses:-0} / $sectors" | bc -l)" "$(echo "(${finish:-0} + ${readcost:-0}) / ($sectors * 512)" | bc -l)"
    done
fi
