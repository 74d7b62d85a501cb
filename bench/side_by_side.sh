#!/bin/bash
# Frames per CPU second of the machine and of a peer emulator, side by side in
# one run, with sound on (the peer always makes sound), on every workload of
# the speed goal: the idle test ROM and nestest, spritecans, the stand-in's
# first room, the rendering demo (Sayoonara!), the scrolling and raster-split
# demos, and an MMC1 demo that runs cycle-timed code in the middle of the
# picture (MMC1_WORKLOAD, default the 8bitpeoples "deadline console" invitro,
# whose raster effects come from CPU loops timed against the picture). CPU time is user + system time of
# the whole process, so start-up is included on both sides; use enough frames
# to make it small. The ratio is ours / the peer's frames per CPU second.
#
#   PEER=<peer_run driver> bench/side_by_side.sh [BUILD_DIR] [FRAMES] [ROUNDS]
#
# BUILD_DIR defaults to build, FRAMES to 3000, ROUNDS to 3 (the best round of
# each program is kept: the machine is shared). TESTROMS names the test-ROM
# collection, default ../shared/testroms beside the checkout. WORKLOADS may
# name a subset, separated by spaces (e.g. WORKLOADS="sayoonara raster").
set -eu

build=${1:-build}
frames=${2:-3000}
rounds=${3:-3}
roms=${TESTROMS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/testroms}
here=$(cd "$(dirname "$0")/.." && pwd)
headless=$build/bin/cyc-headless
peer=${PEER:?PEER must name a peer_run driver}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$headless" ]; then
    echo "side_by_side.sh: $headless not built (ninja -C $build cyc-headless)" >&2
    exit 1
fi

# Seconds of CPU (user + system) that running "$@" took.
cpu_seconds() {
    local TIMEFORMAT='%U %S' t
    t=$( { time "$@" >/dev/null 2>"$work/log"; } 2>&1 ) || { cat "$work/log" >&2; exit 1; }
    awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

best() {  # the smallest of the arguments
    printf '%s\n' "$@" | sort -g | head -n 1
}

# name|image|our extra options|the peer's extra options (the same input)
mmc1=${MMC1_WORKLOAD:-$roms/other/8bitpeoples_-_deadline_console_invitro.nes}
all="testrom-idle|$roms/blargg_ppu_tests_2005.09.15b/palette_ram.nes||
nestest-idle|$roms/other/nestest.nes||
spritecans|$roms/spritecans-2011/spritecans.nes||
standin-room1|$build/bin/dusk-abbey-retail.nes|--input $here/game/standin/scripts/first_room.txt|--press 130:START:4
sayoonara|$roms/other/Sayoonara!.NES||
parallax|$roms/other/SimpleParallaxDemo.nes||
raster|$roms/other/RasterDemo.NES||
mmc1-timed|$mmc1||"
workloads=$all
if [ -n "${WORKLOADS:-}" ]; then
    workloads=$(echo "$all" | awk -F'|' -v want=" $WORKLOADS " 'index(want, " " $1 " ")')
    [ -n "$workloads" ] || { echo "side_by_side.sh: no workload named in WORKLOADS" >&2; exit 1; }
fi
echo "$workloads" | while IFS='|' read -r name image _; do
    [ -f "$image" ] || { echo "side_by_side.sh: $name: $image not found" >&2; exit 1; }
done

printf '%-14s %12s %12s %10s\n' workload 'ours fr/s' 'peer fr/s' 'ours/peer'
echo "$workloads" | while IFS='|' read -r name image extra peer_extra; do
    ours=() theirs=()
    for _ in $(seq "$rounds"); do
        # shellcheck disable=SC2086
        ours+=("$(cpu_seconds "$headless" "$image" --frames "$frames" $extra --wav-out "$work/out.wav")")
        # shellcheck disable=SC2086
        theirs+=("$(cpu_seconds "$peer" --rom "$image" --frames "$frames" --quiet-time $peer_extra)")
    done
    o=$(best "${ours[@]}")
    p=$(best "${theirs[@]}")
    awk -v n="$name" -v f="$frames" -v o="$o" -v p="$p" \
        'BEGIN { printf "%-14s %12.0f %12.0f %9.2fx\n", n, f / o, f / p, p / o }'
done
