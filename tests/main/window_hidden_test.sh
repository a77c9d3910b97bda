#!/usr/bin/env bash
# The window's placement across starts, under Xvfb: with a tray host
# (trayer), a client whose stored mainwnd says "hidden in the tray" starts
# without a visible window (it still answers the automation channel), and
# exiting while hidden keeps the flag; without a tray host the same client
# shows its window, as nothing would be left to click; one stored as normal
# is shown with its size and stored so again.
set -euo pipefail
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan-system.supp"
client=$1
cli=$2
. "$(dirname "$0")/client_test_prelude.sh"
command -v Xvfb >/dev/null || { echo "Xvfb missing"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool missing"; exit 77; }
command -v trayer >/dev/null || { echo "trayer missing"; exit 77; }
display=:$(( 90 + RANDOM % 400 ))
Xvfb "$display" -screen 0 1000x640x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display

# mainwnd of settings.dat: the 10 bytes as "x y w h flags" (flags at byte 8).
mainwnd() {
  /usr/bin/python3 - "$dir/cfg/settings.dat" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = data.index(b'7:mainwnd10:') + len(b'7:mainwnd10:')
x, y, w, h, flags = struct.unpack('<hhHHB', data[at:at + 9])
print(x, y, w, h, flags)
PY
}
start() {
  "$client" --settings-dir "$dir/cfg" --save-dir "$dir" --port 0 >"$dir/client.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  for _ in $(seq 100); do "$cli" remote --settings-dir "$dir/cfg" status >/dev/null 2>&1 && return; sleep 0.1; done
  fail "client not reachable"
}
stop() {
  "$cli" remote --settings-dir "$dir/cfg" exit || fail "remote exit"
  code=0
  wait "$client_pid" || code=$?
  [ "$code" = 0 ] || fail "exit status $code"
}
visible_windows() { xdotool search --onlyvisible --name '^Corvexia [0-9]' 2>/dev/null | wc -l; }

# Stored: a 600x400 window at (20, 30), hidden in the tray.
mkdir -p "$dir/cfg"
/usr/bin/python3 -c '
import struct, sys
blob = struct.pack("<hhHHBB", 20, 30, 600, 400, 4, 0)
open(sys.argv[1], "wb").write(b"d7:mainwnd10:" + blob + b"e")' "$dir/cfg/settings.dat"
trayer --edge top --align right --widthtype pixel --width 120 --height 28 >/dev/null 2>&1 &
tray_host=$!
pids+=("$tray_host")
sleep 1
start
sleep 1
[ "$(visible_windows)" = 0 ] || fail "a window is visible although it was hidden in the tray"
stop
[ "$(mainwnd)" = "20 30 600 400 4" ] || fail "after a hidden run: mainwnd $(mainwnd)"

# No tray host: the window is shown, and the next exit clears the flag.
kill "$tray_host"
wait "$tray_host" 2>/dev/null || true
start
for _ in $(seq 50); do [ "$(visible_windows)" != 0 ] && break; sleep 0.1; done
[ "$(visible_windows)" != 0 ] || fail "hidden in a tray that is not there"
stop
[ "$(mainwnd | cut -d' ' -f5)" = 0 ] || fail "after a run without a tray: mainwnd $(mainwnd)"

# Stored as a normal window: shown with that size, and stored so again.
/usr/bin/python3 -c '
import struct, sys
blob = struct.pack("<hhHHBB", 20, 30, 600, 400, 0, 0)
open(sys.argv[1], "wb").write(b"d7:mainwnd10:" + blob + b"e")' "$dir/cfg/settings.dat"
start
for _ in $(seq 50); do [ "$(visible_windows)" != 0 ] && break; sleep 0.1; done
[ "$(visible_windows)" != 0 ] || fail "no window shown for a normal placement"
size=$(xdotool search --onlyvisible --name '^Corvexia [0-9]' getwindowgeometry | sed -n 's/ *Geometry: //p' | head -1)
[ "$size" = 600x400 ] || fail "shown with geometry $size"
stop
read -r _ _ w h flags <<<"$(mainwnd)"
[ "$w $h $flags" = "600 400 0" ] || fail "after a shown run: mainwnd $(mainwnd)"
echo ok
