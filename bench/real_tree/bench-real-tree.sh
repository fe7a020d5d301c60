#!/usr/bin/env bash
# Our engines against their peers on a real tree (make-real-tree.sh), warm cache, in one run:
#   preview     the two-sided preview of two equal trees, the target a hard-linked copy (`cp -al`), against
#               `rsync -a --dry-run --itemize-changes`; every file must come out unchanged. Then, once and
#               untimed, the preview of a target with changes planted in it (files gone, grown, touched by a
#               second or by less than one, added, a folder gone, a file that is a folder there) against what
#               rsync itemizes for it (with --delete and our default excludes): the same files to copy and the
#               same regular files only on the target, or the script fails.
#   duplicates  the duplicate scan at minimum size 1 against `jdupes -r -q`, and its gather phase (until the
#               scan reports its first phase after it) against `find -type f -printf` listing the same tree
#               with each file's size and time; the groups are checked once against `jdupes -r -q -H` (which,
#               like ours, takes hard links to one file for duplicates).
# Runs alternate (ours, the peer, the baseline's when given); one unmeasured round first; medians of ROUNDS.
# Each tool's wall time, CPU (user + system) and peak resident memory are whole-process figures from
# /usr/bin/time. Ends with one "summary" line per work, for bench-growth.sh.
#
#   bench/real_tree/bench-real-tree.sh [--build DIR] [--baseline DIR] [--tree DIR | --files N] [--rounds N]
#                                      [--no-lists] [preview | duplicates | all]
#     --build     the build folder with the benchmarks (default build/; configured with -DQM_BUILD_BENCH=ON)
#     --baseline  another build folder whose programs run in the same rounds (an earlier revision)
#     --tree      a tree made by make-real-tree.sh; else one is made for this run, of FILES regular files
#                 (default: one copy of the system folders), and deleted at the end
#     --no-lists  leaves out the check of the preview's lists against rsync's (and the baseline's)
#   env: WORK (where the trees and copies go; default TMPDIR), LINKS (passed to make-real-tree.sh)
# Tree names must hold no line breaks (the lists are compared line by line).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
baseline=
tree=
files=
rounds=5
what=all
lists=1
while [[ $# -gt 0 ]]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --baseline) baseline=$2; shift 2 ;;
        --tree) tree=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --no-lists) lists=0; shift ;;
        preview | duplicates | all) what=$1; shift ;;
        -h | --help) sed -n '2,24p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 64 ;;
    esac
done

preview_bench=$build/bench/folder_sync/folder_sync_bench
dupes_bench=$build/bench/duplicate_finder/bench_duplicate_finder
for tool in rsync find cp awk /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ $what == duplicates ]] || [[ -x $preview_bench ]] || { echo "missing: $preview_bench" >&2; exit 1; }
if [[ $what != preview ]]; then
    command -v jdupes > /dev/null || { echo "missing: jdupes (apt-get install jdupes)" >&2; exit 1; }
    [[ -x $dupes_bench ]] || { echo "missing: $dupes_bench" >&2; exit 1; }
fi

work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/quillmere-real-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
if [[ -z $tree ]]; then
    tree=$work/tree
    "$root/bench/real_tree/make-real-tree.sh" "$tree" $files
fi
tree=$(cd "$tree" && pwd)
count=$(find "$tree" -type f | wc -l)
echo "tree $tree: $count regular files, $(find "$tree" -type d | wc -l) folders"

measure() {  # name command...  -> appends "name wall cpu peak_kib"; the output kept in work/name.out
    local name=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > "$work/$name.out" 2> "$work/$name.err" || {
        echo "failed: $*" >&2; cat "$work/$name.err" >&2; exit 1
    }
    read -r wall user sys kib < "$work/time"
    echo "$name $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kib" >> "$work/results"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$work/results" | median; }
report() {  # heading peer names...: a table of the medians with each one's ratios to the peer
    local heading=$1 peer=$2
    shift 2
    local pw pc pk
    pw=$(col "$peer" 2)
    pc=$(col "$peer" 3)
    pk=$(col "$peer" 4)
    echo "== $heading: medians of $rounds, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
    printf '%-16s %8s %8s %9s %10s %10s %10s\n' tool wall cpu "peak MiB" "wall/peer" "cpu/peer" "mem/peer"
    for name in "$@" "$peer"; do
        grep -q "^$name " "$work/results" || continue
        awk -v n="$name" -v w="$(col "$name" 2)" -v c="$(col "$name" 3)" -v k="$(col "$name" 4)" \
            -v pw="$pw" -v pc="$pc" -v pk="$pk" 'BEGIN {
            printf "%-16s %8.2f %8.2f %9.1f %9.2fx %9.2fx %9.2fx\n", n, w, c, k / 1024, w / pw, (pc > 0 ? c / pc : 0), k / pk }'
    done
}
summary() {  # work name peer: one line of figures
    echo "summary $1 files=$count ours_wall=$(col "$2" 2) ours_cpu=$(col "$2" 3) ours_kib=$(col "$2" 4)" \
        "peer_wall=$(col "$3" 2) peer_cpu=$(col "$3" 3) peer_kib=$(col "$3" 4)"
}

