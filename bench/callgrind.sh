#!/bin/sh
# Machine instructions per emulated frame under callgrind, for the four
# workloads of the benchmarks, sound off and on. Only the frame function
# (cyc_run_frame_with_pads) is counted, from power-on, so the figure can be
# set beside another emulator's frame function counted the same way.
#
#   bench/callgrind.sh [BUILD_DIR] [FRAMES]
#
# BUILD_DIR defaults to build, FRAMES to 600. TESTROMS (environment) names
# the test-ROM collection, default ../shared/testroms beside the checkout. PEER (environment)
# may name a peer_run driver (see /work/shared/peer): its retro_run is then
# counted on the same images and frames (it always makes sound).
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
per_frame() {  # callgrind output file -> instructions per frame
    total=$(sed -n 's/^totals: *//p' "$1" | awk '{print $1}')
    [ -n "$total" ] || total=$(sed -n 's/^summary: *//p' "$1" | awk '{print $1}')
    awk -v t="$total" -v f="$frames" 'BEGIN { printf "%.0f", t / f }'
}

echo "$workloads" | while IFS='|' read -r name image extra peer_extra; do
    for sound in off on; do
        wav=
        [ "$sound" = on ] && wav="--wav-out $work/out.wav"
        out=$work/$name-$sound.cg
        # shellcheck disable=SC2086
        valgrind --tool=callgrind --toggle-collect='cyc_run_frame_with_pads*' \
            --callgrind-out-file="$out" "$headless" "$image" --frames "$frames" $extra $wav \
            >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
        printf '%-14s %-6s %14s\n' "$name" "$sound" "$(per_frame "$out")"
    done
    if [ -n "${PEER:-}" ]; then
        out=$work/$name-peer.cg
        # shellcheck disable=SC2086
        valgrind --tool=callgrind --toggle-collect=retro_run --callgrind-out-file="$out" \
            "$PEER" --rom "$image" --frames "$frames" --quiet-time $peer_extra >/dev/null 2>"$work/log" ||
            { cat "$work/log" >&2; exit 1; }
        printf '%-14s %-6s %14s\n' "$name" peer "$(per_frame "$out")"
    fi
done
