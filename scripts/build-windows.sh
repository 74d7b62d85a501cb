#!/usr/bin/env bash
# Cross-builds the game for 64-bit Windows on Debian: installs the mingw-w64
# toolchain, wine and mingw's zlib from Debian, builds SDL2 for Windows from
# Debian's own source package into a prefix cached outside the clone, builds
# the generators natively, then the whole project with
# cmake/mingw-w64-x86_64.cmake, and packs build-windows/dusk-abbey-windows.zip.
#
#   scripts/build-windows.sh            build and pack
#   scripts/build-windows.sh --test     the same, then the Windows tests under wine
#
# Environment: CYC_TESTROMS (the test-ROM collection), JOBS (default 2),
# XDG_CACHE_HOME (where the Windows libraries are cached), NATIVE_BIN (bin/
# of a native build whose desktop_driver and cyc-headless drive the game
# program's test; default build/bin), WINEPREFIX (default
# ~/.cache/dusk-abbey-windows/wineprefix).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}
run_tests=0
[ "${1:-}" = "--test" ] && run_tests=1

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# --- Debian packages ----------------------------------------------------------
# The native build's own (cmake, ninja, cc65, GoogleTest's sources, Xvfb).
scripts/install-deps.sh
packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libz-mingw-w64-dev
  wine wine64
  # apt-get source and its unpacking
  dpkg-dev
  # the packed result
  zip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
apt_updated=0
if ((${#missing[@]})); then
  "${sudo_cmd[@]}" apt-get update -qq
  apt_updated=1
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- SDL2 for Windows, from Debian's source package -------------------------------
sdl_version=$(dpkg-query -W -f='${Version}' libsdl2-dev 2>/dev/null || true)
[ -n "$sdl_version" ] || sdl_version=$(apt-cache show libsdl2-dev | sed -n 's/^Version: //p' | head -n1)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/dusk-abbey-windows
prefix=$cache_root/sdl2-$sdl_version
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# A deb-src entry mirrors the machine's own binary entries (deb822 .sources
# files or one-line sources.list), so source comes from the same archive.
ensure_deb_src() {
  if apt-get source --print-uris libsdl2 >/dev/null 2>&1; then return; fi
  local list=/etc/apt/sources.list.d/dusk-abbey-src.sources
  local tmp
  tmp=$(mktemp)
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    [ "$f" = "$list" ] && continue
    # Each stanza's Types line becomes deb-src; the rest stays as it is.
    awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb/ {sub(/Types:[^\n]*/, "Types: deb-src"); print}' "$f" >>"$tmp"
  done
  if [ -e /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"${list%.sources}.list.tmp"
    if [ -s "${list%.sources}.list.tmp" ]; then
      "${sudo_cmd[@]}" mv "${list%.sources}.list.tmp" "${list%.sources}.list"
    else
      rm -f "${list%.sources}.list.tmp"
    fi
  fi
  if [ -s "$tmp" ]; then "${sudo_cmd[@]}" install -m 644 "$tmp" "$list"; fi
  rm -f "$tmp"
  "${sudo_cmd[@]}" apt-get update -qq
}

if [ ! -e "$prefix/.complete" ]; then
  ensure_deb_src
  work=$cache_root/src-$sdl_version
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  (cd "$work" && apt-get source -qq "libsdl2=$sdl_version")
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libsdl2-*' | head -n1)
  # Only what the game uses on Windows; one static library, so that the
  # program runs without DLLs beside it.
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_STATIC_PIC=OFF
  cmake --build "$work/build" -j"$jobs"
  cmake --install "$work/build"
  touch "$prefix/.complete"
  rm -rf "$work"
fi
mkdir -p build-windows
ln -sfn "$prefix" build-windows/sdl2-prefix

# --- The generators, built for this machine -----------------------------------------
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-windows/host -G Ninja -DCYC_DESKTOP=OFF -DCYC_TESTS=OFF -DCYC_BENCH=OFF -DCYC_LTO=OFF \
  "${launcher[@]}" >/dev/null
cmake --build build-windows/host -j"$jobs" --target cyc-game-module-gen

# --- The project for Windows ------------------------------------------------------
testroms=${CYC_TESTROMS:-$root/../shared/testroms}
cmake -S . -B build-windows/win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCYC_WINDOWS_PREFIX="$prefix" -DCYC_HOST_GAME_MODULE_GEN="$root/build-windows/host/game/cyc-game-module-gen" \
  -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_USE_STATIC_LIBS=ON \
  -DCYC_BENCH=OFF -DCYC_LTO=OFF -DCYC_TESTROMS="$testroms" \
  -DCYC_NATIVE_BIN_DIR="$(realpath -m "${NATIVE_BIN:-$root/build/bin}")" "${launcher[@]}"
cmake --build build-windows/win -j"$jobs"

# --- The package ----------------------------------------------------------------
# SDL2, zlib and the compiler's runtime are inside the program: it runs from
# the folder it is unpacked to, with no DLL beside it.
stage=build-windows/package/dusk-abbey
rm -rf build-windows/package build-windows/dusk-abbey-windows.zip
mkdir -p "$stage"
cp build-windows/win/bin/dusk-abbey.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/dusk-abbey.exe"
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
(cd build-windows/package && zip -q -r -X ../dusk-abbey-windows.zip dusk-abbey)
echo "packed build-windows/dusk-abbey-windows.zip"

if ((run_tests)); then
  # One wine prefix, kept beside the cached libraries so that later runs skip
  # its creation. Wine's desktop process picks its display driver once for
  # every program of the session, so the whole session runs inside one X
  # server (Xvfb): the game program's test shares it with the tests that
  # open no window. The wine server stays up while the tests run, so each
  # test's start is quick.
  export WINEPREFIX=${WINEPREFIX:-$cache_root/wineprefix}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wine_dir=/usr/lib/wine
    "$wine_dir/wineserver" -k 2>/dev/null || true
    "$wine_dir/wine64" wineboot --init >/dev/null 2>&1
    "$wine_dir/wineserver" -p
    status=0
    ctest --test-dir build-windows/win --output-on-failure -j"$1" -L "unit|conformance|windows" || status=$?
    "$wine_dir/wineserver" -k || true
    exit $status' bash "$jobs"
fi
