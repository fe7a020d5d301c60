#!/usr/bin/env bash
# Builds a real tree for the benchmarks: a copy of system folders that every Debian machine has (/usr/share,
# /usr/lib and /usr/include: about 140,000 files, deep folders, many small files, links, a few hard links),
# with a few planted chains of folders 100 deep (paths near 3,000 bytes, under PATH_MAX so that the peers walk
# them too).
#
#   bench/real_tree/make-real-tree.sh ROOT [FILES]
#
# Without FILES: one whole copy in ROOT/r1. With FILES: as many whole copies (ROOT/r1, ROOT/r2, ...) as fit in
# FILES regular files, then the first files of one more copy, in path order, up to FILES; the planted files
# come on top. Every copy is made with `rsync -aH`: names, sizes, modes, times and the hard links inside one
# copy are those of the system's. ROOT must not exist yet.
#   env: FOLDERS        the system folders to copy (default "/usr/share /usr/lib /usr/include")
#        LINKS=1        the copies after the first are hard-linked to it (`cp -al`): the same names and
#                       status for a fraction of the room, for work that reads no content (a preview);
#                       a duplicate scan would then see hard links, not copies
#        DEEP=0         plants no deep chains
# Prints the counts of regular files, folders and links and the room taken.
set -euo pipefail

root=${1:?usage: make-real-tree.sh ROOT [FILES]}
want=${2:-}
folders=${FOLDERS:-/usr/share /usr/lib /usr/include}
links=${LINKS:-0}
deep=${DEEP:-1}

for tool in rsync find cp awk; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -e $root ]] && { echo "$root exists already" >&2; exit 1; }
mkdir -p "$root"
list=$(mktemp "${TMPDIR:-/tmp}/real-tree-list.XXXXXX")
trap 'rm -f "$list" "$list.part"' EXIT INT TERM

# Every entry that is no folder, relative to /, NUL-separated, in path order; the regular files counted.
relative=()
for folder in $folders; do relative+=("${folder#/}"); done
(cd / && find "${relative[@]}" ! -type d -printf '%y %p\0') | LC_ALL=C sort -z > "$list"
per_copy=$(tr -cd '\0' < <(grep -z '^f ' "$list") | wc -c)
[[ $per_copy -gt 0 ]] || { echo "no files in $folders" >&2; exit 1; }
want=${want:-$per_copy}
whole=$((want / per_copy))
rest=$((want % per_copy))

# The first `n` regular files in path order, with every other entry before the last of them.
first_files() {
    awk -v RS='\0' -v ORS='\0' -v n="$1" '{ if (substr($0, 1, 2) == "f ") { if (++files > n) exit } print substr($0, 3) }' "$list"
}

copy_number=0
copy_from_system() {  # into a fresh ROOT/rN, the whole list or its first $1 files
    copy_number=$((copy_number + 1))
    local into=$root/r$copy_number
    mkdir -p "$into"
    if [[ -n ${1:-} ]]; then
        first_files "$1" > "$list.part"
    else
        awk -v RS='\0' -v ORS='\0' '{ print substr($0, 3) }' "$list" > "$list.part"
    fi
    # Exit 24 (files vanished during the copy) is a live system's and harmless here.
    rsync -aH --from0 --files-from="$list.part" / "$into/" || [[ $? -eq 24 ]]
}

if [[ $whole -ge 1 ]]; then
    copy_from_system
    for ((c = 2; c <= whole; c++)); do
        if [[ $links -eq 1 ]]; then
            copy_number=$((copy_number + 1))
            cp -al "$root/r1" "$root/r$copy_number"
        else
            copy_from_system
        fi
    done
fi
if [[ $rest -gt 0 ]]; then
    if [[ $links -eq 1 && $whole -ge 1 ]]; then
        first_files "$rest" > "$list.part"
        copy_number=$((copy_number + 1))
        mkdir -p "$root/r$copy_number"
        rsync -aH --from0 --files-from="$list.part" --link-dest="$root/r1" "$root/r1/" "$root/r$copy_number/"
    else
        copy_from_system "$rest"
    fi
fi

if [[ $deep -eq 1 ]]; then
    # Eight chains of 100 folders with 24-byte names, a small file at every level.
    for ((chain = 0; chain < 8; chain++)); do
        path=$root/deep/chain-$chain
        for ((level = 0; level < 100; level++)); do
            path=$path/$(printf 'level-%03d-of-a-deep-path' "$level")
            mkdir -p "$path"
            printf 'chain %d level %d\n' "$chain" "$level" > "$path/file-$level.txt"
        done
    done
fi

printf '%s: %s regular files, %s folders, %s links, %s\n' "$root" "$(find "$root" -type f | wc -l)" \
    "$(find "$root" -type d | wc -l)" "$(find "$root" -type l | wc -l)" "$(du -sh "$root" | cut -f1)"
