#!/usr/bin/env bash
# Builds and runs every test on the normal build, then builds the programs as
# Release. With --sanitizer also the AddressSanitizer + UndefinedBehaviorSanitizer
# build and every test but the end-to-end and package ones on it (twice the
# time: kept out of CI's budget, run before changes land).
set -euo pipefail
sanitizer=0
[[ "${1:-}" == "--sanitizer" ]] && sanitizer=1
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_TESTS=ON -DVOK_BENCH=ON -DVOK_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# The programs as a user or packager builds them (Release, optimised). Their
# builds never turn warnings into errors; here they do, so the warnings that
# only optimisation brings out are found before a user sees them.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOK_TESTS=OFF -DVOK_BENCH=OFF -DVOK_WERROR=ON
cmake --build build-release -j "$jobs"

if [[ $sanitizer == 0 ]]; then exit 0; fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOK_SANITIZE=ON -DVOK_TESTS=ON -DVOK_BENCH=OFF -DVOK_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -LE 'ende-zu-ende|paket'
