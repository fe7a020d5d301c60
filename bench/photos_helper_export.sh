#!/usr/bin/env bash
# Export throughput of QuillmerePhotoKitHelper against reading and hashing the same file with the system's
# tools: the helper's export (read, hash, write) against `cat FILE > /dev/null` plus `sha256sum FILE`.
# Warm cache, best of three runs each; `openssl dgst` shows the speed of the hash the helper uses.
#
#   bench/photos_helper_export.sh [BUILD_DIR] [SIZE_MIB]      (defaults: build, 1024)
set -euo pipefail

build=${1:-build}
size_mib=${2:-1024}
helper=$build/src/app/QuillmerePhotoKitHelper
[[ -x $helper ]] || { echo "no helper at $helper (build the QuillmerePhotoKitHelper target first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/photos-helper-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/library/files"
file=$work/library/files/original.mov
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$file"
cat > "$work/library/library.json" <<JSON
{"authorization": {"status": 3},
 "assets": [{"id": "BENCH/L0/001", "media_type": 2, "created": 1700000000,
             "resources": [{"type": 2, "filename": "original.mov", "file": "files/original.mov"}]}]}
JSON

now() { date +%s.%N; }
best_of_three() {  # prints the fastest wall time of three runs of "$@"
    local best=""
    for _ in 1 2 3; do
        local start end
        start=$(now)
        "$@" > /dev/null
        end=$(now)
        best=$(echo "$start $end ${best:-inf}" | awk '{t = $2 - $1; if ($3 == "inf" || t < $3) print t; else print $3}')
    done
    echo "$best"
}

export_to() {  # one export through a fresh helper process, as the photo archive does it
    [ -f "$1" ] && rm -f "$1"  # never a device: this runs as root
    printf '{"command":"export","assetID":"BENCH/L0/001","photoKitResourceType":2,"destination":"%s"}\n' "$1" |
        QUILLMERE_PHOTOS_STANDIN_LIBRARY="$work/library" "$helper" | grep -q '"status":"exported"'
}
cat_file() { cat "$file" > /dev/null; }

cat "$file" > /dev/null  # warm the cache
t_cat=$(best_of_three cat_file)
t_sha=$(best_of_three sha256sum "$file")
t_openssl=$(best_of_three openssl dgst -sha256 "$file")
t_export=$(best_of_three export_to "$work/exported.part")

awk -v mib="$size_mib" -v c="$t_cat" -v s="$t_sha" -v e="$t_export" -v o="$t_openssl" 'BEGIN {
    printf "file: %d MiB, warm cache, best of 3\n", mib
    printf "%-40s %8.3f s %8.0f MiB/s\n", "cat FILE > /dev/null", c, mib / c
    printf "%-40s %8.3f s %8.0f MiB/s\n", "sha256sum FILE", s, mib / s
    printf "%-40s %8.3f s %8.0f MiB/s\n", "cat + sha256sum", c + s, mib / (c + s)
    printf "%-40s %8.3f s %8.0f MiB/s\n", "openssl dgst -sha256 FILE (libcrypto)", o, mib / o
    printf "%-40s %8.3f s %8.0f MiB/s\n", "helper export (read, hash, write file)", e, mib / e
    printf "helper export / (cat + sha256sum): %.2f\n", e / (c + s)
}'
