#!/usr/bin/env bash
# Installs, upgrades and uninstalls a release quietly in a throwaway Wine
# prefix and checks where the files and the uninstall entry land. Not part
# of the CTest run (it builds the program and an installer, about a minute):
#   xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" tests/updates/installer_under_wine.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
work="$(mktemp -d)"
scripts/release.sh 1.2.0 --out "$work/release" >/dev/null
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

timeout 120 wine 'C:\setup.exe' /S </dev/null >/dev/null 2>&1
sleep 5
check "an install over a running Ambrelle closes it and starts the new one" '[ -n "$(running)" ] && ! running | grep -qx "$first"'

timeout 120 wine "$(wine winepath -w "$programs/uninstall.exe" 2>/dev/null | tr -d '\r')" /S </dev/null >/dev/null 2>&1
for _ in $(seq 30); do [ -e "$programs" ] || break; sleep 1; done
check "quiet uninstall removes the files" '[ ! -e "$programs" ]'
check "and the uninstall entry" '! wine reg query "$key" </dev/null >/dev/null 2>&1'
check "and stops the program" '[ -z "$(running)" ]'
