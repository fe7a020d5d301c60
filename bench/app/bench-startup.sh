#!/usr/bin/env bash
# Start-up of the real application, offscreen, from the fork to the end of the home window's first paint
# (startup_timer with first_paint_probe preloaded), against the same measure of an empty Qt Widgets window.
# Two cases of ours: warm (a data folder left by an earlier launch) and cold (a first run on a fresh HOME).
# A second reference, the empty window linked with the program's shared libraries, shows how much of the
# time is the loading of those libraries before any code of ours runs.
# One unmeasured round first; then the programs alternate; medians of ROUNDS. BASELINE names another build's
# quillmere binary (an earlier commit) measured in the same rounds.
# With vmtouch on PATH, two more cases start with nothing in the page cache that the program reads (dropping the
# whole cache needs more than a shared machine allows): ours_evict and peer_evict first evict the program, the
# shared libraries it loads, Qt's plugins and the fonts (and for ours, its assets) with `vmtouch -e`.
#
#   bench/app/bench-startup.sh BUILD_DIR [ROUNDS] [BASELINE_QUILLMERE]
set -euo pipefail

build=$(cd "$1" && pwd)
rounds=${2:-7}
baseline=${3:-}
ours=$build/src/app/quillmere
peer=$build/bench/app/empty_window
linked=$build/bench/app/empty_window_linked
timer=$build/bench/app/startup_timer
probe=$build/bench/app/libqm_first_paint_probe.so
for program in "$ours" "$peer" "$linked" "$timer" "$probe" ${baseline:+"$baseline"}; do
    [[ -e $program ]] || { echo "bench-startup: $program is missing; build the quillmere and bench/app targets" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# One launch on the HOME given, offscreen, with nothing of the caller's desktop; prints "ms cpu_ms peak_kib".
launch() {
    local home=$1; shift
    mkdir -p "$home"
    mkdir -p -m 700 "$home/run"
    local line
    line=$(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
               XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen \
               "$timer" "$probe" "$@" 2>>"$work/stderr")
    [[ $line =~ first_paint_ms=([0-9.]+)\ cpu_ms=([0-9.]+)\ peak_kib=([0-9]+)\ exit=([0-9]+) ]] ||
        { echo "bench-startup: no timing from $1: $line" >&2; cat "$work/stderr" >&2; exit 1; }
    [[ ${BASH_REMATCH[4]} == 0 ]] || { echo "bench-startup: $1 exited with ${BASH_REMATCH[4]}" >&2; exit 1; }
    echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cases=(ours_warm ours_cold peer peer_libs)
[[ -n $baseline ]] && cases+=(base_warm base_cold)
declare -A program=([ours_warm]=$ours [ours_cold]=$ours [peer]=$peer [peer_libs]=$linked [base_warm]=$baseline
                    [base_cold]=$baseline [ours_evict]=$ours [peer_evict]=$peer [base_evict]=$baseline)
if command -v vmtouch >/dev/null; then
    cases+=(ours_evict peer_evict)
    [[ -n $baseline ]] && cases+=(base_evict)
fi
mkdir -p "$work/runs"

# What a launch of the program reads from disk: itself, its libraries, Qt's plugins, the fonts, and the assets
# folder of a build tree beside it.
qt_plugins=$(dirname "$(ldd "$peer" | awk '/libQt6Core/ { print $3 }')")/qt6/plugins
evict() {
    local program=$1 files
    files=("$program" $(ldd "$program" | awk '$3 ~ /^\// { print $3 }'))
    for dir in "$qt_plugins" /usr/share/fonts "$(dirname "$program")/../../assets" "$(dirname "$program")/../assets"; do
        [[ -d $dir ]] && files+=("$dir")
    done
    vmtouch -q -e "${files[@]}" >/dev/null
}

for round in $(seq 0 "$rounds"); do
    for name in "${cases[@]}"; do
        case $name in
            *_cold) home=$work/home-$name-$round ;;
            *) home=$work/home-$name ;;
        esac
        [[ $name == *_evict ]] && evict "${program[$name]}"
        result=$(launch "$home" "${program[$name]}")
        [[ $round == 0 ]] || echo "$result" >> "$work/runs/$name"  # round 0 warms the cache and the folders
        [[ $name == *_cold ]] && rm -rf "$home"
    done
done

echo "start-up to the first painted window, offscreen, medians of $rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
peer_ms=$(cut -d' ' -f1 "$work/runs/peer" | median)
peer_cpu=$(cut -d' ' -f2 "$work/runs/peer" | median)
for name in "${cases[@]}"; do
    ms=$(cut -d' ' -f1 "$work/runs/$name" | median)
    cpu=$(cut -d' ' -f2 "$work/runs/$name" | median)
    kib=$(cut -d' ' -f3 "$work/runs/$name" | median)
    awk -v name="$name" -v ms="$ms" -v cpu="$cpu" -v kib="$kib" -v peer="$peer_ms" -v peer_cpu="$peer_cpu" \
        'BEGIN { printf "%-10s %8.1f ms (%5.2fx the empty window)  cpu %7.1f ms (%5.2fx)  peak %6.1f MiB\n",
                        name, ms, ms / peer, cpu, cpu / peer_cpu, kib / 1024 }'
done
