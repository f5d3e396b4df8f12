#!/usr/bin/env bash
# Renders the window under a private Xvfb into PNG files: German and
# English, the themes "vok" (dark), "hell" (light) and "kontrast" (high
# contrast), idle, with a request and during a session with chat and two
# transfers, and a notice panel; in the dark theme also the settings cards in
# use (fixed password, a cloud linked with the stand-in cloud, a backup
# written), both permission guides, the three steps of the setup tour and the
# notice of a display without XTEST; both guides where the desktop asks in
# a dialog of its own (Wayland).
# Usage: scripts/bildschirmfotos.sh [ORDNER]   (default: build/bildschirmfotos)
set -euo pipefail
cd "$(dirname "$0")/.."
ordner="${1:-build/bildschirmfotos}"
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_TESTS=ON
fi
cmake --build build --target vok_fensterbilder
mkdir -p "$ordner"
build/tests/oberflaeche/vok_fensterbilder "$ordner"
