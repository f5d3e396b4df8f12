#!/bin/sh
# Runs a test program on a headless GNOME compositor of its own: a private
# runtime folder and HOME, PipeWire with its session manager (the screen
# cast's streams), an unlocked keyring, and Mutter with one virtual monitor
# of VOK_TEST_MONITOR (default 1280x720). Meant to run under
# dbus-run-session, so the compositor's interfaces live on a private bus.
# The program gets WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland, no DISPLAY.
set -eu
wurzel=$(mktemp -d /tmp/vok-mutter-XXXXXX)
pids=
# Ends what it started, last first (the portal before the keyring it may
# ask), then removes the folder; the document portal mounts its files there.
aufraeumen() {
  umgekehrt=
  for p in $pids; do umgekehrt="$p $umgekehrt"; done
  for p in $umgekehrt; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  fusermount -u -z "$wurzel/laufzeit/doc" 2>/dev/null || true
  rm -rf "$wurzel" 2>/dev/null || true
}
trap aufraeumen EXIT
mkdir -m 700 "$wurzel/daten" "$wurzel/laufzeit" "$wurzel/konfig"
export HOME="$wurzel" XDG_DATA_HOME="$wurzel/daten" XDG_RUNTIME_DIR="$wurzel/laufzeit" XDG_CONFIG_HOME="$wurzel/konfig"
unset DISPLAY WAYLAND_DISPLAY
export GSETTINGS_BACKEND=memory

warte() {  # warte BESCHREIBUNG BEFEHL...
  was=$1
  shift
  n=0
  until "$@" >/dev/null 2>&1; do
    n=$((n + 1))
    if [ "$n" -ge 150 ]; then
      echo "$was nicht bereit" >&2
      [ ! -f "$wurzel/mutter.log" ] || tail -20 "$wurzel/mutter.log" >&2
      exit 1
    fi
    sleep 0.1
  done
}
auf_dem_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" |
    grep -q true
}

printf '%s' vok-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids="$pids $!"
warte Schlüsselbund auf_dem_bus org.freedesktop.secrets

pipewire >"$wurzel/pipewire.log" 2>&1 &
pids="$pids $!"
warte PipeWire test -S "$XDG_RUNTIME_DIR/pipewire-0"
wireplumber >"$wurzel/wireplumber.log" 2>&1 &
pids="$pids $!"

mutter --headless --wayland --no-x11 --virtual-monitor "${VOK_TEST_MONITOR:-1280x720}" \
  --wayland-display=vok-test >"$wurzel/mutter.log" 2>&1 &
pids="$pids $!"
warte Mutter auf_dem_bus org.gnome.Mutter.ScreenCast
warte Mutter auf_dem_bus org.gnome.Mutter.RemoteDesktop
warte Wayland test -S "$XDG_RUNTIME_DIR/vok-test"

export WAYLAND_DISPLAY=vok-test XDG_SESSION_TYPE=wayland

# VOK_TEST_PORTAL=1: the desktop portal with GNOME's backend too. The backend
# is started by D-Bus activation, so the bus must know the compositor.
if [ "${VOK_TEST_PORTAL:-}" = 1 ]; then
  export XDG_CURRENT_DESKTOP=GNOME
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    HOME XDG_DATA_HOME XDG_CONFIG_HOME GSETTINGS_BACKEND
  /usr/libexec/xdg-desktop-portal >"$wurzel/portal.log" 2>&1 &
  pids="$pids $!"
  warte Portal auf_dem_bus org.freedesktop.portal.Desktop
fi
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ -n "${VOK_TEST_PROTOKOLL:-}" ]; then
  tail -n 30 "$wurzel"/*.log >&2 || true
fi
exit "$status"
