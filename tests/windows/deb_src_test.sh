#!/usr/bin/env bash
# scripts/deb-src.sh against a scratch apt folder and a stand-in apt-get:
# the deb-src entry exists while the source is fetched and is gone after,
# when the fetch fails too; an entry an earlier run left is removed; a
# machine that already has deb-src entries gets none added.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  if eval "$1"; then echo "ok: $2"; else echo "FAILED: $2"; failures=$((failures + 1)); fi
}

mkdir -p "$work/bin"
# apt-get source succeeds only with a deb-src entry; the fetch records the
# entries it saw, and fails when FAIL_FETCH is set.
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
case "$1" in
  update) exit 0 ;;
  source)
    grep -rqs "deb-src" "$APT_ETC"/sources.list.d "$APT_ETC"/sources.list || exit 100
    [ "$2" = "--print-uris" ] && exit 0
    cat "$APT_ETC"/sources.list.d/* >"$SEEN"
    exit "${FAIL_FETCH:-0}" ;;
esac
exit 1
EOF
chmod +x "$work/bin/apt-get"

# One machine: a deb822 file with one binary stanza, a one-line list.
machine() {
  rm -rf "$work/etc" "$work/seen"
  mkdir -p "$work/etc/sources.list.d"
  printf 'Types: deb\nURIs: http://deb.example.org/debian\nSuites: bookworm\nComponents: main\n' \
    >"$work/etc/sources.list.d/debian.sources"
  printf 'deb http://security.example.org/debian-security bookworm-security main\n' >"$work/etc/sources.list"
}

fetch() {
  (
    export PATH="$work/bin:$PATH" APT_ETC="$work/etc" SUDO= SEEN="$work/seen" FAIL_FETCH="${FAIL_FETCH:-0}"
    # shellcheck source=scripts/deb-src.sh
    source "$root/scripts/deb-src.sh"
    with_deb_src apt-get source libsdl2
  ) >"$work/out" 2>&1
}

leftover() { ls "$work/etc/sources.list.d"/dusk-abbey-src.* >/dev/null 2>&1; }

# A fetch that succeeds.
machine
fetch
status=$?
check '[ $status -eq 0 ]' "the fetch succeeds with the temporary entry"
check 'grep -q "Types: deb-src" "$work/seen" && grep -q "URIs: http://deb.example.org/debian" "$work/seen"' \
  "during the fetch, a deb-src stanza mirrors the deb822 entry"
check 'grep -q "^deb-src http://security.example.org/debian-security bookworm-security main" "$work/seen"' \
  "during the fetch, a deb-src line mirrors sources.list"
check '! leftover' "after the fetch, no deb-src entry is left"
check 'grep -q "removed the temporary deb-src entry" "$work/out"' "the script says it removed the entry"
check '[ "$(cat "$work/etc/sources.list.d/debian.sources")" = "$(printf "Types: deb\nURIs: http://deb.example.org/debian\nSuites: bookworm\nComponents: main")" ]' \
  "the machine's own entries are unchanged"

# A fetch that fails.
machine
FAIL_FETCH=1 fetch
status=$?
check '[ $status -ne 0 ]' "a failing fetch is reported as a failure"
check '[ -s "$work/seen" ] && ! leftover' "after a failing fetch, no deb-src entry is left"

# An entry an earlier version of the script left behind.
machine
printf 'Types: deb-src\nURIs: http://deb.example.org/debian\nSuites: bookworm\nComponents: main\n' \
  >"$work/etc/sources.list.d/dusk-abbey-src.sources"
fetch
check '! leftover' "an entry an earlier run left is removed"

# A machine with its own deb-src entry: nothing is added or removed.
machine
printf 'deb-src http://deb.example.org/debian bookworm main\n' >>"$work/etc/sources.list"
fetch
check '! grep -q "dusk-abbey" "$work/out" && ! leftover && grep -q "^deb-src" "$work/etc/sources.list"' \
  "a machine's own deb-src entry is used as it is"

[ $failures -eq 0 ]
