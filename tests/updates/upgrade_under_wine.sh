#!/usr/bin/env bash
# The update end to end under Wine, in a throwaway prefix on the simulated
# displays: version A (1.0.0) is installed quietly with the real installer
# and started; it finds version B (1.1.0) on the local HTTPS update server
# (update_server.py: a CA trusted only inside the prefix, packages signed by
# the minisign tool), installs it through `ambrelle ctl install_update`, and
# B runs afterwards with the user's settings as they were and the screen
# colour put back before the hand-over; the uninstaller then removes the
# program and its start-at-login entry and leaves the settings.
#
#   xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" tests/updates/upgrade_under_wine.sh
#
# It builds A and B in build/windows-upgrade (their update endpoints and key
# are the server's), so the first run takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "== $* (at ${SECONDS} s)"; }
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1" >&2; exit 1; fi; }

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
origin="https://localhost:$port"
build="$root/build/windows-upgrade"
# The release key stays with the build, so that a later run rebuilds only
# what names the server's port.
mkdir -p "$work/server" "$build/release-key"
[ -f "$build/release-key/a.key" ] ||
  minisign -G -W -p "$build/release-key/a.pub" -s "$build/release-key/a.key" >/dev/null
cp "$build/release-key/a.key" "$build/release-key/a.pub" "$work/server/"

step "building A and B against the local update server"
for version in 1.0.0 1.1.0; do
  cmake --preset windows -B "$build" -DAMBRELLE_VERSION="$version" \
    -DAMBRELLE_UPDATE_SITE="$origin" -DAMBRELLE_UPDATE_BUCKET="$origin" \
    -DAMBRELLE_UPDATE_PUBLIC_KEY="$(base64 -w0 "$work/server/a.pub")" >/dev/null
  cmake --build "$build" -j2 --target ambrelle trust_test_ca >/dev/null
  cp "$build/src/app/ambrelle.exe" "$work/ambrelle-$version.exe"
  scripts/release.sh "$version" --exe "$work/ambrelle-$version.exe" \
    --secret-key "$work/server/a.key" --public-key "$work/server/a.pub" \
    --url-base "$origin/download" --out "$work/release-$version" >/dev/null
done

step "serving B"
UPDATE_SERVER_PORT="$port" UPDATE_SERVER_RELEASE="$work/release-1.1.0" \
  python3 tests/updates/update_server.py "$work/server" 1.0.0 "$work/ready.json" &
server=$!
for _ in $(seq 600); do [ -f "$work/ready.json" ] && break; sleep 0.1; done
check "the update server is up" '[ -f "$work/ready.json" ]'

step "a fresh prefix that trusts the server's CA"
. scripts/wine-prefix.sh "$work/prefix"
export LUMO_FAKE_DISPLAYS=1
wine "$build/tests/updates/trust_test_ca.exe" "$work/server/ca.pem" </dev/null
user_dir="$(find "$WINEPREFIX/drive_c/users" -maxdepth 1 -mindepth 1 ! -name Public | head -1)"
programs="$user_dir/AppData/Local/Programs/Ambrelle"
settings="$user_dir/AppData/Roaming/app.ambrelle/settings.json"
log="$user_dir/AppData/Local/app.ambrelle/logs/ambrelle.log"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ambrelle'
# `ambrelle ctl` from a copy outside the install folder, which the
# installer replaces.
cp "$work/ambrelle-1.0.0.exe" "$WINEPREFIX/drive_c/ctl.exe"
ctl() { timeout "${CTL_TIMEOUT:-30}" wine 'C:\ctl.exe' ctl "$@" </dev/null 2>/dev/null | tr -d '\r'; }
wait_for() {  # wait_for SECONDS DESCRIPTION CONDITION
  local until=$((SECONDS + $1))
  while ! eval "$3"; do
    [ $SECONDS -lt $until ] || { echo "FAILED: $2" >&2; exit 1; }
    sleep 1
  done
  echo "ok: $2"
}
json() { python3 -c "import json, sys; d = json.load(sys.stdin); print($1)"; }

