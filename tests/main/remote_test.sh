#!/usr/bin/env bash
# Two clients on two settings folders side by side; a second `corvexia FILE`
# hands the file to the one on its folder; corvexia-cli remote drives it and
# `remote exit` ends it in an orderly way; a torrent can be added from a URL.
set -euo pipefail
# The terminal client under test, whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY
client=$(realpath "$1")
cli=$(realpath "$2")
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$dir"/*.log; do echo "== $f"; cat "$f"; done >&2; exit 1; }

mkdir -p "$dir/data" "$dir/other"
head -c 100000 /dev/urandom > "$dir/data/a.bin"
head -c 100000 /dev/urandom > "$dir/data/b.bin"
mktorrent -l 15 -a http://127.0.0.1:1/announce -o "$dir/a.torrent" "$dir/data/a.bin" >/dev/null
mktorrent -l 15 -a http://127.0.0.1:1/announce -o "$dir/b.torrent" "$dir/data/b.bin" >/dev/null

"$client" --settings-dir "$dir/one" --save-dir "$dir/data" --port 0 >"$dir/one.log" 2>&1 &
pids+=($!)
"$client" --settings-dir "$dir/two" --save-dir "$dir/data" --port 0 >"$dir/two.log" 2>&1 &
pids+=($!)
remote() { "$cli" remote --settings-dir "$dir/$1" "${@:2}"; }
for i in $(seq 100); do
  remote one status >/dev/null 2>&1 && remote two status >/dev/null 2>&1 && break
  sleep 0.1
done
remote one status >/dev/null || fail "first client not reachable"

# The hand-over: the new process exits 0 and the running client has the torrent.
# A relative path is handed over as an absolute one.
out=$(cd "$dir" && timeout 20 "$client" --settings-dir "$dir/one" a.torrent 2>&1) || fail "hand-over failed: $out"
grep -q "^handed 1 file over to the client running on $dir/one$" <<<"$out" || fail "hand-over message: $out"
# Without a file there is nothing to hand over, and it says so.
out=$(timeout 20 "$client" --settings-dir "$dir/one" 2>&1) || fail "second start without a file: $out"
grep -q "^a client already runs on $dir/one; nothing to hand over$" <<<"$out" || fail "no-file message: $out"
for i in $(seq 50); do remote one status | grep -q '|a.bin$' && break; sleep 0.1; done
remote one status | grep -q '|a.bin$' || fail "handed-over torrent missing: $(remote one status)"
[ -z "$(remote two status)" ] || fail "the other folder's client got it"

handle=$(remote two add "$dir/b.torrent" --dir "$dir/other") || fail "remote add"
remote two status | grep -q "^$handle|.*|b.bin$" || fail "status lacks handle $handle"
remote two set max_active_torrent 3 || fail "set"
[ "$(remote two get max_active_torrent)" = 3 ] || fail "get"
# set checks the value by the setting's type and range; a refusal exits 1,
# says why and leaves the value. Cases: name|value|status|stored value or reason.
while IFS='|' read -r name value want expect; do
  status=0
  remote two set "$name" "$value" 2>"$dir/err" || status=$?
  [ "$status" = "$want" ] || fail "set $name '$value': status $status: $(cat "$dir/err")"
  if [ "$want" = 0 ]; then
    [ "$(remote two get "$name")" = "$expect" ] || fail "set $name '$value': get $(remote two get "$name")"
  else
    grep -qF -- "$expect" "$dir/err" || fail "set $name '$value': no '$expect': $(cat "$dir/err")"
  fi
