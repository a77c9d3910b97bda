#!/usr/bin/env bash
# corvexia-cli info on hand-made torrents: output fields, JSON and failures.
set -euo pipefail
cli=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

pieces=$(head -c 40 /dev/zero | tr '\0' 'p')
info="d5:filesld6:lengthi20000e4:pathl3:sub5:a.bineed6:lengthi5e4:pathl5:b.txteee4:name4:demo12:piece lengthi16384e6:pieces40:${pieces}e"
printf 'd8:announce14:http://t/ann/a7:comment3:hi!13:creation datei1700000000e4:info%se' "$info" > "$dir/multi.torrent"
want_hash=$(printf '%s' "$info" | sha1sum | cut -c1-40)

fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$cli" info "$dir/multi.torrent")
grep -q "^Info-hash: *$want_hash\$" <<<"$out" || fail "text info-hash: $out"
grep -q "^Pieces: *2\$" <<<"$out" || fail "piece count: $out"
grep -q "^Total size: *20005 (19.5 KiB)$" <<<"$out" || fail "total size: $out"
grep -q "^Comment: *hi!$" <<<"$out" || fail "comment: $out"

# No comment: no empty Comment line. Sizes name their binary unit.
# Cases: total length|size text.
while IFS='|' read -r length text; do
  one="d6:lengthi${length}e4:name1:x12:piece lengthi16384e6:pieces20:$(head -c 20 /dev/zero | tr '\0' 'p')e"
  printf 'd4:info%se' "$one" > "$dir/one.torrent"
  one_out=$("$cli" info "$dir/one.torrent")
  grep -q "^Total size: *$length ($text)\$" <<<"$one_out" || fail "size of $length: $one_out"
  grep -q "^Comment:" <<<"$one_out" && fail "empty comment shown: $one_out"
done <<CASES
1000|1000 B
1024|1.0 KiB
16384|16.0 KiB
CASES
grep -q "demo/sub/a.bin" <<<"$out" || fail "file list: $out"

# create names one size the same way on every line, and as info does.
head -c 3145728 /dev/zero > "$dir/three.bin"
made=$("$cli" create "$dir/three.bin" -o "$dir/three.torrent" 2>/dev/null) || fail "create: $made"
grep -q "^name: three.bin (1 file, 3.0 MiB)$" <<<"$made" || fail "create name line: $made"
grep -q "^hashed 3.0 MiB in [0-9.]* s: [0-9.]* \(B\|[KMG]iB\)/s$" <<<"$made" || fail "create hashed line: $made"
grep -q "^Total size: *3145728 (3.0 MiB)$" <<<"$("$cli" info "$dir/three.torrent")" || fail "info of the created torrent"

json=$("$cli" info "$dir/multi.torrent" --json)
expected='{"name":"demo","info_hash":"'$want_hash'","piece_length":16384,"piece_count":2,"total_size":20005,"private":false,"creation_date":1700000000,"comment":"hi!","trackers":[["http://t/ann/a"]],"files":[{"path":"demo/sub/a.bin","length":20000},{"path":"demo/b.txt","length":5}]}'
[ "$json" = "$expected" ] || fail "json: $json"

# A file that does not parse: the program's message on stderr and status 1.
printf 'd4:infoi1ee' > "$dir/bad.torrent"
set +e
"$cli" info "$dir/bad.torrent" >"$dir/out" 2>"$dir/err"
status=$?
set -e
[ $status -eq 1 ] || fail "status $status for a bad file"
[ ! -s "$dir/out" ] || fail "stdout written for a bad file"
grep -qF "Unable to load \"$dir/bad.torrent\"!" "$dir/err" || fail "message: $(cat "$dir/err")"

# A file that cannot be read: the path as given and the system's reason.
# Cases: path|reason.
while IFS='|' read -r path reason; do
  set +e
  "$cli" info "$path" 2>"$dir/err"
  status=$?
  set -e
  [ $status -eq 1 ] || fail "status $status for $path"
  grep -qF "Unable to load \"$path\"! ($reason)" "$dir/err" || fail "message for $path: $(cat "$dir/err")"
done <<CASES
$dir/missing.torrent|No such file or directory
$dir/nowhere/x.torrent|No such file or directory
$dir|is a folder, not a file
CASES
echo ok
