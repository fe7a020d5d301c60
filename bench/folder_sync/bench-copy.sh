#!/usr/bin/env bash
# The builtin copy against `cp -a`, warm cache, in one run, into a fresh empty target every round:
#   few    FEW_FILES files of SMALL_BYTES bytes in one folder (default 51): a small sync, where the wait for
#          the disk is most of the time
#   small  FOLDERS x FILES files of SMALL_BYTES bytes (default 2,000 x 100 of 100 bytes)
#   big    BIG_FILES files of 1 MiB (default 2,000, in folders of 100)
# `ours` is `folder_sync_bench copy SRC DST`: a whole sync (scan of both sides, diff, batches, checks) that
# ends with the copies on disk. `cp -a` syncs nothing, so `cp -a + sync` (cp, then `sync -f` of the target's
# file system) is timed too, as the peer that ends where ours ends. A BASELINE (an earlier build of
# folder_sync_bench) runs in the same rounds. Runs alternate; medians of ROUNDS; one unmeasured round first.
# Every copy of ours is checked against the source: the same paths, and for files the same sizes, modes and
# modification times. Each tool's CPU (user + system seconds) is shown beside its wall time.
# FLOOR=1 also times, for the big tree, the raw write of as many MiB on the same file system: `dd` from
# /dev/zero into one file with an fsync at its end (dd+fsync), and with direct I/O past the page cache
# (dd-direct). What the disk takes for those bytes is what no copy of them can go below.
# WRITER=GIB runs every measurement with another program writing beside it: `dd` of up to GIB GiB into a file
# on the same file system, started before each timed command (which starts once WRITER_DIRTY_MIB MiB,
# default 512, wait unwritten in the system, or the writer is done) and stopped after it. A sync of the
# whole file system then waits for the writer's data too.
#
#   bench/folder_sync/bench-copy.sh [OURS] [BASELINE] [ROUNDS]
#   env: FEW_FILES FOLDERS FILES SMALL_BYTES BIG_FILES WORK (a folder on the file system to measure; default
#        TMPDIR) WRITER WRITER_DIRTY_MIB TREES_ONLY (the trees to time, default "few small big")
#        TREES: a folder that keeps the two source trees between runs (made there on the first run, reused
#        after; the same sizes must be asked for each time)
#   Room needed: the two trees and one copy (about 1 GiB of blocks for the small tree, 2 GiB for the big).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
ours=${1:-$root/build/bench/folder_sync/folder_sync_bench}
baseline=${2:-}
rounds=${3:-3}
folders=${FOLDERS:-2000}
files=${FILES:-100}
small_bytes=${SMALL_BYTES:-100}
big_files=${BIG_FILES:-2000}
few_files=${FEW_FILES:-51}
writer_gib=${WRITER:-0}
writer_dirty_mib=${WRITER_DIRTY_MIB:-512}
tree_names=${TREES_ONLY:-few small big}

for tool in cp sync /usr/bin/time "$ours" ${baseline:+"$baseline"}; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done
work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/quillmere-copy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

trees=${TREES:-$work}
if [[ -n ${TREES:-} && -f $TREES/made ]]; then
    echo "reusing the trees in $trees"
else
    echo "building trees in $trees"
    mkdir -p "$trees"
    "$ours" makeTree "$trees/few" 1 "$few_files" "$small_bytes" > /dev/null
    "$ours" makeTree "$trees/small" "$folders" "$files" "$small_bytes" > /dev/null
    "$ours" makeTree "$trees/big" "$(((big_files + 99) / 100))" 100 1048576 > /dev/null
    touch "$trees/made"
fi
find "$trees/few" "$trees/small" "$trees/big" -type f -exec cat {} + > /dev/null  # warm cache

# Folders are listed by name only: the copier carries the metadata of files, not of the folders it makes.
listing() { (cd "$1" && find . -mindepth 1 \( -type f -printf '%P f %s %m %T@\n' \) -o -printf '%P %y\n' | LC_ALL=C sort); }
for tree in $tree_names; do listing "$trees/$tree" > "$work/$tree.list"; done

# A new folder each run; the last one is deleted first, outside the timing, so that the disk holds one copy
# at a time (keeping them all would fill a shared disk within a few rounds).
runs=0
fresh_target() {
    [[ -n ${dst:-} ]] && rm -rf "$dst"
    runs=$((runs + 1)); dst=$work/dst.$runs; mkdir "$dst"; sync
}
cp_sync() { cp -a "$1/." "$2" && sync -f "$2"; }
export -f cp_sync

