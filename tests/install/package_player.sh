#!/usr/bin/env bash
# The Debian package as a player meets it: build it with the project's own
# command, check it with lintian (no errors), install it with dpkg, play the installed game as an ordinary user
# in a real X server (tests/desktop/install_driver.cpp), check that the
# player's files are in that user's folders and that nothing under /usr
# changed, remove the package and check that the player's files stay.
#
#   package_player.sh BUILD_DIR DRIVER IMAGE ARTEFACTS
#
# Runs only as root with CYC_PACKAGE_TEST=1 (it installs a package and adds
# a user); otherwise it says it skipped. It refuses to run over an installed
# dusk-abbey package, and removes its package and its user (when it made
# one) whatever happens. The driver's screenshot and output stay in ARTEFACTS.
set -uo pipefail

build=$1 driver=$2 image=$3 artefacts=$4
player=duskplayer

if [ "${CYC_PACKAGE_TEST:-0}" != 1 ] || [ "$(id -u)" != 0 ]; then
  echo "package_player skipped: needs root and CYC_PACKAGE_TEST=1 (installs a package, adds a user)"
  exit 0
fi
for tool in dpkg runuser useradd xvfb-run; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing"; exit 1; }
done
if dpkg-query -W -f='${Status}' dusk-abbey 2>/dev/null | grep -q "install ok installed"; then
  echo "FAILED: a dusk-abbey package is installed already; this test does not touch it"
  exit 1
fi

failures=0
check() {  # check CONDITION-EXIT-CODE TEXT
  if [ "$1" = 0 ]; then echo "ok: $2"; else echo "FAILED: $2"; failures=$((failures + 1)); fi
}

installed=0 made_user=0 work=""
cleanup() {
  ((installed)) && dpkg -r dusk-abbey >/dev/null 2>&1
  ((made_user)) && userdel -r "$player" >/dev/null 2>&1
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$artefacts" && mkdir -p "$artefacts"

# --- Build and install -------------------------------------------------------------
rm -f "$build"/dusk-abbey_*.deb
cmake --build "$build" --target package >"$artefacts/package-build.txt" 2>&1
check $? "cmake --build --target package builds the package"
deb=$(ls "$build"/dusk-abbey_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { echo "FAILED: no package in $build"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q "libsdl2" ; check $? "Depends names SDL2's library (from dpkg-shlibdeps)"

# lintian (as root it says it would rather not be; that line is left out).
if command -v lintian >/dev/null; then
  lintian --fail-on error --pedantic -I "$deb" 2>&1 | grep -v "root privileges" >"$artefacts/lintian.txt"
  check "${PIPESTATUS[0]}" "lintian finds no error in the package (its tags in lintian.txt)"
  sed 's/^/  lintian: /' "$artefacts/lintian.txt"
else
  check 1 "lintian is installed (scripts/install-deps.sh)"
fi

dpkg -i "$deb" >"$artefacts/dpkg-install.txt" 2>&1
status=$?
check $status "dpkg -i installs $(basename "$deb")"
((status == 0)) || exit 1
installed=1
for f in /usr/games/dusk-abbey /usr/games/cyc-headless /usr/share/applications/org.duskabbey.DuskAbbey.desktop \
         /usr/share/icons/hicolor/48x48/apps/dusk-abbey.png /usr/share/metainfo/org.duskabbey.DuskAbbey.metainfo.xml \
         /usr/share/man/man6/dusk-abbey.6.gz /usr/share/man/man6/cyc-headless.6.gz \
         /usr/share/doc/dusk-abbey/README.md /usr/share/doc/dusk-abbey/copyright /usr/share/dusk-abbey/installed; do
  [ -e "$f" ]; check $? "installed: $f"
done

# --- The player --------------------------------------------------------------------------
if ! id "$player" >/dev/null 2>&1; then
  useradd -m -s /bin/bash "$player" || { echo "FAILED: useradd $player"; exit 1; }
  made_user=1
fi
home=$(getent passwd "$player" | cut -d: -f6)
config=$home/.config/dusk-abbey data=$home/.local/share/dusk-abbey
if [ -e "$config" ] || [ -e "$data" ]; then
  echo "FAILED: $player already has dusk-abbey folders; this test needs a new player"
  exit 1
fi
work=$(mktemp -d /tmp/dusk-abbey-player.XXXXXX)
cp "$driver" "$work/install_driver"
cp "$image" "$work/dusk-abbey-retail.nes"
mkdir "$work/cwd"
chown -R "$player:" "$work"
chmod 755 "$work"

# What /usr holds once the package is in: the game must change none of it.
snapshot() { find /usr -xdev -printf '%p\t%y\t%s\t%T@\t%m\t%u\n' 2>/dev/null | sort; }
snapshot >"$work/usr-before.txt"

# An administrator starting the installed game: its settings go to root's own
# home (a scratch one here), never under /usr. The image does not exist, so
# the run ends after host preparation has written config.ini.
roothome=$work/root-home
mkdir -m 700 "$roothome"
env -i HOME="$roothome" PATH=/usr/bin:/bin SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    /usr/games/dusk-abbey "$work/missing.nes" >"$artefacts/root-run.txt" 2>&1
status=$?
[ "$status" = 2 ] && [ -f "$roothome/.config/dusk-abbey/config.ini" ]
check $? "run by root, the installed game keeps config.ini in root's home (exit $status)"

runuser -u "$player" -- env -i HOME="$home" USER="$player" LOGNAME="$player" \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/games LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$work/install_driver" /usr/games/dusk-abbey "$work/dusk-abbey-retail.nes" "$work/cwd" "$config" "$data" \
    >"$artefacts/driver.txt" 2>&1
check $? "the player's session (tests/desktop/install_driver.cpp; its output in driver.txt)"
sed 's/^/  driver: /' "$artefacts/driver.txt"
cp "$work/cwd/game.png" "$artefacts/" 2>/dev/null

snapshot >"$work/usr-after.txt"
diff "$work/usr-before.txt" "$work/usr-after.txt" >"$artefacts/usr-changes.txt"
check $? "nothing under /usr changed while the game ran, as root or as the player (usr-changes.txt)"
[ -z "$(find /usr -xdev -user "$player" -print -quit)" ]; check $? "no file under /usr belongs to the player"

# Every file of the player outside their home is the test's own.
find / -xdev -user "$player" -not -path "$home" -not -path "$home/*" -not -path "$work" -not -path "$work/*" \
     -not -path '/tmp/.X*' -not -path "/var/mail/$player" 2>/dev/null >"$artefacts/outside-home.txt"
[ ! -s "$artefacts/outside-home.txt" ]; check $? "the game wrote nothing of the player's outside their home (outside-home.txt)"
(cd "$home" && find .config/dusk-abbey .local/share/dusk-abbey -printf '%M %u %p\n' 2>/dev/null | sort) \
    >"$artefacts/player-files.txt"

# --- Removal ------------------------------------------------------------------------------
before_removal=$(cd "$home" && find .config/dusk-abbey .local/share/dusk-abbey -type f -printf '%p %s\n' | sort)
dpkg -r dusk-abbey >"$artefacts/dpkg-remove.txt" 2>&1
check $? "dpkg -r removes the package"
installed=0
[ ! -e /usr/games/dusk-abbey ] && [ ! -e /usr/share/dusk-abbey ]; check $? "the package's files are gone"
after_removal=$(cd "$home" && find .config/dusk-abbey .local/share/dusk-abbey -type f -printf '%p %s\n' | sort)
[ -n "$before_removal" ] && [ "$before_removal" = "$after_removal" ]
check $? "the player's files are all still there after the removal ($(echo "$after_removal" | wc -l) files)"

if ((failures)); then echo "package_player: $failures FAILED"; exit 1; fi
echo "package_player: all checks passed"