done <<CASES
max_dl_rate|abc|1|max_dl_rate takes a whole number from 0 to 2147483647
max_dl_rate|12abc|1|takes a whole number
max_dl_rate|-5|1|takes a whole number
max_dl_rate|1000|0|1000
dht|5|1|dht takes 0, 1, true or false
dht|false|0|0
bind_port|99999|1|bind_port takes a whole number from 1 to 65535
conns_globally||1|takes a whole number
conns_globally|0|0|200
no_such_setting|1|1|unknown setting
CASES
[ "$(remote two get max_dl_rate)" = 1000 ] || fail "a refused value changed the setting"
# get without a name lists every setting with its type and value.
remote two get >"$dir/all" || fail "get without a name"
grep -qE '^max_dl_rate +integer 0\.\.2147483647 +1000$' "$dir/all" || fail "listing: $(head "$dir/all")"
grep -qE '^dht +switch +0$' "$dir/all" || fail "listing lacks dht: $(grep dht "$dir/all")"
[ "$(wc -l <"$dir/all")" -gt 100 ] || fail "listing too short: $(wc -l <"$dir/all")"
remote two apply || fail "apply"
if remote two get no_such_setting 2>/dev/null; then fail "unknown setting accepted"; fi
[ -s "$dir/two/b.torrent" ] || fail "no stored copy of b.torrent"
remote two remove "$handle" || fail "remove"
# The stored copy goes with the torrent (deleted by the disk thread once the
# torrent's files are closed, within a second or two); the user's file stays.
for _ in $(seq 50); do [ -e "$dir/two/b.torrent" ] || break; sleep 0.1; done
[ ! -e "$dir/two/b.torrent" ] || fail "the stored copy outlived the torrent"
[ -s "$dir/b.torrent" ] || fail "the user's .torrent was deleted"
if remote two stop "$handle" 2>/dev/null; then fail "removed handle accepted"; fi

