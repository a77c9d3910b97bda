#!/usr/bin/env bash
# cmake --install puts both programs and their compressed manual pages under a prefix;
# the installed programs run and the pages render without warnings; both
# programs and both pages name the one version the build was made with.
set -euo pipefail
build=$1
version=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$dir/prefix" >/dev/null || fail "cmake --install"
for f in bin/corvexia bin/corvexia-cli share/man/man1/corvexia.1.gz share/man/man1/corvexia-cli.1.gz; do
  [ -e "$dir/prefix/$f" ] || fail "$f not installed: $(find "$dir/prefix")"
done
for prog in corvexia corvexia-cli; do
  said=$("$dir/prefix/bin/$prog" --version) || fail "installed $prog does not run"
  [ "$said" = "$prog $version" ] || fail "$prog --version says '$said', not '$prog $version'"
done
for page in corvexia corvexia-cli; do
  gunzip -c "$dir/prefix/share/man/man1/$page.1.gz" > "$dir/$page.1" || fail "$page.1.gz is not gzip"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$dir/$page.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$dir/$page.1" 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "$page.1 does not render"
  header=$(head -n 1 "$dir/$page.1")
  [[ "$header" == *"\"Corvexia $version\""* ]] || fail "$page.1 header is '$header', not version $version"
done
echo ok
