#!/usr/bin/env bash
# Runs a command under Wine on a private Xorg server with the dummy video
# driver, where Wine's gamma ramps work (they do not on Xvfb).
#
#   xorg_dummy_run.sh PREFIX COMMAND [ARG...]
#
# PREFIX is the Wine prefix to create for the run; it is booted inside this
# server, since a prefix booted on another display refuses windows here.
# AMBRELLE_GAMMA_EXPECTED=1 tells the tests that ramps must work.
# Exit code: the command's, or 77 (skipped) when Xorg cannot run here.
set -uo pipefail

prefix=$1
shift
repo=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
xorg_pid=

cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "$xorg_pid" ]; then
    kill "$xorg_pid" 2>/dev/null
    wait "$xorg_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

command -v Xorg >/dev/null || { echo "xorg_dummy_run: no Xorg (install xserver-xorg-core)"; exit 77; }
[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] ||
  { echo "xorg_dummy_run: no dummy driver (install xserver-xorg-video-dummy)"; exit 77; }

# One virtual screen with a gamma table; no input devices, no system config.
mkdir -p "$work/conf.d"
cat >"$work/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 1920 1080
  EndSubSection
EndSection
CONF

# A display number nobody uses.
display=
for n in $(seq 120 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "xorg_dummy_run: no free display number"; exit 77; }

Xorg ":$display" -config "$work/xorg.conf" -configdir "$work/conf.d" -noreset +extension RANDR \
  -nolisten tcp -novtswitch -sharevts -logfile "$work/xorg.log" >"$work/xorg.out" 2>&1 &
xorg_pid=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  if ! kill -0 "$xorg_pid" 2>/dev/null; then
    echo "xorg_dummy_run: Xorg would not start:"
    grep -E '\(EE\)|Fatal' "$work/xorg.log" "$work/xorg.out" 2>/dev/null | head -20
    xorg_pid=
    exit 77
  fi
  sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "xorg_dummy_run: Xorg did not open :$display"; exit 77; }

export DISPLAY=":$display"
export AMBRELLE_GAMMA_EXPECTED=1
# shellcheck source=/dev/null
. "$repo/scripts/wine-prefix.sh" "$prefix"
"$@"
