#!/bin/sh
# The packages as a user gets them: the ZIP (update image) holds exactly the
# folder `cmake --install` lays out, below vok-remote-<version>-Linux/; the
# Debian package puts that folder under /opt with its links and the
# package-manager mark, declares its libraries and passes lintian without
# errors.
# Usage: paket_pruefen.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/ordner" >/dev/null
cpack --config "$build/CPackConfig.cmake" -B "$tmp/pakete" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"
  exit 1
}
zip="$tmp/pakete/vok-remote-$version-Linux.zip"
deb=$(ls "$tmp"/pakete/vok-remote_"$version"_*.deb)

# ZIP: one top-level folder, laid out like the installed one.
oben=$(unzip -Z1 "$zip" | cut -d/ -f1 | sort -u)
test "$oben" = "vok-remote-$version-Linux" || { echo "ZIP-Oberste Ebene: $oben"; exit 1; }
(cd "$tmp/ordner" && find . -type f | sed 's|^\./||' | sort) >"$tmp/ordner.txt"
unzip -Z1 "$zip" | grep -v '/$' | sed "s|^vok-remote-$version-Linux/||" | sort >"$tmp/zip.txt"
diff -u "$tmp/ordner.txt" "$tmp/zip.txt"
unzip -p "$zip" "vok-remote-$version-Linux/Info.plist" | grep -q "<string>$version</string>"
zipinfo "$zip" "vok-remote-$version-Linux/bin/vok-remote" | grep -q '^-rwxr-xr-x'

# DEB: the folder under /opt, marked as managed, with the usual links.
dpkg-deb -x "$deb" "$tmp/deb"
test -f "$tmp/deb/opt/vok-remote/share/vok-remote/paketverwaltet"
test -x "$tmp/deb/opt/vok-remote/bin/vok-remote"
test "$(readlink "$tmp/deb/usr/bin/vok-remote")" = /opt/vok-remote/bin/vok-remote
test "$(readlink "$tmp/deb/usr/bin/vok-helfer")" = /opt/vok-remote/bin/vok-helfer
test -L "$tmp/deb/usr/share/applications/vok-remote.desktop"
test -L "$tmp/deb/usr/share/man/de/man1/vok-remote.1.gz"
# shlibdeps: the libraries the program links are declared.
# and what the window loads at run time.
for bib in libssl3 libplist3 libzip4 libcurl4 qml6-module-qtquick-controls libqt6svg6; do
  dpkg-deb -f "$deb" Depends | grep -q "$bib" || { echo "Depends ohne $bib"; exit 1; }
done

lintian --no-tag-display-limit "$deb" >"$tmp/lintian.log" 2>&1 || true
cat "$tmp/lintian.log"
if grep -q '^E:' "$tmp/lintian.log"; then exit 1; fi
