#!/usr/bin/env bash
# A portable installation: corvexia and corvexia-cli copied into one folder
# that holds settings.dat (or only its .old copy). The client keeps its state
# there, and `corvexia-cli remote` from that folder reaches it without
# --settings-dir, while a corvexia-cli elsewhere looks in the user's folder.
set -euo pipefail
unset DISPLAY WAYLAND_DISPLAY
client=$(realpath "$1")
cli=$(realpath "$2")
dir=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$dir/client.log" ] && cat "$dir/client.log" >&2; exit 1; }

# The user's folders are elsewhere, so that only the portable folder can
# be the one the client and the companion agree on.
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$dir/data"
chmod 700 "$XDG_RUNTIME_DIR"
head -c 50000 /dev/urandom >"$dir/data/p.bin"
mktorrent -l 15 -a http://127.0.0.1:1/announce -o "$dir/p.torrent" "$dir/data/p.bin" >/dev/null

# Which file marks the folder as portable.
for marker in settings.dat settings.dat.old; do
  app="$dir/app-$marker"
  mkdir -p "$app"
  # Copies, not links: the programs find their folder from /proc/self/exe.
  cp "$client" "$app/corvexia"
  cp "$cli" "$app/corvexia-cli"
  printf 'de' >"$app/$marker"

  "$app/corvexia" --save-dir "$dir/data" --port 0 "$dir/p.torrent" >"$dir/client.log" 2>&1 &
  pid=$!
  listed=
  for _ in $(seq 100); do
    if out=$(timeout 10 "$app/corvexia-cli" remote status 2>/dev/null) && grep -q '|p.bin$' <<<"$out"; then
      listed=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || fail "$marker: the client ended early"
    sleep 0.1
  done
  [ -n "$listed" ] || fail "$marker: remote status from the portable folder: $(timeout 10 "$app/corvexia-cli" remote status 2>&1)"
  # An explicit folder still wins: the user's folder has no client.
  if err=$(timeout 10 "$app/corvexia-cli" remote --settings-dir "$XDG_CONFIG_HOME/corvexia" status 2>&1); then
    fail "$marker: --settings-dir was not followed"
  fi
  grep -q "no client runs on that settings folder ($XDG_CONFIG_HOME/corvexia)" <<<"$err" ||
    fail "$marker: --settings-dir message: $err"
  # The companion that is not beside the client looks in the user's folder.
  if err=$(timeout 10 "$cli" remote status 2>&1); then fail "$marker: the other corvexia-cli reached the client"; fi
  grep -q "($XDG_CONFIG_HOME/corvexia)" <<<"$err" || fail "$marker: other corvexia-cli: $err"

  timeout 10 "$app/corvexia-cli" remote exit || fail "$marker: remote exit"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then fail "$marker: the client did not exit"; fi
  wait "$pid" || fail "$marker: client exit status $?"
  pid=
  # The state was written beside the program, nothing in the user's folder.
  [ -s "$app/settings.dat" ] || fail "$marker: no settings.dat in the portable folder"
  [ -s "$app/resume.dat" ] || fail "$marker: no resume.dat in the portable folder"
  [ ! -e "$XDG_CONFIG_HOME/corvexia" ] || fail "$marker: the user's folder was made"
done
echo "portable remote: ok"
