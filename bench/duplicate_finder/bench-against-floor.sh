#!/usr/bin/env bash
# Duplicate scan against a floor of plain tools, warm cache, in one run: 3,000 files of 4 KiB to 8 MiB in 646
# duplicate sets with same-size decoys (some differ in the first block, some only in the last byte). The floor
# is `sha256sum` over exactly the files whose size another file shares (8 processes, like our 8 threads) and
# `cat` of the same files. Runs alternate; medians of ROUNDS. The groups must equal the sets that the floor's
# digests give, and those of BASELINE when one is named (an earlier build of bench_duplicate_finder). When
# jdupes is installed, `jdupes -r -q` on the same tree is timed in the same rounds too.
#
#   bench/duplicate_finder/bench-against-floor.sh OURS [BASELINE] [ROUNDS]
set -euo pipefail

ours=$1
baseline=${2:-}
rounds=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-dupes-floor.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
tree=$work/tree
mkdir -p "$tree"

python3 - "$tree" <<'PY'
import math, os, random, sys
root = sys.argv[1]
rng = random.Random(24)
def size():
    return int(math.exp(rng.uniform(math.log(4096), math.log(8 * 1048576))))
def write(rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
files = 0
for g in range(646):
    data = rng.randbytes(size())
    for c in range(2 + g % 3 // 2):
        write(f"sets/d{g % 40}/c{c}/s{g}.bin", data); files += 1
    if g % 2 == 0:  # same size, other first block
        write(f"decoys/first/f{g}.bin", rng.randbytes(len(data))); files += 1
    elif g % 5 == 1:  # same size, only the last byte differs
        write(f"decoys/last/l{g}.bin", data[:-1] + bytes([data[-1] ^ 1])); files += 1
u = 0
while files < 3000:
    write(f"unique/u{u % 50}/u{u}.bin", rng.randbytes(size())); files += 1; u += 1
PY

# The floor's input: every file whose size another file shares.
find "$tree" -type f -printf '%s\t%p\n' | sort -t "$(printf '\t')" -k1,1n |
    awk -F '\t' '{ n[$1]++; p[NR] = $2; s[NR] = $1 } END { for (i = 1; i <= NR; i++) if (n[s[i]] > 1) print p[i] }' |
    tr '\n' '\0' > "$work/candidates"  # the tree's names hold no line breaks
find "$tree" -type f -exec cat {} + > /dev/null  # warm cache

# One set a line, paths sorted and joined by "|", sets sorted.
sets_of_ours() {
    awk 'NF == 0 { if (line != "") print line; line = ""; next } { line = line == "" ? $0 : line "|" $0 }
         END { if (line != "") print line }' "$1" |
        while IFS= read -r line; do tr '|' '\n' <<< "$line" | LC_ALL=C sort | paste -sd '|'; done | LC_ALL=C sort
}
sets_of_digests() {
    LC_ALL=C sort "$1" | awk '{ d = $1; sub(/^[0-9a-f]+  /, ""); if (d == last) line = line "|" $0;
                                else { if (n > 1) print line; line = $0; n = 0 } last = d; n++ }
                               END { if (n > 1) print line }' | LC_ALL=C sort
}

measure() {  # name command...  -> appends "name wall cpu peak_kib"
    local name=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > "$work/$name.out" 2> /dev/null
    read -r wall user sys kib < "$work/time"
    echo "$name $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kib" >> "$work/results"
}
floor_sha() { xargs -0 -P 8 -n 32 sha256sum < "$work/candidates"; }
floor_cat() { xargs -0 -P 8 -n 32 cat < "$work/candidates" > /dev/null; }
export -f floor_sha floor_cat
export work

: > "$work/results"
for ((r = 0; r < rounds; r++)); do
    measure ours "$ours" "$tree"
    [[ -n $baseline ]] && measure baseline "$baseline" "$tree"
    measure sha256sum bash -c floor_sha
    measure cat bash -c floor_cat
    if command -v jdupes > /dev/null; then measure jdupes jdupes -r -q "$tree"; fi
done

status=0
sets_of_ours "$work/ours.out" > "$work/ours.sets"
sets_of_digests "$work/sha256sum.out" > "$work/floor.sets"
cmp -s "$work/ours.sets" "$work/floor.sets" || { echo "groups differ from the floor's digests" >&2; status=1; }
if [[ -n $baseline ]]; then
    cmp -s "$work/ours.out" "$work/baseline.out" || { echo "groups differ from the baseline's" >&2; status=1; }
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$work/results" | median; }
ours_wall=$(col ours 2)
ours_cpu=$(col ours 3)
printf '%s files, %s candidates, %s sets found\n' "$(find "$tree" -type f | wc -l)" \
    "$(tr -cd '\0' < "$work/candidates" | wc -c)" "$(wc -l < "$work/ours.sets")"
printf '%-10s %8s %8s %9s %12s %11s\n' tool wall cpu "peak MiB" "ours/wall" "ours/cpu"
for name in ours baseline sha256sum cat jdupes; do
    grep -q "^$name " "$work/results" || continue
    w=$(col "$name" 2)
    c=$(col "$name" 3)
    k=$(col "$name" 4)
    awk -v n="$name" -v w="$w" -v c="$c" -v k="$k" -v ow="$ours_wall" -v oc="$ours_cpu" \
        'BEGIN { printf "%-10s %8.2f %8.2f %9.1f %11.2fx %10.2fx\n", n, w, c, k / 1024, ow / w, (c > 0 ? oc / c : 0) }'
done
echo "same groups: $([[ $status -eq 0 ]] && echo yes || echo NO)"
exit "$status"
