#!/bin/sh
# Runs a test program with its own unlocked gnome-keyring on the current session
# bus (started by dbus-run-session), in a throwaway HOME so no real keyring is touched.
set -eu
wurzel=$(mktemp -d /tmp/vok-schluesselbund-XXXXXX)
pid=
aufraeumen() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$wurzel"
}
trap aufraeumen EXIT
mkdir -m 700 "$wurzel/daten" "$wurzel/laufzeit"
export HOME="$wurzel" XDG_DATA_HOME="$wurzel/daten" XDG_RUNTIME_DIR="$wurzel/laufzeit"

printf '%s' vok-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pid=$!
# Wait for the name, or D-Bus activation would start a second, locked daemon.
versuche=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  versuche=$((versuche + 1))
  if [ "$versuche" -ge 100 ]; then
    echo "gnome-keyring-daemon did not take org.freedesktop.secrets" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
