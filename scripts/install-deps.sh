#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev nettle-dev libcurl4-openssl-dev
  libsdl2-dev
  # the launcher's file dialog through the desktop portal (D-Bus); dbus for
  # the session bus its test runs on
  libdbus-1-dev dbus
  cc65
  xvfb xauth
  # XTEST, for the launcher's player-like test under Xvfb (looked up at run time)
  libxtst6
  # the real file dialog program, for the dialog road's player test under Xvfb
  zenity
  # the update check's test makes its certificates and its HTTPS server with it
  openssl
  # Mesa's software OpenGL, for the CRT filter's GPU test under Xvfb
  libgl1-mesa-dri libglx-mesa0
  # the play-quality benchmark reads its sound captures with it
  python3
  # the Debian package: dpkg-shlibdeps for its dependencies, file for CPack's
  # look at the binaries, lintian for CI's check of the package
  dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "dependencies: all installed"
