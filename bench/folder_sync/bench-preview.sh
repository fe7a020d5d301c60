#!/usr/bin/env bash
# The two-sided preview of two identical trees against `rsync -a --dry-run`, warm cache, in one run: 200,000
# files of 1-200 bytes in 2,000 folders, the target a `cp -a` copy of the source (same sizes and times). One
# unmeasured round of each first; then ours, the peer and (when named) a baseline build alternate, ROUNDS
# times. Prints the medians, the ratio ours / rsync (and baseline / rsync), the load average, and ours' peak
# resident memory per file per side (peak RSS / (2 x files)), and the CPU time of each beside its wall time.
# The preview must find every file unchanged.
#
#   bench/folder_sync/bench-preview.sh OURS [BASELINE] [ROUNDS]
#     OURS, BASELINE: folder_sync_bench programs (build/bench/folder_sync/folder_sync_bench)
#   FOLDERS, FILES_PER_FOLDER, BYTES (e.g. 1-200) and WORK (a folder to build the trees in) may be set.
set -euo pipefail

ours=$1
baseline=${2:-}
rounds=${3:-5}
folders=${FOLDERS:-2000}
per_folder=${FILES_PER_FOLDER:-100}
bytes=${BYTES:-1-200}
files=$((folders * per_folder))
for tool in rsync cp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/quillmere-preview-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
echo "Building $files files of $bytes bytes in $folders folders, twice"
"$ours" makeTree "$work/src" "$folders" "$per_folder" "$bytes"
cp -a "$work/src" "$work/dst"

# Runs one command under /usr/bin/time; appends "seconds peak_kb cpu_seconds" to the named file.
measure() {
  local into=$1
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "failed: $*" >&2
    cat "$work/err.txt" >&2
    exit 1
  }
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt" >>"$into"
}

preview_checked() {  # ours or the baseline; every file must come out unchanged
  measure "$1" "$2" preview "$work/src" "$work/dst"
  grep -q "source=$files target=$files new=0 changed=0 target_only=0 unchanged=$files" "$work/out.txt" || {
    echo "unexpected preview: $(cat "$work/out.txt")" >&2
    exit 1
  }
}

"$ours" preview "$work/src" "$work/dst" >/dev/null
rsync -a --dry-run "$work/src/" "$work/dst/"
[ -z "$baseline" ] || "$baseline" preview "$work/src" "$work/dst" >/dev/null
for _ in $(seq "$rounds"); do
  preview_checked "$work/ours.txt" "$ours"
  measure "$work/rsync.txt" rsync -a --dry-run "$work/src/" "$work/dst/"
  [ -z "$baseline" ] || preview_checked "$work/baseline.txt" "$baseline"
done

median() { sort -n -k"$2" "$1" | awk -v n="$rounds" -v k="$2" 'NR == int((n + 1) / 2) { print $k }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
rsync_s=$(median "$work/rsync.txt" 1)
rsync_cpu=$(median "$work/rsync.txt" 3)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median of $rounds rounds, wall seconds, CPU seconds (user + system) and peak resident memory"
report() {
  local s kb cpu
  s=$(median "$2" 1)
  kb=$(median "$2" 2)
  cpu=$(median "$2" 3)
  printf '%-22s %7s s  cpu %6s s  %7.1f MiB  wall to rsync %s  cpu to rsync %s  %s bytes per file per side\n' "$1" "$s" \
    "$cpu" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$(ratio "$s" "$rsync_s")" "$(ratio "$cpu" "$rsync_cpu")" \
    "$(awk -v k="$kb" -v n="$files" 'BEGIN { printf "%.0f", k * 1024 / (2 * n) }')"
}
report "ours" "$work/ours.txt"
[ -z "$baseline" ] || report "baseline" "$work/baseline.txt"
printf '%-22s %7s s  cpu %6s s  %7.1f MiB\n' "rsync -a --dry-run" "$rsync_s" "$rsync_cpu" \
  "$(awk -v k="$(median "$work/rsync.txt" 2)" 'BEGIN { print k / 1024 }')"
