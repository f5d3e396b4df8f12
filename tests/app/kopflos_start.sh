#!/usr/bin/env bash
# The host as a real process: ID and password on stdout, clean exit on SIGTERM,
# the command-line contract.
set -u
prog=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME=$tmp/cfg XDG_DATA_HOME=$tmp/data LANG=de_DE.UTF-8 LANGUAGE= LC_ALL=
unset DISPLAY
fail() { echo "FEHLER: $*"; exit 1; }

"$prog" --headless >"$tmp/aus" 2>"$tmp/err" &
pid=$!
for _ in $(seq 100); do grep -q '^Passwort ' "$tmp/aus" && break; sleep 0.1; done
kill -TERM $pid
wait $pid; rc=$?
[ $rc -eq 0 ] || fail "exit code $rc after SIGTERM"
grep -Eq '^VOK-ID [1-9][0-9]{2} [0-9]{3} [0-9]{3}$' "$tmp/aus" || fail "no grouped ID: $(cat "$tmp/aus")"
grep -Eq '^Passwort [a-hjkmnp-z2-9]{6}$' "$tmp/aus" || fail "no password: $(cat "$tmp/aus")"
id1=$(grep '^VOK-ID' "$tmp/aus"); pw1=$(grep '^Passwort' "$tmp/aus")

# Same ID and password after a restart; SIGINT ends it as well; English labels.
LANG=en_US.UTF-8 "$prog" --headless >"$tmp/aus2" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q '^Password ' "$tmp/aus2" && break; sleep 0.1; done
kill -INT $pid
wait $pid; rc=$?
[ $rc -eq 0 ] || fail "exit code $rc after SIGINT"
[ "$(grep '^VOK ID' "$tmp/aus2" | sed 's/^VOK ID/VOK-ID/')" = "$id1" ] || fail "ID changed"
[ "$(grep '^Password' "$tmp/aus2" | sed 's/^Password/Passwort/')" = "$pw1" ] || fail "password changed"

"$prog" --version | grep -Eq '^vok-remote [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"
"$prog" --help | grep -q -- '--headless' || fail "--help"
"$prog" --unbekannt >/dev/null 2>"$tmp/err"; rc=$?
[ $rc -eq 2 ] || fail "unknown option gave $rc"
grep -q -- '--unbekannt' "$tmp/err" || fail "unknown option not named"
echo "kopflos_start: ok"