# Our default excludes, as rsync patterns, for the list check.
excludes=(--exclude=.DS_Store --exclude='._*' --exclude=.Trash/ --exclude=.Trashes/ --exclude=.Spotlight-V100/
          --exclude=.fseventsd/ --exclude=TemporaryItems/ --exclude=Thumbs.db --exclude=desktop.ini
          --exclude='$RECYCLE.BIN/')

lists_status=0

# Changes planted into a hard-linked copy; a planted file is first made a file of its own, so that the tree it
# was linked from keeps its status.
own_copy() { cp -p "$1" "$1.planting" && mv "$1.planting" "$1"; }
plant_changes() {
    local dst=$1 f seconds
    find "$dst" -mindepth 4 -type d -printf '%P\n' | LC_ALL=C sort | awk 'NR % 400 == 7' |
        while IFS= read -r f; do [[ -d $dst/$f ]] && rm -rf "${dst:?}/$f"; done
    find "$dst" -type f -printf '%P\n' | LC_ALL=C sort > "$work/planted.list"
    while IFS= read -r f; do
        rm -f "$dst/$f"
    done < <(awk 'NR % 1000 == 1' "$work/planted.list")
    while IFS= read -r f; do  # one byte more, the same time
        own_copy "$dst/$f" && printf x >> "$dst/$f" && touch -r "$tree/$f" "$dst/$f"
    done < <(awk 'NR % 1000 == 2' "$work/planted.list")
    while IFS= read -r f; do  # the same size, a second later
        seconds=$(stat -c %Y "$dst/$f")
        own_copy "$dst/$f" && touch -h -d "@$((seconds + 1))" "$dst/$f"
    done < <(awk 'NR % 1000 == 3' "$work/planted.list")
    while IFS= read -r f; do  # within the same second: unchanged for both tools
        seconds=$(stat -c %Y "$dst/$f")
        own_copy "$dst/$f" && touch -h -d "@$seconds.5" "$dst/$f"
    done < <(awk 'NR % 1000 == 4' "$work/planted.list")
    while IFS= read -r f; do
        printf 'only here\n' > "$dst/$f.target-only"
    done < <(awk 'NR % 1000 == 5' "$work/planted.list")
    while IFS= read -r f; do
        mkdir -p "$dst/$(dirname "$f")/target-only-folder/inner"
        printf 'a\n' > "$dst/$(dirname "$f")/target-only-folder/a"
        printf 'b\n' > "$dst/$(dirname "$f")/target-only-folder/inner/b"
    done < <(awk 'NR % 5000 == 6' "$work/planted.list")
    while IFS= read -r f; do  # a folder where the source has a file
        rm -f "$dst/$f" && mkdir "$dst/$f" && printf 'inside\n' > "$dst/$f/inside"
    done < <(awk 'NR % 1000 == 8' "$work/planted.list")
}

check_lists() {  # the preview of a planted target against rsync's itemized changes
    local dst=$work/planted
    cp -al "$tree" "$dst"
    plant_changes "$dst"
    mkdir "$work/lists"
    "$preview_bench" preview "$tree" "$dst" "$work/lists" > "$work/planted.out"
    rsync -a --dry-run --delete --out-format='%i|%n' "${excludes[@]}" "$tree/" "$dst/" > "$work/rsync-planted.out"
    cat "$work/lists/source_only.txt" "$work/lists/changed.txt" | LC_ALL=C sort > "$work/ours.copy"
    LC_ALL=C sort "$work/lists/target_only.txt" > "$work/ours.extra"
    awk -F '|' '$1 ~ /^>f/ { print substr($0, index($0, "|") + 1) }' "$work/rsync-planted.out" | LC_ALL=C sort > "$work/rsync.copy"
    # rsync names every entry it deletes: the regular ones of the target are ours' target-only files.
    (cd "$dst" && find . -type f -printf '%P\n') | LC_ALL=C sort > "$work/dst.files"
    awk -F '|' '$1 ~ /^\*deleting/ { print substr($0, index($0, "|") + 1) }' "$work/rsync-planted.out" | LC_ALL=C sort |
        LC_ALL=C comm -12 - "$work/dst.files" > "$work/rsync.extra"
    local status=0
    for kind in copy extra; do
        if ! cmp -s "$work/ours.$kind" "$work/rsync.$kind"; then
            echo "the preview's $kind list differs from rsync's:" >&2
            diff "$work/ours.$kind" "$work/rsync.$kind" | head -20 >&2
            status=1
        fi
    done
    if [[ -n $baseline ]]; then  # the same lists, in the same order, as the baseline's
        mkdir "$work/lists-baseline"
        "$baseline/bench/folder_sync/folder_sync_bench" preview "$tree" "$dst" "$work/lists-baseline" > "$work/planted-baseline.out"
        for list in source_only changed target_only; do
            cmp -s "$work/lists/$list.txt" "$work/lists-baseline/$list.txt" || { echo "$list differs from the baseline's" >&2; status=1; }
        done
        [[ $(cut -d ' ' -f 3- "$work/planted.out") == $(cut -d ' ' -f 3- "$work/planted-baseline.out") ]] ||
            { echo "the counts differ from the baseline's" >&2; status=1; }
    fi
    echo "planted target: $(cut -d ' ' -f 3- "$work/planted.out"); to copy $(wc -l < "$work/ours.copy")," \
        "target-only $(wc -l < "$work/ours.extra"): $([[ $status -eq 0 ]] && echo "the same as rsync's" || echo DIFFERENT)"
    rm -rf "$dst"
    lists_status=$status
}

