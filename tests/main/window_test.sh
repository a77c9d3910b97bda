#!/usr/bin/env bash
# corvexia with a display opens its window, takes a torrent from its command
# line (data present: it seeds), answers the automation channel, and exits 0
# on `corvexia-cli remote exit`, saving resume.dat. Under Xvfb; a screenshot
# of the window is kept when CORVEXIA_SHOT names a file.
set -euo pipefail
# Under the leak checker: what system libraries keep for the process's life
# is not ours to report.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan-system.supp"
client=$1
cli=$2
. "$(dirname "$0")/client_test_prelude.sh"

command -v Xvfb >/dev/null || { echo "Xvfb missing (scripts/install-deps installs it)"; exit 1; }
display=:$(( 90 + RANDOM % 400 ))
Xvfb "$display" -screen 0 1000x640x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

mkdir -p "$dir/data"
head -c 300000 /dev/urandom > "$dir/data/payload.bin"
mktorrent -l 15 -o "$dir/payload.torrent" "$dir/data/payload.bin" >/dev/null

DISPLAY=$display "$client" --settings-dir "$dir/cfg" --save-dir "$dir/data" --port 0 \
  "$dir/payload.torrent" >"$dir/client.log" 2>&1 &
client_pid=$!
pids+=("$client_pid")
status=""
for _ in $(seq 100); do
  status=$("$cli" remote --settings-dir "$dir/cfg" status 2>/dev/null || true)
  grep -q '|1000|.*|started|' <<<"$status" && break
  sleep 0.1
done
grep -q '|1000|.*|started|.*|payload.bin$' <<<"$status" || fail "not seeding in the window client: $status"
if [ -n "${CORVEXIA_SHOT:-}" ]; then
  sleep 1
  DISPLAY=$display import -window root "$CORVEXIA_SHOT"
fi
"$cli" remote --settings-dir "$dir/cfg" exit || fail "remote exit"
code=0
wait "$client_pid" || code=$?
[ "$code" = 0 ] || fail "exit status $code"
[ -s "$dir/cfg/resume.dat" ] || fail "no resume.dat"
echo ok
