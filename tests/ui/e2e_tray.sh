#!/usr/bin/env bash
# The tray under Xvfb with a real tray host (trayer): the icon docks (the
# host reports a place for it) and carries the tip of the made-up torrent.
#   e2e_tray.sh PATH/TO/corvexia-prefs-demo
set -euo pipefail
demo=$(realpath "$1")
for p in xvfb-run trayer; do
  command -v "$p" >/dev/null || { echo "SKIP: $p is not installed"; exit 77; }
done
here=$(dirname "$(realpath "$0")")
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../main/lsan-system.supp"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$here/../../scripts/in-private-net" timeout 60 xvfb-run -a -s "-screen 0 900x520x24" bash -c '
  trayer --edge top --align right --widthtype pixel --width 120 --height 28 >/dev/null 2>&1 &
  host=$!
  sleep 1
  "$1" tray >"$2" 2>&1 &
  pid=$!
  sleep 4
  kill "$pid" "$host"; wait 2>/dev/null || true
' _ "$demo" "$log"
cat "$log"
grep -q "^tray available: 1" "$log"
# A docked icon has a place of its own on the screen.
grep -Eq "^icon at [0-9]+,[0-9]+ [1-9][0-9]*x[1-9][0-9]*; tip: Corvexia" "$log"
grep -q "1(1) downloading, 0(0) seeding" "$log"