unwritten_mib() { awk '/^(Dirty|Writeback):/ { kb += $2 } END { print int(kb / 1024) }' /proc/meminfo; }
writer_pid=
start_writer() {
    [[ $writer_gib -gt 0 ]] || return 0
    dd if=/dev/zero of="$work/writer" bs=1M count=$((writer_gib * 1024)) status=none &
    writer_pid=$!
    while kill -0 "$writer_pid" 2> /dev/null && [[ $(unwritten_mib) -lt $writer_dirty_mib ]]; do sleep 0.1; done
}
stop_writer() {
    [[ -n $writer_pid ]] || return 0
    kill "$writer_pid" 2> /dev/null || true
    wait "$writer_pid" 2> /dev/null || true
    writer_pid=
    rm -f "$work/writer"
}
trap 'stop_writer; rm -rf "$work"' EXIT INT TERM

: > "$work/results"
measure() {  # tree name command...  -> appends "tree name wall peak_kib cpu"
    local tree=$1 name=$2
    shift 2
    fresh_target
    start_writer
    /usr/bin/time -f '%e %M %U %S' -o "$work/time" "${@//@DST@/$dst}" > "$work/out" 2>&1 || {
        stop_writer; echo "failed: $*" >&2; cat "$work/out" >&2; exit 1
    }
    stop_writer
    read -r wall kib user sys < "$work/time"
    [[ ${record:-1} -eq 1 ]] && echo "$tree $name $wall $kib $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >> "$work/results"
    if [[ $name != cp* && $name != dd* ]] && ! cmp -s <(listing "$dst") "$work/$tree.list"; then
        echo "$name: the copy of $tree differs from its source" >&2
        exit 1
    fi
}
round() {
    local tree
    for tree in $tree_names; do
        measure "$tree" ours "$ours" copy "$trees/$tree" @DST@
        measure "$tree" cp cp -a "$trees/$tree/." @DST@
        [[ -n $baseline ]] && measure "$tree" baseline "$baseline" copy "$trees/$tree" @DST@
        measure "$tree" cp+sync bash -c 'cp_sync "$0" "$1"' "$trees/$tree" @DST@
    done
    if [[ ${FLOOR:-0} -eq 1 ]]; then
        measure big dd+fsync dd if=/dev/zero of=@DST@/floor bs=1M count="$big_files" conv=fsync status=none
        measure big dd-direct dd if=/dev/zero of=@DST@/floor bs=4M count="$(((big_files + 3) / 4))" oflag=direct status=none
    fi
}

record=0 round
for ((r = 0; r < rounds; r++)); do round; done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { awk -v t="$1" -v n="$2" -v c="$3" '$1 == t && $2 == n { print $c }' "$work/results" | median; }
echo "load average: $(cut -d ' ' -f 1-3 /proc/loadavg); medians of $rounds$([[ $writer_gib -gt 0 ]] && echo ", a writer of up to $writer_gib GiB beside")"
printf '%-6s %-9s %8s %8s %9s %9s %12s %11s\n' tree tool wall cpu "peak MiB" "ours/cp" "ours/cp+sync" "cpu/cp+sync"
for tree in $tree_names; do
    o=$(col "$tree" ours 3)
    c=$(col "$tree" cp 3)
    cs=$(col "$tree" cp+sync 3)
    ccs=$(col "$tree" cp+sync 5)
    for name in ours baseline cp cp+sync dd+fsync dd-direct; do
        grep -q "^$tree $name " "$work/results" || continue
        w=$(col "$tree" "$name" 3)
        k=$(col "$tree" "$name" 4)
        u=$(col "$tree" "$name" 5)
        awk -v t="$tree" -v n="$name" -v w="$w" -v k="$k" -v u="$u" -v c="$c" -v cs="$cs" -v ccs="$ccs" 'BEGIN {
            if (n == "ours" || n == "baseline") printf "%-6s %-9s %8.2f %8.2f %9.1f %8.2fx %11.2fx %10.2fx\n", t, n, w, u, k / 1024, w / c, w / cs, u / ccs
            else printf "%-6s %-9s %8.2f %8.2f %9.1f\n", t, n, w, u, k / 1024 }'
    done
done
