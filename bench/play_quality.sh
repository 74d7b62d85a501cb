#!/bin/bash
# Play quality of the real game program, as a player gets it: the program runs
# in a window under Xvfb (Mesa's OpenGL) with SDL's disk audio driver for a
# set time, on the stand-in image, and each run reports
#   fps        host frames per second (the program's own counter)
#   p99_ms     99th percentile of the host-frame time
#   gaps       runs of zero samples longer than 1 ms in the sound written,
#              after the first 3 s (start-up) and before the last second
#   gap_ms     their total length
#   cpu        the process's CPU share (user + system over wall time, 1.0 = one core)
#   wait_ms    time per host frame inside the frame wait, and spin_ms the part
#              of it spent spinning on the counter
#   skipped    presents skipped
# for Sharp and CRT at 768x720 (a window at scale 3) and 1920x1080 (desktop
# full screen on a 1920x1080 screen). This is a benchmark, not a test: it
# prints figures and judges nothing. The machine's load average is printed
# with each run, since a shared machine changes every figure.
#
#   bench/play_quality.sh [BUILD_DIR] [SECONDS] [CASES]
#
# BUILD_DIR defaults to build, SECONDS to 60; CASES is a space-separated list
# out of sharp-768 crt-768 sharp-1080 crt-1080 (default: all four). Extra
# config.ini lines for the [Display] section may be given in PLAY_DISPLAY
# (for example PLAY_DISPLAY="VSync = 1").
set -eu

build=${1:-build}
seconds=${2:-60}
cases=${3:-"sharp-768 crt-768 sharp-1080 crt-1080"}
program=$build/bin/dusk-abbey
image=$build/bin/dusk-abbey-retail.nes
for f in "$program" "$image"; do
    if [ ! -e "$f" ]; then
        echo "play_quality.sh: $f not built (cmake --build $build --target dusk-abbey standin_images)" >&2
        exit 1
    fi
done
command -v xvfb-run >/dev/null || { echo "play_quality.sh: needs xvfb-run" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs of exact zeros longer than 1 ms in 16-bit mono at 48000 Hz, skipping
# the first 3 s and the last second.
gaps() {
    python3 - "$1" <<'PY'
import sys, array
a = array.array('h')
with open(sys.argv[1], 'rb') as f:
    a.frombytes(f.read())
rate = 48000
body = a[3 * rate: max(3 * rate, len(a) - rate)]
runs = total = 0
n = 0
for v in body:
    if v == 0:
        n += 1
        continue
    if n > rate // 1000:
        runs += 1
        total += n
    n = 0
if n > rate // 1000:
    runs += 1
    total += n
print(runs, '%.1f' % (total * 1000.0 / rate), '%.1f' % (len(a) / rate))
PY
}

value() { sed -n "s/^$1 = //p" "$2"; }

printf '%-11s %7s %7s %6s %8s %6s %8s %8s %8s %9s  %s\n' case fps p99_ms gaps gap_ms cpu wait_ms spin_ms skipped audio_s load
for c in $cases; do
    dir=$work/$c
    mkdir -p "$dir"
    cp "$program" "$image" "$dir/"
    case $c in
        sharp-*) filter=0 ;;
        crt-*) filter=2 ;;
        *) echo "unknown case $c" >&2; exit 1 ;;
    esac
    case $c in
        *-768) display="WindowScale = 3
Fullscreen = 0" ;;
        *-1080) display="WindowScale = 3
Fullscreen = 1" ;;
    esac
    cat >"$dir/config.ini" <<INI
[Display]
$display
${PLAY_DISPLAY:-}

[Launcher]
SkipLauncher = 1

[Game]
Filter = $filter
Splash = 0
UpdateCheck = 0
Achievements = 0
INI
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    (
        cd "$dir"
        export DUSK_PLAY_STATS=$dir/stats.txt SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$dir/audio.raw
        xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
            ./dusk-abbey dusk-abbey-retail.nes >log.txt 2>&1 &
            pid=$!
            sleep '"$seconds"'
            kill -TERM $pid
            wait $pid' || true
    )
    if [ ! -s "$dir/stats.txt" ]; then
        echo "$c: the program wrote no statistics; its output:" >&2
        cat "$dir/log.txt" >&2
        continue
    fi
    s=$dir/stats.txt
    read -r runs gap_ms audio_s < <(gaps "$dir/audio.raw")
    cpu=$(awk -v c="$(value cpu_seconds "$s")" -v t="$(value seconds "$s")" 'BEGIN { printf "%.2f", (t > 0 ? c / t : 0) }')
    p99=$(awk -v u="$(value frame_us_p99 "$s")" 'BEGIN { printf "%.2f", u / 1000 }')
    printf '%-11s %7s %7s %6s %8s %6s %8s %8s %8s %9s  %s\n' "$c" "$(value fps "$s")" "$p99" "$runs" "$gap_ms" \
        "$cpu" "$(value wait_ms_per_frame "$s")" "$(value spin_ms_per_frame "$s")" "$(value skipped_presents "$s")" \
        "$audio_s" "$load"
    grep -h "CRT GPU\|vsync" "$dir/log.txt" | sed "s/^/  $c: /" | sort -u || true
done