# Adding from a URL: fetched into a private temporary file, added, deleted.
python3 -m http.server --bind 127.0.0.1 --directory "$dir" 18080 >"$dir/http.log" 2>&1 &
pids+=($!)
for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/18080) 2>/dev/null && break; sleep 0.1; done
url_handle=$(remote two add-url http://127.0.0.1:18080/b.torrent --dir "$dir/other") || fail "add-url"
remote two status | grep -q "^$url_handle|.*|b.bin$" || fail "torrent from a URL missing: $(remote two status)"
grep -q "Unable to add torrent: " "$dir/two.log" && fail "a good download reported as failed"

# Adding that fails says why, on the caller's terminal, with status 1.
# Cases: command|argument|text on stderr.
mkdir -p "$dir/work"
echo "not a torrent" > "$dir/bad.torrent"
while IFS='|' read -r cmd arg text; do
  status=0
  remote two "$cmd" "$arg" >"$dir/out" 2>"$dir/err" || status=$?
  [ "$status" = 1 ] || fail "$cmd $arg: status $status: $(cat "$dir/out" "$dir/err")"
  [ ! -s "$dir/out" ] || fail "$cmd $arg: printed $(cat "$dir/out")"
  grep -qF -- "$text" "$dir/err" || fail "$cmd $arg: no '$text': $(cat "$dir/err")"
done <<CASES
add|$dir/work|Unable to load "work"! ($dir/work: is a folder, not a file)
add|$dir/nothing.torrent|($dir/nothing.torrent: No such file or directory)
add|$dir/bad.torrent|Unable to load "bad.torrent"! ($dir/bad.torrent: not bencoded)
add-url|http://127.0.0.1:18080/missing.torrent|Unable to add torrent: HTTP Error 404
add-url|http://127.0.0.1:18080/bad.torrent|not bencoded)
add-url|not a url|Unable to add torrent:
add-url|http://127.0.0.1:1/x.torrent|Unable to add torrent:
CASES

# Status: names in UTF-8, the error text and the trackers' status text in
# their own fields (handle|hash|size|progress|down|up|eta|state|error|tracker|name).
mkdir -p "$dir/data/ünïcödé dir" "$dir/blocked/日本語.bin"
head -c 50000 /dev/urandom > "$dir/data/ünïcödé dir/f.bin"
head -c 50000 /dev/urandom > "$dir/data/日本語.bin"
mktorrent -l 15 -a http://127.0.0.1:1/announce -o "$dir/u.torrent" "$dir/data/ünïcödé dir" >/dev/null
mktorrent -l 15 -a http://127.0.0.1:1/announce -o "$dir/j.torrent" "$dir/data/日本語.bin" >/dev/null
remote one add "$dir/u.torrent" --dir "$dir/data" >/dev/null || fail "add u"
# A folder where the file should be: the torrent stops with an error.
remote one add "$dir/j.torrent" --dir "$dir/blocked" >/dev/null || fail "add j"
for i in $(seq 100); do
  remote one status | grep -q '|Connection refused|ünïcödé dir$' &&
    remote one status | grep -q '|stopped|Permission denied|[^|]*|日本語.bin$' && break
  sleep 0.1
done
remote one status | grep -q '|started||Connection refused|ünïcödé dir$' || fail "tracker text or UTF-8: $(remote one status)"
remote one status | grep -q '|stopped|Permission denied|[^|]*|日本語.bin$' || fail "error text: $(remote one status)"
remote one status | iconv -f UTF-8 -t UTF-8 >/dev/null || fail "status is not UTF-8"

# A torrent is named by its handle or its info-hash (or a unique prefix of at
# least 6 hex digits, either case). Cases: argument|status|text on stderr.
hash=$(remote one status | grep '|ünïcödé dir$' | cut -d'|' -f2)
lower=$(tr 'A-F' 'a-f' <<<"$hash")
while IFS='|' read -r arg want text; do
  status=0
  remote one pause "$arg" 2>"$dir/err" || status=$?
  [ "$status" = "$want" ] || fail "pause '$arg': status $status: $(cat "$dir/err")"
  [ -z "$text" ] || grep -qF -- "$text" "$dir/err" || fail "pause '$arg': no '$text': $(cat "$dir/err")"
done <<CASES
$hash|0|
${lower:0:6}|0|
ABCDE|1|neither a handle nor an info-hash
FFFFFFFFFF|1|no torrent has the info-hash
-1|1|neither a handle nor an info-hash
999999|1|no torrent has the info-hash
99999|1|no torrent has that handle
CASES
remote one status | grep -q '|paused||.*|ünïcödé dir$' || fail "not paused by info-hash: $(remote one status)"

# The torrent commands a headless user needs beyond start and stop; each
# either takes effect or is refused with status 1 or 2, and says why.
# Cases: args|status|reason.
while IFS='|' read -r args want reason; do
  status=0
  # shellcheck disable=SC2086
  remote one $args >/dev/null 2>"$dir/err" || status=$?
  [ "$status" = "$want" ] || fail "$args: status $status: $(cat "$dir/err")"
  [ -z "$reason" ] || grep -qF "$reason" "$dir/err" || fail "$args: reason: $(cat "$dir/err")"
done <<CASES
force-start $hash|0
recheck $hash|0
queue-up $hash|0
queue-down $hash|0
update-tracker $hash|0
label $hash Linux|0
limits $hash 10 20|0
limits $hash 10|2
limits $hash x 20|2
files $hash 12|0
files $hash 8,8|1|one priority for each of its files
files $hash 99|2|priorities are numbers
recheck 99999|1|no torrent has that handle
CASES
# Set location: the data move into the folder given, and the torrent goes
# on from there.
remote one location "$hash" "$dir/moved" || fail "location"
for _ in $(seq 100); do [ -s "$dir/moved/ünïcödé dir/f.bin" ] && break; sleep 0.1; done
[ -s "$dir/moved/ünïcödé dir/f.bin" ] || fail "data not moved: $(ls -R "$dir/moved" 2>&1)"
[ ! -e "$dir/data/ünïcödé dir/f.bin" ] || fail "data left behind"
status=0
remote one location 99999 "$dir/moved" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "location of an unknown torrent: status $status"

# apply says when the listener cannot be opened (an address this namespace
# does not have).
status=0
remote two set net.bind_ip 10.9.9.9 || fail "set net.bind_ip"
remote two apply 2>"$dir/err" || status=$?
[ "$status" = 1 ] || fail "apply onto a missing address: status $status"
grep -q "Listen error: cannot listen" "$dir/err" || fail "apply reason: $(cat "$dir/err")"

start=$(date +%s)
remote one exit || fail "exit"
remote two exit || fail "exit"
wait "${pids[0]}" || fail "first client exit status"
wait "${pids[1]}" || fail "second client exit status"
kill "${pids[2]}" 2>/dev/null || true
[ $(( $(date +%s) - start )) -le 10 ] || fail "shutdown took over 10 s"
pids=()
[ -s "$dir/one/resume.dat" ] || fail "no resume.dat after exit"
if remote one status 2>/dev/null; then fail "channel still answers"; fi
echo ok
