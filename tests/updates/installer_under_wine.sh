#!/usr/bin/env bash
# Installs, upgrades and uninstalls a release quietly in a throwaway Wine
# prefix and checks where the files and the uninstall entry land, that an
# update's install closes only the running instance and restarts it with its
# arguments, and what uninstalling removes. Not part of the CTest run (it
# builds the program and an installer, about a minute):
#   xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" tests/updates/installer_under_wine.sh [AMBRELLE_EXE]
# AMBRELLE_EXE packs a Windows build made elsewhere instead of building one.
set -euo pipefail
cd "$(dirname "$0")/../.."
work="$(mktemp -d)"
exe_option=()
[ $# -ge 1 ] && exe_option=(--exe "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")")
scripts/release.sh 1.2.0 --out "$work/release" "${exe_option[@]}" >/dev/null
. scripts/wine-prefix.sh "$work/prefix"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

programs="$(find "$WINEPREFIX/drive_c/users" -maxdepth 1 -mindepth 1 ! -name Public | head -1)/AppData/Local/Programs/Ambrelle"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ambrelle'
cp "$work/release/Ambrelle-1.2.0-setup.exe" "$WINEPREFIX/drive_c/setup.exe"
running() { pgrep -f 'Programs.Ambrelle.ambrelle.exe' || true; }
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1" >&2; exit 1; fi; }

timeout 120 wine 'C:\setup.exe' /S </dev/null >/dev/null 2>&1
sleep 5
check "installed under the local programs folder" '[ -f "$programs/ambrelle.exe" ] && [ -f "$programs/uninstall.exe" ]'
check "Start-menu shortcut" '[ -n "$(find "$WINEPREFIX/drive_c/users" -name Ambrelle.lnk)" ]'
check "uninstaller registered for the current user" 'wine reg query "$key" </dev/null 2>/dev/null | grep -q "DisplayVersion.*1.2.0"'
first="$(running)"
check "started after the quiet install" '[ -n "$first" ]'

# Another Ambrelle process of the user (a claim) while the updater's quiet
# install runs: it is left alone, and the new instance gets the arguments
# the updater handed over.
wine "$programs/ambrelle.exe" claim -- 'C:\windows\system32\ping.exe' -n 60 127.0.0.1 </dev/null >/dev/null 2>&1 &
sleep 3
claims() { pgrep -f 'ambrelle.exe claim' || true; }
claim="$(claims)"
check "a claim runs beside the instance" '[ -n "$claim" ]'
AMBRELLE_RESTART_ARGS="--autostart" timeout 120 wine 'C:\setup.exe' /S </dev/null >/dev/null 2>&1
sleep 5
check "an install over a running Ambrelle closes it and starts the new one" '[ -n "$(running)" ] && ! running | grep -qx "$first"'
check "with the arguments the old one ran with" 'pgrep -af "Programs.Ambrelle.ambrelle.exe" | grep -v claim | grep -q -- "--autostart"'
check "and leaves the claim running" '[ "$(claims)" = "$claim" ]'
check "the console companion is installed" '[ -f "$programs/ambrelle.com" ]'
kill "$claim" 2>/dev/null || true
for _ in $(seq 10); do [ -z "$(claims)" ] && break; sleep 1; done

timeout 120 wine "$(wine winepath -w "$programs/uninstall.exe" 2>/dev/null | tr -d '\r')" /S </dev/null >/dev/null 2>&1
for _ in $(seq 30); do [ -e "$programs" ] || break; sleep 1; done
check "quiet uninstall removes the files" '[ ! -e "$programs" ]'
check "and the uninstall entry" '! wine reg query "$key" </dev/null >/dev/null 2>&1'
check "and stops the program" '[ -z "$(running)" ]'
local_data="$(dirname "$(dirname "$programs")")/app.ambrelle"
check "and its local data" '[ ! -e "$local_data" ]'