step "installing A quietly"
cp "$work/release-1.0.0/Ambrelle-1.0.0-setup.exe" "$WINEPREFIX/drive_c/setup-a.exe"
timeout 120 wine 'C:\setup-a.exe' /S </dev/null >/dev/null 2>&1
check "A is installed for this user" '[ -f "$programs/ambrelle.exe" ]'
wait_for 60 "A runs" '[ "$(ctl app_version | json "d[\"version\"]" 2>/dev/null)" = 1.0.0 ]'
wait_for 30 "A has scanned the displays" '[ "$(ctl get_state | json "d[\"scanned\"]" 2>/dev/null)" = True ]'

step "the user's settings and a warm screen"
ctl set_theme '{"theme": "dark"}' >/dev/null
ctl set_language '{"language": "pl"}' >/dev/null
ctl set_update_installs '{"enabled": false}' >/dev/null
ctl set_color_temperature '{"kelvin": 3000}' >/dev/null
check "the screen is warm" '[ "$(ctl get_state | json "d[\"displays\"][0][\"warmth\"][\"kelvin\"]")" = 3000 ]'
user_settings() { json 'json.dumps({k: v for k, v in d.items() if k != "colorApplied"}, sort_keys=True)' <"$settings"; }
before="$(user_settings)"

step "A finds B and hands over"
check "A finds version 1.1.0" '[ "$(ctl check_for_updates)" = "\"1.1.0\"" ]'
started=$SECONDS
CTL_TIMEOUT=120 ctl install_update >/dev/null || true  # A ends before it can answer
wait_for 120 "B runs after the install" '[ "$(ctl app_version | json "d[\"version\"]" 2>/dev/null)" = 1.1.0 ]'
echo "   (the hand-over took $((SECONDS - started)) s)"
check "the uninstall entry names B" 'wine reg query "$uninstall_key" </dev/null 2>/dev/null | grep -q "DisplayVersion.*1.1.0"'
check "the user's settings are as they were" '[ "$(user_settings)" = "$before" ]'
check "B answers for its state" '[ "$(ctl get_state | json "d[\"settings\"][\"theme\"]")" = dark ]'
handover="$(grep -n "handing over to the installer; the app will restart" "$log" | tail -1 | cut -d: -f1)"
restored="$(grep -n "restored the screen colour on [1-9][0-9]* display(s)" "$log" | tail -1 | cut -d: -f1)"
downloaded="$(grep -n "the update has been downloaded" "$log" | tail -1 | cut -d: -f1)"
check "A put the screen colour back after the download, before the hand-over" \
  '[ -n "$handover" ] && [ -n "$restored" ] && [ "$downloaded" -lt "$restored" ] && [ "$restored" -lt "$handover" ]'
check "B found no tint left over" '! sed -n "$handover,\$p" "$log" | grep -q "left a colour tint"'

step "uninstalling"
# What start at login leaves for the uninstaller to remove.
wine reg add "$run_key" /v Ambrelle /d "\"C:\\users\\ambrelle.exe\" --autostart" /f </dev/null >/dev/null 2>&1
timeout 120 wine "$(wine winepath -w "$programs/uninstall.exe" 2>/dev/null | tr -d '\r')" /S </dev/null >/dev/null 2>&1
wait_for 30 "the program files are gone" '[ ! -e "$programs" ]'
check "B was stopped" '[ -z "$(ctl app_version)" ]'
check "the start-at-login entry is gone" '! wine reg query "$run_key" /v Ambrelle </dev/null >/dev/null 2>&1'
check "the uninstall entry is gone" '! wine reg query "$uninstall_key" </dev/null >/dev/null 2>&1'
check "the user's settings stay" '[ "$(user_settings)" = "$before" ]'
