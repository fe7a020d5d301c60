#!/usr/bin/env bash
# The reclaim scenario of the engine's tests with ITEMS in-process items (preview, archive, reclaim in batches
# of 100 with a pause after the first), ROUNDS times after one unmeasured round, each phase's median on its
# own, against the floor of writing the same files with one fsync each; then once under strace for the
# fsyncs and opens per item of each phase. With BASELINE (the same program built from an earlier commit)
# the two alternate in every round and the ratios are printed.
#
#   bench/photo_archive/bench-reclaim.sh OURS [BASELINE] [ITEMS] [ROUNDS]
set -euo pipefail
ours=$1
baseline=${2:-}
items=${3:-250}
rounds=${4:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-reclaim.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
phases=(preview archive reclaim scenario)

once() {  # binary -> "preview archive reclaim scenario" seconds
    rm -rf "$work/run"
    mkdir -p "$work/run"
    "$1" "$work/run" "$items" | awk '/whole scenario/ { gsub(",", ""); print $2, $5, $8, $12 }'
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
median() {  # column -> median of that column
    awk -v c="$1" '{ print $c }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
counts() {  # binary -> per phase "fsyncs/item opens/item"
    rm -rf "$work/run"
    mkdir -p "$work/run"
    strace -f -o "$work/strace" -e trace=fsync,fdatasync,openat,open,access,faccessat,faccessat2 "$1" "$work/run" "$items" \
        > /dev/null
    awk -v n="$items" '
        /quillmere-bench-phase\// { match($0, /quillmere-bench-phase\/[a-z]+/); phase = substr($0, RSTART + 22, RLENGTH - 22); next }
        phase == "" || phase == "end" { next }
        /fsync\(|fdatasync\(/ { f[phase]++ } /openat\(|open\(/ { o[phase]++ }
        END { printf "preview %.1f/%.1f, archive %.1f/%.1f, reclaim %.1f/%.1f", f["preview"] / n, o["preview"] / n,
              f["archive"] / n, o["archive"] / n, f["reclaim"] / n, o["reclaim"] / n }' "$work/strace"
}

once "$ours" > /dev/null  # warm the cache
[[ -n $baseline ]] && once "$baseline" > /dev/null
: > "$work/ours" ; : > "$work/baseline" ; : > "$work/floor.t"
for ((r = 0; r < rounds; r++)); do
    once "$ours" >> "$work/ours"
    [[ -n $baseline ]] && once "$baseline" >> "$work/baseline"
    floor >> "$work/floor.t"
done
f=$(median 1 < "$work/floor.t")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $items items, medians of $rounds rounds (seconds)"
printf '%-10s %9s' phase ours
[[ -n $baseline ]] && printf ' %9s %9s' baseline ratio
echo
for i in "${!phases[@]}"; do
    o=$(median $((i + 1)) < "$work/ours")
    printf '%-10s %9.3f' "${phases[$i]}" "$o"
    if [[ -n $baseline ]]; then
        b=$(median $((i + 1)) < "$work/baseline")
        printf ' %9.3f %8.2fx' "$b" "$(awk -v a="$o" -v b="$b" 'BEGIN { print (b > 0 ? a / b : 0) }')"
    fi
    echo
done
o=$(median 4 < "$work/ours")
printf 'floor (one fsync per file) %.3f s; whole scenario / floor %.2fx\n' "$f" "$(awk -v a="$o" -v b="$f" 'BEGIN { print a / b }')"
echo "fsyncs/opens per item, ours: $(counts "$ours")"
[[ -n $baseline ]] && echo "fsyncs/opens per item, baseline: $(counts "$baseline")"
exit 0
