#!/usr/bin/env bash
# Cross-builds the game for 64-bit Windows on Debian: installs the mingw-w64
# toolchain, wine and mingw's zlib from Debian, builds SDL2 for Windows from
# Debian's own source package into a prefix cached outside the clone, builds
# the generators natively, then the whole project with
# cmake/mingw-w64-x86_64.cmake, and packs
# build-windows/dusk-abbey-VERSION-windows.zip (VERSION from game/game.toml).
# Each stage's time is printed at the end.
#
#   scripts/build-windows.sh            build and pack
#   scripts/build-windows.sh --test     the same, then the Windows tests under wine
#
# Environment: CYC_TESTROMS (the test-ROM collection), JOBS (default 2),
# XDG_CACHE_HOME (where the Windows libraries are cached), NATIVE_BIN (bin/
# of a native build whose desktop_driver, cyc-headless and
# windows_error_box_driver drive the game program's tests; default build/bin), WINEPREFIX (default
# build-windows/wineprefix, one per build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}
run_tests=0
[ "${1:-}" = "--test" ] && run_tests=1

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# Stage times, printed at the end (and on failure, up to the failed stage).
stage_name=
stage_start=$SECONDS
stage_report=()
stage() {
  if [ -n "$stage_name" ]; then stage_report+=("$(printf '%-28s %4d s' "$stage_name" $((SECONDS - stage_start)))"); fi
  stage_name=$1
  stage_start=$SECONDS
}
print_stages() {
  stage ""
  local line
  echo "stage times:"
  for line in "${stage_report[@]}"; do echo "  $line"; done
}
stage "Debian packages"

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
stage "SDL2 for Windows"
sdl_version=$(dpkg-query -W -f='${Version}' libsdl2-dev 2>/dev/null || true)
[ -n "$sdl_version" ] || sdl_version=$(apt-cache show libsdl2-dev | sed -n 's/^Version: //p' | head -n1)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/dusk-abbey-windows
prefix=$cache_root/sdl2-$sdl_version
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# The deb-src entry that apt-get source needs is there only while it runs
# (scripts/deb-src.sh); the trap removes it even when the run fails.
SUDO="${sudo_cmd[*]}"
# shellcheck source=scripts/deb-src.sh
source scripts/deb-src.sh
trap 'deb_src_remove; print_stages' EXIT
trap 'exit 130' INT TERM
if [ ! -e "$prefix/.complete" ]; then
  work=$cache_root/src-$sdl_version
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  with_deb_src bash -c 'cd "$1" && apt-get source -qq "libsdl2=$2"' bash "$work" "$sdl_version"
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
stage "generators (this machine)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-windows/host -G Ninja -DCYC_DESKTOP=OFF -DCYC_TESTS=OFF -DCYC_BENCH=OFF -DCYC_LTO=OFF \
  "${launcher[@]}" >/dev/null
cmake --build build-windows/host -j"$jobs" --target cyc-game-module-gen cyc-icon-gen

# --- The project for Windows ------------------------------------------------------
stage "project for Windows"
testroms=${CYC_TESTROMS:-$root/../shared/testroms}
cmake -S . -B build-windows/win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCYC_WINDOWS_PREFIX="$prefix" -DCYC_HOST_GAME_MODULE_GEN="$root/build-windows/host/game/cyc-game-module-gen" \
  -DCYC_HOST_ICON_GEN="$root/build-windows/host/game/cyc-icon-gen" \
  -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_USE_STATIC_LIBS=ON \
  -DCYC_BENCH=OFF -DCYC_LTO=OFF -DCYC_TESTROMS="$testroms" \
  -DCYC_NATIVE_BIN_DIR="$(realpath -m "${NATIVE_BIN:-$root/build/bin}")" "${launcher[@]}"
cmake --build build-windows/win -j"$jobs"

# --- The package ----------------------------------------------------------------
# The build packs it (cmake/windows_package.cmake): the program with SDL2,
# zlib and the compiler's runtime inside, README.txt and the licences.
version=$(sed -n 's/^build_version *= *"\([0-9.]*\)".*/\1/p' game/game.toml)
zip_name=dusk-abbey-$version-windows.zip
rm -f build-windows/dusk-abbey-*windows.zip
cp "build-windows/win/$zip_name" build-windows/
echo "packed build-windows/$zip_name"

if ((run_tests)); then
  stage "tests under wine"
  # One wine prefix per build folder: another clone's session (its
  # `wineserver -k` included) never reaches this one.
  #
  # The session's one wine server is started persistent before the first
  # test, after the prefix is complete. Asking for a persistent server while
  # wineboot's own server is still up does nothing (wineserver -p exits 2:
  # another server runs); that server then ends 3 s after its last client,
  # and so does every server started later, in each idle moment between two
  # tests, so that a test's wine process could start against a server that
  # is going away and die before the program writes anything. Hence: boot
  # the prefix, wait until that server has ended (-w), start the persistent
  # one, and check with one program that it answers before ctest starts.
  #
  # Wine's desktop process picks its display driver once for every program
  # of the session, so the whole session runs inside one X server (Xvfb):
  # the game program's tests share it with the tests that open no window.
  export WINEPREFIX=${WINEPREFIX:-$root/build-windows/wineprefix}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    w=/usr/lib/wine
    "$w/wineserver" -k 2>/dev/null || true
    "$w/wineserver" -w 2>/dev/null || true
    "$w/wine64" wineboot --init >/dev/null 2>&1
    "$w/wineserver" -w
    if ! "$w/wineserver" -p; then echo "cannot start a persistent wine server for $WINEPREFIX"; exit 1; fi
    if ! "$w/wine64" cmd /c echo wine-ready 2>/dev/null | grep -q wine-ready; then
      echo "wine does not run programs in $WINEPREFIX"
      "$w/wineserver" -k
      exit 1
    fi
    status=0
    ctest --test-dir build-windows/win --output-on-failure -j"$1" -L "unit|conformance|windows" || status=$?
    "$w/wineserver" -k || true
    exit $status' bash "$jobs"
fi
