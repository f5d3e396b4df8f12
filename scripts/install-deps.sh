#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the host.
# Usage: scripts/install-deps.sh [--tests]
set -euo pipefail

runtime=(
  cmake ninja-build g++ pkg-config
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libplist-dev libzip-dev
  libsystemd-dev libsecret-1-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-damage0-dev
  libxcb-xfixes0-dev libxcb-xtest0-dev libxcb-xinput-dev
  libturbojpeg0-dev libavcodec-dev libavutil-dev libswscale-dev
  # libx264 driven directly: libavcodec cannot tell it which macroblocks are unchanged
  libx264-dev
  # libjpeg's own interface (restart markers per row for JPEGs coded row by row)
  libjpeg62-turbo-dev
  libpulse-dev
  # ICU's collator sorts folder listings as a file manager does
  libicu-dev
  # The Wayland backend (src/plattform/linux/wayland): PipeWire streams of the
  # compositor's screen cast. D-Bus goes through sd-bus (libsystemd-dev above).
  libpipewire-0.3-dev
  # the clipboard of compositors that offer the data-control protocol (wlroots
  # desktops): libwayland's client library, wayland-scanner for its code
  libwayland-dev libwayland-bin
  # The window and the tray menu (src/oberflaeche): Qt Widgets for the tray and
  # its menu, D-Bus for one instance per user and the file manager, Quick and
  # its Controls, Layouts, Window and Templates modules for the QML window,
  # the xcb platform plugin, and the SVG plugins for the bundled icons.
  qt6-base-dev qt6-declarative-dev qt6-qpa-plugins qt6-svg-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  # Qt's own file dialog in German where the desktop has none
  qt6-translations-l10n
)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-xserver-utils xdotool pulseaudio dbus dbus-x11 gnome-keyring libsecret-tools
  ffmpeg openssl clang libclang-rt-14-dev libfuzzer-14-dev
  # pacat/parec: the reference path of the sound benchmark (pulseaudio itself serves the sound tests)
  pulseaudio-utils
  # the stand-in cloud and HTTPS test server (standard library only); also
  # Python's plistlib, an independent reader of the backup ZIP
  python3
  # unzip: independent reader of the backup and update ZIPs; lintian for the
  # Debian package (dpkg-dev, fakeroot: CPack's DEB generator with shlibdeps)
  unzip lintian dpkg-dev fakeroot
  # a German locale: formatting that must not follow it (the window sets it)
  locales
  # sshd: the scp reference of the file benchmark (bench/sitzung), run on a
  # private port with throw-away keys
  openssh-server
  # The Wayland backend's tests: a headless GNOME compositor with the screen-cast
  # service, the desktop portal with its GNOME backend, and the test client that
  # draws a known pattern (libwayland-dev, wayland-protocols for xdg-shell)
  mutter pipewire wireplumber xdg-desktop-portal xdg-desktop-portal-gnome
  libwayland-dev wayland-protocols
  # The data-control clipboard's tests: sway as a headless wlroots compositor,
  # wl-copy/wl-paste playing the desktop's other programs
  sway wl-clipboard
  # The reference of the Wayland capture benchmark: pipewiresrc ! jpegenc
  gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-good
)

pakete=("${runtime[@]}")
if [[ "${1:-}" == "--tests" ]]; then
  pakete+=("${tests[@]}")
fi

fehlend=()
for p in "${pakete[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || fehlend+=("$p")
done
if ((${#fehlend[@]} > 0)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${fehlend[@]}"
fi

if [[ "${1:-}" == "--tests" ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi
