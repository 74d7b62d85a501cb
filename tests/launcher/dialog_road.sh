#!/usr/bin/env bash
# The game program started with no image beside it: the file dialog road, end
# to end, with a stand-in `zenity` first on PATH (the desktop portal is kept
# out of reach). Cancel ends with exit code 0 and the information text; a
# file that is not the game gets the warning and the dialog again; a good
# one is remembered in config.ini and the next start asks nothing.
#
#   dialog_road.sh PROGRAM IMAGE_DIR WORKDIR
set -u
program=$1 images=$2 work=$3
failures=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

rm -rf "$work"
mkdir -p "$work/bin" "$work/fake" "$work/elsewhere dir"
cp "$program" "$work/bin/dusk-abbey"
good="$work/elsewhere dir/My Copy (USA, Uncensored).nes"
cp "$images/dusk-abbey-uncensored.nes" "$good"
head -c 40000 /dev/zero > "$work/elsewhere dir/not the game.nes"

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw"
export XDG_RUNTIME_DIR="$work/no-runtime"
unset DBUS_SESSION_BUS_ADDRESS
export PATH="$work/fake:$PATH"

# The stand-in dialog: logs its arguments, then answers from the list in
# $work/answers, one line per call ("CANCEL" or a path).
cat > "$work/fake/zenity" <<SCRIPT
#!/bin/sh
n=\$(cat "$work/calls" 2>/dev/null || echo 0)
n=\$((n + 1))
echo \$n > "$work/calls"
for a in "\$@"; do echo "\$a"; done > "$work/args"
answer=\$(sed -n "\${n}p" "$work/answers")
[ "\$answer" = CANCEL ] && exit 1
printf '%s\n' "\$answer"
SCRIPT
chmod +x "$work/fake/zenity"

run() {  # the program in its folder; the game itself is ended by SIGTERM
    rm -f "$work/calls"
    (cd "$work/bin" && timeout --preserve-status -s TERM 6 ./dusk-abbey > "$work/stdout" 2> "$work/stderr")
    echo $?
}

# 1. Cancel.
echo CANCEL > "$work/answers"
code=$(run)
check "cancel: exit code 0 ($code)" test "$code" = 0
check "cancel: the dialog ran once" test "$(cat "$work/calls")" = 1
check "cancel: the dialog's title and filter" \
    test "$(cat "$work/args")" = "$(printf '%s\n' --file-selection '--title=Choose your Dusk Abbey ROM' \
        '--file-filter=NES ROM (*.nes) | *.nes')"
check "cancel: the information text" grep -q "^No Dusk Abbey ROM was chosen.$" "$work/stderr"
check "cancel: no README.txt this system lacks" test "$(grep -c README.txt "$work/stderr")" = 0
check "cancel: it names the command line" grep -q "start the program with the ROM's path: dusk-abbey /path/to/game.nes$" "$work/stderr"
check "cancel: the game did not start" test ! -e "$work/bin/saves"

# 2. Not the game, then the game.
printf '%s\n' "$work/elsewhere dir/not the game.nes" "$good" > "$work/answers"
code=$(run)
check "choose: exit code 0 after the game ($code)" test "$code" = 0
check "choose: the dialog ran twice" test "$(cat "$work/calls")" = 2
check "choose: the warning for the other file" \
    grep -q "^That file is not a Dusk Abbey ROM this game knows.$" "$work/stderr"
check "choose: the game started" grep -q "ppu: implementation=LLE" "$work/stdout"
check "choose: config.ini remembers the path under [Game]" \
    grep -qxF "RomPath = $good" "$work/bin/config.ini"
# The uncensored release's saves are named by its PRG hash: DuskAbbey_xHHHHHHHH.sav.
uncensored_save() { ls "$work/bin/saves/" 2>/dev/null | grep -qxE 'DuskAbbey_x[0-9A-F]{8}\.sav'; }
check "choose: the battery save is named for the uncensored release" uncensored_save

# 3. The next start uses the remembered path without asking.
echo CANCEL > "$work/answers"
rm -rf "$work/bin/saves"
code=$(run)
check "again: exit code 0 ($code)" test "$code" = 0
check "again: no dialog" test ! -e "$work/calls"
check "again: the game ran on the remembered image" uncensored_save

echo "--- last stderr ---"
cat "$work/stderr"
[ "$failures" = 0 ] && echo "dialog road passed" || echo "dialog road FAILED"
[ "$failures" = 0 ]
