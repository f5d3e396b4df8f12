#!/usr/bin/env bash
# Builds and starts the host without windows.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_TESTS=OFF -DVOK_BENCH=OFF
cmake --build build -j "$(nproc)" --target vok-remote
exec build/src/programme/vok-remote --headless "$@"
