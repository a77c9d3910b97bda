#!/usr/bin/env bash
# Torrent creation speed: `corvexia-cli create` of a 4 GiB file in the page
# cache against `mktorrent` on the same file with the same piece length (4 MiB,
# our default for that size), in the same run. Both torrents must come out
# with the same info-hash, so both did the same work.
# Usage: bench/create_bench.sh [CLI] [WORK_DIR] [RUNS]
set -euo pipefail
cli=${1:-build-bench/src/main/corvexia-cli}
work=${2:-/tmp/cx-create-bench}
runs=${3:-3}
bytes=$((4 * 1024 * 1024 * 1024))
data="$work/big.bin"
mkdir -p "$work"

# Real random data, written once and reused: a sparse file would be read as
# zeroes without touching memory and flatter both sides.
if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" != "$bytes" ] ||
   [ $(( $(stat -c '%b * %B' "$data") )) -lt "$bytes" ]; then
  echo "writing $bytes random bytes to $data" >&2
  head -c "$bytes" /dev/urandom > "$data.part"
  mv "$data.part" "$data"
fi
cat "$data" > /dev/null  # into the page cache

# Elapsed and CPU seconds of one command, as "ELAPSED CPU".
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %s", $1, $2 + $3 }' "$work/time"
}
info_hash() { "$cli" info "$1" --json | sed -n 's/.*"info_hash":"\([0-9a-f]*\)".*/\1/p'; }
ours_run() {
  rm -f "$work/ours.torrent"
  timed "$cli" create "$data" -o "$work/ours.torrent" -t http://127.0.0.1:1/announce
}
ref_run() {
  rm -f "$work/ref.torrent"
  timed mktorrent -l 22 -a http://127.0.0.1:1/announce -o "$work/ref.torrent" "$data"
}
mbs() { echo "$bytes / 1000000 / $1" | bc -l; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
  # Alternate who goes first, so neither always meets the warmer cache.
  if [ $((run % 2)) -eq 1 ]; then
    read -r ours ours_cpu <<<"$(ours_run)"; read -r ref ref_cpu <<<"$(ref_run)"
  else
    read -r ref ref_cpu <<<"$(ref_run)"; read -r ours ours_cpu <<<"$(ours_run)"
  fi
  same="same info-hash"
  [ "$(info_hash "$work/ours.torrent")" = "$(info_hash "$work/ref.torrent")" ] || same="INFO-HASH DIFFERS"
  printf 'run %d: corvexia create %.0f MB/s (%.2f s CPU), mktorrent %.0f MB/s (%.2f s CPU), ratio %.2fx (%s)\n' \
    "$run" "$(mbs "$ours")" "$ours_cpu" "$(mbs "$ref")" "$ref_cpu" "$(echo "$ref / $ours" | bc -l)" "$same"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
