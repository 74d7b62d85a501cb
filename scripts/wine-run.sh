#!/usr/bin/env bash
# Runs a Windows test program under wine for ctest (the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR). On a loaded machine wine now and then ends
# within a few hundredths of a second, with a failure status and not one byte
# written, before the program has started. Such a run says nothing about the
# program: it is started once more, and the first status is reported so the
# cause can still be chased. A program that ran and failed (any output, or
# a run of a second or more) is never repeated.
set -u
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  start=$(date +%s%N)
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$elapsed_ms" -ge 1000 ] || [ "$attempt" -eq 2 ]; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  echo "wine-run: wine ended after ${elapsed_ms} ms with status $status and no output; starting it again" >&2
done
