# Sourced by scripts/build-windows.sh: a deb-src entry for `apt-get source`
# that lives only while the source is fetched.
#
#   with_deb_src COMMAND...   runs COMMAND with a deb-src entry in place
#
# When apt already knows a source for libsdl2, nothing is added. Otherwise
# the entry mirrors the machine's own binary entries (deb822 .sources files
# or one-line sources.list), so the source comes from the same archive, and
# it is removed again as soon as COMMAND ends, whether it succeeds or fails,
# and by the script's exit trap if the run is cut short. Entries that an
# earlier version of the script left behind are removed first.
#
# APT_ETC (default /etc/apt) and SUDO (a command prefix, may be empty) are
# read from the environment; tests point APT_ETC at a scratch folder.

deb_src_dir=${APT_ETC:-/etc/apt}/sources.list.d
deb_src_files=("$deb_src_dir/dusk-abbey-src.sources" "$deb_src_dir/dusk-abbey-src.list")

deb_src_remove() {
  local f removed=0
  for f in "${deb_src_files[@]}"; do
    if [ -e "$f" ]; then
      ${SUDO:-} rm -f "$f"
      removed=1
    fi
  done
  if ((removed)); then echo "removed the temporary deb-src entry from $deb_src_dir"; fi
}

deb_src_add() {
  local sources=$deb_src_dir/dusk-abbey-src.sources list=$deb_src_dir/dusk-abbey-src.list
  local tmp f
  tmp=$(mktemp -d)
  for f in "$deb_src_dir"/*.sources; do
    [ -e "$f" ] || continue
    [ "$f" = "$sources" ] && continue
    # Each stanza's Types line becomes deb-src; the rest stays as it is.
    awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb/ {sub(/Types:[^\n]*/, "Types: deb-src"); print}' \
      "$f" >>"$tmp/sources"
  done
  if [ -e "${APT_ETC:-/etc/apt}/sources.list" ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "${APT_ETC:-/etc/apt}/sources.list" >"$tmp/list"
  fi
  if [ -s "$tmp/sources" ]; then ${SUDO:-} install -m 644 "$tmp/sources" "$sources"; fi
  if [ -s "$tmp/list" ]; then ${SUDO:-} install -m 644 "$tmp/list" "$list"; fi
  rm -rf "$tmp"
  echo "added a temporary deb-src entry to $deb_src_dir (removed once the source is fetched)"
}

with_deb_src() {
  deb_src_remove
  if apt-get source --print-uris libsdl2 >/dev/null 2>&1; then
    "$@"
    return
  fi
  deb_src_add
  local status=0
  ${SUDO:-} apt-get update -qq && "$@" || status=$?
  deb_src_remove
  return $status
}
