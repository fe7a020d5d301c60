#!/usr/bin/env bash
# The large-file scan against `find -size +Nc -printf` (and `du -a`), warm cache, in one run each, for both
# measured cases: 200,000 small files with a 1 MB threshold (a few hundred qualify), and the same count of
# 1-200 byte files with a 100-byte threshold (about half qualify). Runs alternate; medians of ROUNDS; the
# bench program prints the ratio to find and the peak memory. With BASELINE (the same program built from
# another revision) its scan is timed in the same rounds and must give the same result digest.
#
#   bench/file_reviewer/bench-against-find.sh OURS [BASELINE] [ROUNDS]
set -euo pipefail

ours=$1
baseline=${2:-}
rounds=${3:-5}
extra=()
[[ -n $baseline ]] && extra=(--baseline "$baseline")

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== 1 MB threshold"
"$ours" compare --runs "$rounds" "${extra[@]}"
echo "== 100-byte threshold, files of 1-200 bytes"
"$ours" compare --runs "$rounds" --threshold 100 --small-max 200 "${extra[@]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
