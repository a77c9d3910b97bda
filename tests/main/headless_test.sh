#!/usr/bin/env bash
# corvexia --headless: a complete torrent given on the command line is
# checked and stored; --quit-when-done exits 0; the next run restores it from
# resume.dat without the argument; a bad .torrent is reported, not fatal; a
# damaged resume.dat and settings.dat are recovered from their backups.
set -euo pipefail
# The terminal client under test, whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY
client=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$dir/data"
head -c 300000 /dev/urandom > "$dir/data/payload.bin"
mktorrent -l 15 -a http://127.0.0.1:1/announce -o "$dir/payload.torrent" "$dir/data/payload.bin" >/dev/null
echo "not a torrent" > "$dir/bad.torrent"

# A file that cannot be added is a failure, even when the others finish.
status=0
out=$(timeout 60 "$client" --headless --settings-dir "$dir/cfg" --save-dir "$dir/data" --quit-when-done \
  "$dir/payload.torrent" "$dir/bad.torrent" 2>&1) || status=$?
[ "$status" = 1 ] || fail "first run: status $status: $out"
grep -q 'Unable to load "bad.torrent"!' <<<"$out" || fail "bad torrent not reported: $out"
grep -q ", 1 torrent$" <<<"$out" || fail "torrent not added: $out"
[ -s "$dir/cfg/resume.dat" ] || fail "no resume.dat"
[ -s "$dir/cfg/settings.dat" ] || fail "no settings.dat"
[ -s "$dir/cfg/payload.torrent" ] || fail "no stored copy"

# Nothing that can be added: reported, exit 1 at once (a fresh settings folder
# each, so that no earlier torrent is restored). Cases: file|expected text.
head -c 200 "$dir/payload.torrent" > "$dir/truncated.torrent"
while IFS='|' read -r file text; do
  status=0
  out=$(timeout 30 "$client" --headless --settings-dir "$dir/empty-$RANDOM" --save-dir "$dir/data" \
    --quit-when-done "$file" 2>&1) || status=$?
  [ "$status" = 1 ] || fail "$file: status $status: $out"
  grep -qF "$text" <<<"$out" || fail "$file: no '$text': $out"
  grep -q "nothing to download" <<<"$out" || fail "$file: no summary: $out"
done <<CASES
$dir/no/such.torrent|Unable to load "such.torrent"! ($dir/no/such.torrent: No such file or directory)
$dir/truncated.torrent|Unable to load "truncated.torrent"! ($dir/truncated.torrent: not bencoded)
$dir/bad.torrent|Unable to load "bad.torrent"! ($dir/bad.torrent: not bencoded)
$dir/data|Unable to load "data"! ($dir/data: is a folder, not a file)
CASES

out=$(timeout 60 "$client" --headless --settings-dir "$dir/cfg" --quit-when-done 2>&1) || fail "second run: $out"
grep -q ", 1 torrent$" <<<"$out" || fail "not restored from resume.dat: $out"

[ -s "$dir/cfg/resume.dat.old" ] || fail "no backup of resume.dat"
truncate -s 7 "$dir/cfg/resume.dat"
truncate -s 3 "$dir/cfg/settings.dat"
out=$(timeout 60 "$client" --headless --settings-dir "$dir/cfg" --quit-when-done 2>&1) || fail "third run: $out"
grep -q ", 1 torrent$" <<<"$out" || fail "not restored from the backup: $out"
echo ok
