#!/bin/sh
# Machine instructions per emulated frame under callgrind, for the four
# workloads of the benchmarks, sound off and on. The whole process is
# counted twice, once for FRAMES frames and once for none (power-on, loading
# the image and the input script, exit), and the difference is divided by
# FRAMES: no function is singled out, so link-time inlining cannot hide the
# frame's work (a count of one frame function reads 0 once that function is
# inlined into its caller). The figure can be set beside another emulator's
# counted the same way.
#
#   bench/callgrind.sh [BUILD_DIR] [FRAMES]
#
# BUILD_DIR defaults to build, FRAMES to 600. TESTROMS (environment) names
# the test-ROM collection, default ../shared/testroms beside the checkout. PEER (environment)
# may name a peer_run driver (see /work/shared/peer): it is then counted the
# same way on the same images and frames (it always makes sound).
set -eu

build=${1:-build}
frames=${2:-600}
roms=${TESTROMS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/testroms}
here=$(cd "$(dirname "$0")/.." && pwd)
headless=$build/bin/cyc-headless
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$headless" ]; then
    echo "callgrind.sh: $headless not built (ninja -C $build cyc-headless)" >&2
    exit 1
fi

# name|image|our extra options|the peer's extra options (the same input)
workloads="sayoonara|$roms/other/Sayoonara!.NES||
nestest-idle|$roms/other/nestest.nes||
testrom-idle|$roms/blargg_ppu_tests_2005.09.15b/palette_ram.nes||
standin-room1|$build/bin/dusk-abbey-retail.nes|--input $here/game/standin/scripts/first_room.txt|--press 130:START:4"

printf '%-14s %-6s %14s\n' workload sound 'Ir/frame'
total_of() {  # callgrind output file -> instructions of the whole run
    total=$(sed -n 's/^totals: *//p' "$1" | awk '{print $1}')
    [ -n "$total" ] || total=$(sed -n 's/^summary: *//p' "$1" | awk '{print $1}')
    [ -n "$total" ] || { echo "callgrind.sh: no instruction total in $1" >&2; exit 1; }
    echo "$total"
}
count() {  # output file, then the command: its whole-process instruction count
    out=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$work/log" ||
        { cat "$work/log" >&2; exit 1; }
    total_of "$out"
}
per_frame() {  # instructions with FRAMES frames, with none -> per frame
    awk -v n="$1" -v z="$2" -v f="$frames" 'BEGIN { printf "%.0f", (n - z) / f }'
}

echo "$workloads" | while IFS='|' read -r name image extra peer_extra; do
    for sound in off on; do
        wav=
        [ "$sound" = on ] && wav="--wav-out $work/out.wav"
        # shellcheck disable=SC2086
        none=$(count "$work/$name-$sound-0.cg" "$headless" "$image" --frames 0 $extra $wav)
        # shellcheck disable=SC2086
        run=$(count "$work/$name-$sound.cg" "$headless" "$image" --frames "$frames" $extra $wav)
        printf '%-14s %-6s %14s\n' "$name" "$sound" "$(per_frame "$run" "$none")"
    done
    if [ -n "${PEER:-}" ]; then
        # shellcheck disable=SC2086
        none=$(count "$work/$name-peer-0.cg" "$PEER" --rom "$image" --frames 0 --quiet-time $peer_extra)
        # shellcheck disable=SC2086
        run=$(count "$work/$name-peer.cg" "$PEER" --rom "$image" --frames "$frames" --quiet-time $peer_extra)
        printf '%-14s %-6s %14s\n' "$name" peer "$(per_frame "$run" "$none")"
    fi
done
