#!/usr/bin/env bash
# Preview, archive and reclaim of ITEMS in-process items, ROUNDS times (median), against the floor of writing the same
# files with one fsync each; then once under strace for the fsyncs and opens per item.
# With BASELINE (an earlier build of photo_archive_reclaim_bench) the two alternate.
#
#   bench/photo_archive/bench-reclaim.sh OURS [BASELINE] [ITEMS] [ROUNDS]
set -euo pipefail
ours=$1
baseline=${2:-}
items=${3:-250}
rounds=${4:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-reclaim.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

once() {  # binary -> seconds of archive and reclaim
    rm -rf "$work/run"
    mkdir -p "$work/run"
    "$1" "$work/run" "$items" | awk '/archive and reclaim/ { print $(NF - 1) }'  # preview, archive and reclaim
}
floor() {  # the same small files written with one fsync each
    rm -rf "$work/floor"
    mkdir -p "$work/floor"
    python3 - "$work/floor" "$items" <<'PY'
import os, sys, time
folder, items = sys.argv[1], int(sys.argv[2])
start = time.monotonic()
for i in range(items):
    fd = os.open(os.path.join(folder, str(i)), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, b"ID%05d" % i)
    os.fsync(fd)
    os.close(fd)
print("%.3f" % (time.monotonic() - start))
PY
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$work/ours" ; : > "$work/baseline" ; : > "$work/floor.t"
for ((r = 0; r < rounds; r++)); do
    once "$ours" >> "$work/ours"
    [[ -n $baseline ]] && once "$baseline" >> "$work/baseline"
    floor >> "$work/floor.t"
done
counts() {  # binary -> "fsyncs opens" per item
    rm -rf "$work/run"
    mkdir -p "$work/run"
    strace -f -c -o "$work/strace" -e trace=fsync,fdatasync,openat,open "$1" "$work/run" "$items" > /dev/null
    awk -v n="$items" '$NF == "fsync" || $NF == "fdatasync" { f += $4 } $NF == "openat" || $NF == "open" { o += $4 }
                       END { printf "%.1f fsyncs, %.1f opens per item", f / n, o / n }' "$work/strace"
}
o=$(median < "$work/ours")
f=$(median < "$work/floor.t")
printf '%d items: ours %.3f s (%s), floor (one fsync per file) %.3f s, ratio %.2fx\n' "$items" "$o" "$(counts "$ours")" "$f" \
    "$(awk -v a="$o" -v b="$f" 'BEGIN { print a / b }')"
if [[ -n $baseline ]]; then
    b=$(median < "$work/baseline")
    printf 'baseline %.3f s (%s), ours / baseline %.3fx\n' "$b" "$(counts "$baseline")" "$(awk -v a="$o" -v b="$b" 'BEGIN { print a / b }')"
fi
