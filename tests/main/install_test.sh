#!/usr/bin/env bash
# cmake --install puts both programs, their manual pages, the desktop entry,
# the icons, the metainfo and the service units under a prefix; the
# installed programs run, the pages render without warnings, and the desktop
# files pass their validators; both programs and both pages name the one
# version the build was made with.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$dir/prefix" >/dev/null || fail "cmake --install"
p=$dir/prefix
metainfo=share/metainfo/org.corvexia.Corvexia.metainfo.xml
for f in bin/corvexia bin/corvexia-cli share/man/man1/corvexia.1.gz share/man/man1/corvexia-cli.1.gz \
         share/applications/corvexia.desktop "$metainfo" share/icons/hicolor/scalable/apps/corvexia.svg \
         lib/systemd/user/corvexia.service lib/systemd/system/corvexia@.service \
         share/doc/corvexia/copyright share/doc/corvexia/changelog.gz; do
  [ -e "$p/$f" ] || fail "$f not installed: $(find "$p")"
done
for prog in corvexia corvexia-cli; do
  said=$("$p/bin/$prog" --version) || fail "installed $prog does not run"
  [ "$said" = "$prog $version" ] || fail "$prog --version says '$said', not '$prog $version'"
done
for page in corvexia corvexia-cli; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$p/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$p/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "$page.1 does not render"
  header=$(gunzip -c "$p/share/man/man1/$page.1.gz" | head -n 1)
  [[ "$header" == *"\"Corvexia $version\""* ]] || fail "$page.1 header is '$header', not version $version"
done

# The desktop entry opens both .torrent files and magnet links.
desktop=$p/share/applications/corvexia.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
grep -qx 'MimeType=application/x-bittorrent;x-scheme-handler/magnet;' "$desktop" ||
  fail "desktop entry's MimeType: $(grep MimeType "$desktop")"
out=$(appstreamcli validate --no-net "$p/$metainfo" 2>&1) || fail "appstreamcli validate: $out"
grep -q "<release version=\"$("$p/bin/corvexia" --version | cut -d' ' -f2)\"" "$p/$metainfo" ||
  fail "the metainfo's release is not the programs' version"

# Each PNG icon is as large as the folder it is in says (width and height
# from the PNG header).
for size in 16 32 48 128 256; do
  png=$p/share/icons/hicolor/${size}x$size/apps/corvexia.png
  [ -e "$png" ] || fail "no ${size} px icon"
  got=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$got" = "${size}x$size" ] || fail "the ${size} px icon is $got"
done

# The metainfo's screenshots are the README's: each one is in
# docs/screenshots and shown by the README.
shots=$(grep -o '<image>[^<]*</image>' "$p/$metainfo" | sed 's|</image>||; s|.*/||')
[ -n "$shots" ] || fail "the metainfo names no screenshot"
for shot in $shots; do
  [ -e "$source/docs/screenshots/$shot" ] || fail "metainfo screenshot $shot is not in docs/screenshots"
  grep -q "(docs/screenshots/$shot)" "$source/README.md" || fail "metainfo screenshot $shot is not in the README"
done
echo ok