bench_preview() {
    local dst=$work/linked
    cp -al "$tree" "$dst"
    preview_checked() {  # name program: every file unchanged
        measure "$1" "$2" preview "$tree" "$dst"
        grep -q "source=$count target=$count new=0 changed=0 target_only=0 unchanged=$count" "$work/$1.out" || {
            echo "unexpected preview: $(cat "$work/$1.out")" >&2; exit 1
        }
    }
    : > "$work/results"
    "$preview_bench" preview "$tree" "$dst" > /dev/null
    rsync -a --dry-run --itemize-changes "$tree/" "$dst/" > /dev/null
    for ((r = 0; r < rounds; r++)); do
        preview_checked ours "$preview_bench"
        measure rsync rsync -a --dry-run --itemize-changes "$tree/" "$dst/"
        if [[ -n $baseline ]]; then preview_checked baseline "$baseline/bench/folder_sync/folder_sync_bench"; fi
    done
    [[ -s $work/rsync.out ]] && { echo "rsync found differences between the equal trees" >&2; exit 1; }
    report "preview of two equal trees against rsync -a --dry-run" rsync ours baseline
    summary preview ours rsync
    rm -rf "$dst"
    if [[ $lists -eq 1 ]]; then check_lists; fi
}

gather_seconds() {  # from a scan's standard error: when its first phase after the gather began
    awk '/ from / && $1 != "gather" { print $3; exit }' "$1"
}

bench_duplicates() {
    : > "$work/results"
    : > "$work/gather"
    "$dupes_bench" "$tree" > /dev/null 2>&1
    jdupes -r -q "$tree" > /dev/null
    for ((r = 0; r < rounds; r++)); do
        measure ours "$dupes_bench" "$tree"
        echo "gather-ours $(gather_seconds "$work/ours.err")" >> "$work/gather"
        measure jdupes jdupes -r -q "$tree"
        measure find find "$tree" -type f -printf '%s %T@ %p\n'
        if [[ -n $baseline ]]; then
            measure baseline "$baseline/bench/duplicate_finder/bench_duplicate_finder" "$tree"
            echo "gather-baseline $(gather_seconds "$work/baseline.err")" >> "$work/gather"
        fi
    done
    report "duplicate scan, minimum size 1, against jdupes -r -q" jdupes ours baseline
    local find_wall
    find_wall=$(col find 2)
    echo "find -type f -printf: $find_wall s, cpu $(col find 3) s, $(awk -v k="$(col find 4)" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
    for name in ours baseline; do
        grep -q "^gather-$name " "$work/gather" || continue
        awk -v n="$name" -v f="$find_wall" -v g="$(awk -v n="gather-$name" '$1 == n { print $2 }' "$work/gather" | median)" \
            'BEGIN { printf "gather phase of %s: %.2f s, %.2fx find\n", n, g, g / f }'
    done
    summary duplicates ours jdupes
    echo "summary gather files=$count ours_wall=$(awk '$1 == "gather-ours" { print $2 }' "$work/gather" | median) peer_wall=$find_wall"

    jdupes -r -q -H "$tree" > "$work/jdupes-links.out"
    # Both print a group's paths one a line and a blank line after it.
    python3 - "$work/ours.out" "$work/jdupes-links.out" <<'PY'
import sys
def sets(name):
    with open(name, "rb") as f:
        return {frozenset(block.split(b"\n")) for block in f.read().split(b"\n\n") if block.strip(b"\n")}
ours, peer = sets(sys.argv[1]), sets(sys.argv[2])
if ours == peer:
    print(f"groups: {len(ours)}, the same as jdupes -H's")
else:
    print(f"groups: ours {len(ours)}, jdupes -H {len(peer)}; {len(ours - peer)} of ours and {len(peer - ours)} of its differ")
PY
}

[[ $what == duplicates ]] || bench_preview
[[ $what == preview ]] || bench_duplicates
exit "$lists_status"
