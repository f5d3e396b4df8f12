#!/bin/sh
# Runs every fuzz target for the given number of seconds, in parallel, at low
# priority. Usage: fuzz/run.sh SECONDS [BUILD_DIR]
# BUILD_DIR (default build-fuzz) must have been configured with
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DVOK_FUZZ=ON -DVOK_TESTS=OFF -DVOK_BENCH=OFF
set -eu
sekunden=${1:?Aufruf: fuzz/run.sh SEKUNDEN [BUILD_DIR]}
wurzel=$(cd "$(dirname "$0")/.." && pwd)
bau=${2:-$wurzel/build-fuzz}
ziele="satz_klar satz_siegel json_rahmen anmeldung fernzugang handschlag_ablauf sitzung_nachricht ton_stueck dateien freier_name suche cloud_antwort update_angabe update_abbild sicherung_import"
ninja -C "$bau" $(for z in $ziele; do printf 'fuzz_%s ' "$z"; done)
pids=""
for z in $ziele; do
  korpus="$bau/korpus/$z"
  mkdir -p "$korpus"
  nice -n 19 "$bau/fuzz/fuzz_$z" -max_total_time="$sekunden" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$bau/fund-$z-" -print_final_stats=1 "$korpus" "$wurzel/fuzz/saat/$z" >"$bau/fuzz-$z.log" 2>&1 &
  pids="$pids $!"
done
status=0
for p in $pids; do wait "$p" || status=1; done
for z in $ziele; do
  printf '%s: ' "$z"
  grep -E 'stat::number_of_executed_units|^==.*ERROR|SUMMARY' "$bau/fuzz-$z.log" | tr '\n' ' '
  echo
done
exit $status
