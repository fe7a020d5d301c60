#!/usr/bin/env bash
# How the preview and the duplicate scan grow with a real tree: for each size, a tree of that many regular files
# (make-real-tree.sh: whole copies of the system folders, then part of one more), measured by bench-real-tree.sh
# against the same peers, then deleted. Ends with one table of the medians: wall, CPU and peak memory of ours
# and of the peer, per size.
#
#   bench/real_tree/bench-growth.sh [--build DIR] [--rounds N] [--sizes "N N ..."] [--no-lists] [preview | duplicates | all]
#     --sizes     regular files per tree (default "50000 100000 200000 400000 800000")
#     --no-lists  leaves out the preview's check of its lists against rsync's (it plants changes in a copy of
#                 the whole tree, which takes minutes on the large ones)
#   env: WORK (where the trees go), LINKS=1 (copies after the first hard-linked to it: room for one copy only;
#        right for the preview, which reads no content, but a duplicate scan then finds hard links)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
args=()
sizes="50000 100000 200000 400000 800000"
what=all
while [[ $# -gt 0 ]]; do
    case $1 in
        --build | --rounds) args+=("$1" "$2"); shift 2 ;;
        --sizes) sizes=$2; shift 2 ;;
        --no-lists) args+=(--no-lists); shift ;;
        preview | duplicates | all) what=$1; shift ;;
        -h | --help) sed -n '2,13p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 64 ;;
    esac
done

work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/quillmere-growth.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
for size in $sizes; do
    echo "=== $size files"
    "$here/make-real-tree.sh" "$work/tree" "$size"
    "$here/bench-real-tree.sh" "${args[@]}" --tree "$work/tree" "$what" | tee "$work/out"
    grep '^summary ' "$work/out" >> "$work/summaries" || true
    rm -rf "$work/tree"
done

echo "=== growth, medians; whole-process wall and CPU seconds, peak MiB"
awk '
    { for (i = 3; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
    $2 != "gather" {
        printf "%-10s %8d files  ours %7.2f s cpu %7.2f s %7.1f MiB  peer %7.2f s cpu %7.2f s %7.1f MiB  wall %.2fx cpu %.2fx\n",
            $2, v["files"], v["ours_wall"], v["ours_cpu"], v["ours_kib"] / 1024, v["peer_wall"], v["peer_cpu"],
            v["peer_kib"] / 1024, v["ours_wall"] / v["peer_wall"], v["ours_cpu"] / v["peer_cpu"]
    }
    $2 == "gather" {
        printf "%-10s %8d files  ours %7.2f s (until the hash phase)   find -type f -printf %7.2f s  %.2fx\n",
            $2, v["files"], v["ours_wall"], v["peer_wall"], v["ours_wall"] / v["peer_wall"]
    }' "$work/summaries"
