#!/usr/bin/env bash
# Builds the Debian package with scripts/package-deb.sh and checks it as a
# user's system would meet it: lintian without errors or warnings, the
# desktop entry valid, every file at its path with its mode, the relations
# that let the program start, the version the program reports, and the
# maintainer scripts' handling of the i2c group (against stand-ins for the
# system tools; nothing is installed here).
#
#   tests/packaging/check_deb.sh [BUILD-DIR]     (build/linux by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check_deb: $*" >&2; failures=$((failures + 1)); }

desktop-file-validate packaging/linux/app.ambrelle.desktop || fail "the desktop entry does not validate"

deb="$(scripts/package-deb.sh "$@" --out "$work" | tail -1)"
[ -f "$deb" ] || { echo "check_deb: no package was built" >&2; exit 1; }
build="${1:-build/linux}"
version="$(sed -n 's/^AMBRELLE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ "$(basename "$deb")" = "ambrelle_${version}_amd64.deb" ] || fail "package named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), build $version"

# lintian refuses nothing quietly: its warnings fail the check as well.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian found errors or warnings"

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
listing="$(dpkg-deb -c "$deb")"

# path, mode, as dpkg-deb -c shows them; every file belongs to root.
expected=(
  "./usr/bin/ambrelle -rwxr-xr-x"
  "./usr/share/applications/app.ambrelle.desktop -rw-r--r--"
  "./usr/lib/udev/rules.d/60-ambrelle-i2c.rules -rw-r--r--"
  "./usr/lib/modules-load.d/ambrelle-i2c.conf -rw-r--r--"
  "./usr/share/doc/ambrelle/copyright -rw-r--r--"
  "./usr/share/doc/ambrelle/changelog.gz -rw-r--r--"
  "./usr/share/man/man1/ambrelle.1.gz -rw-r--r--"
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/app.ambrelle.png -rw-r--r--")
done
# The windows' program, where the build makes one.
windows_program=0
if [ -f "$build/src/app/ambrelle-windows" ]; then
  windows_program=1
  expected+=("./usr/libexec/ambrelle/ambrelle-windows -rwxr-xr-x")
fi
for entry in "${expected[@]}"; do
  path="${entry% *}" mode="${entry##* }"
  line="$(awk -v p="$path" '$6 == p' <<<"$listing")"
  if [ -z "$line" ]; then
    fail "missing $path"
  elif [ "$(awk '{print $1, $2}' <<<"$line")" != "$mode root/root" ]; then
    fail "$path is $(awk '{print $1, $2}' <<<"$line"), not $mode root/root"
  fi
done
others="$(grep -v ' root/root ' <<<"$listing" || true)"
[ -z "$others" ] || fail "files not owned by root: $others"

for size in 16 22 24 32 48 64 128 256; do
  icon="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/app.ambrelle.png"
  [ -f "$icon" ] && { python3 - "$icon" "$size" <<'PY' || fail "$icon is not a ${size}px PNG"; }
import struct, sys
head = open(sys.argv[1], "rb").read(24)
side = int(sys.argv[2])
sys.exit(0 if head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (side, side) else 1)
PY
done

desktop-file-validate "$work/root/usr/share/applications/app.ambrelle.desktop" || fail "the packaged desktop entry does not validate"
grep -qx 'Icon=app.ambrelle' "$work/root/usr/share/applications/app.ambrelle.desktop" || fail "the entry names another icon"
grep -qx 'Exec=ambrelle' "$work/root/usr/share/applications/app.ambrelle.desktop" || fail "the entry runs another command"

# The rule hands over display buses only, in one line udev can parse.
rule="$(grep -v '^#' "$work/root/usr/lib/udev/rules.d/60-ambrelle-i2c.rules" | grep .)"
for part in 'SUBSYSTEM=="i2c-dev"' 'GROUP="i2c"' 'MODE="0660"' 'ATTRS{class}=="0x03*"'; do
  grep -qF "$part" <<<"$rule" || fail "the udev rule lacks $part"
done
[ "$(grep -c . <<<"$rule")" = 1 ] || fail "the udev rule is not one line"
grep -qx 'i2c-dev' "$work/root/usr/lib/modules-load.d/ambrelle-i2c.conf" || fail "modules-load does not name i2c-dev"

program="$work/root/usr/bin/ambrelle"
sections="$(readelf -S -W "$program")"
grep -qE ' \.(symtab|debug_[a-z]+) ' <<<"$sections" && fail "the program is not stripped"
reported="$("$program" --version)"
[[ "$reported" == "Ambrelle $version "* ]] || fail "the program reports $reported"
changelog="$(zcat "$work/root/usr/share/doc/ambrelle/changelog.gz")"
[[ "$changelog" == "ambrelle ($version) "* ]] || fail "the changelog does not start with $version"

# The package names of a relation field, one a line.
names() { tr ',' '\n' | sed 's/^ *//; s/[ (].*//'; }
depends="$(dpkg-deb -f "$deb" Depends | names)" recommends="$(dpkg-deb -f "$deb" Recommends | names)"
for package in libc6 libstdc++6 adduser; do
  grep -qxF "$package" <<<"$depends" || fail "Depends lacks $package"
done
((windows_program)) && { grep -qxF libwebkit2gtk-4.1-0 <<<"$depends" || fail "Depends lacks libwebkit2gtk-4.1-0"; }
run_without=(libx11-6 libxrandr2 libxcb1 libddcutil4 libcurl4)
for package in "${run_without[@]}"; do
  grep -qxF "$package" <<<"$recommends" || fail "Recommends lacks $package"
  grep -qxF "$package" <<<"$depends" && fail "$package is a Depends: the program runs without it"
done
# The program speaks D-Bus itself: libsystemd is no relation of it.
grep -qxF libsystemd0 <<<"$depends"$'\n'"$recommends" && fail "the package relates to libsystemd0"

# The maintainer scripts against recording stand-ins: the group is made only
# when it is missing and never removed.
tools="$work/tools"
mkdir -p "$tools"
for tool in addgroup groupadd delgroup groupdel deluser udevadm modprobe; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$tools/$tool"
  chmod +x "$tools/$tool"
done
printf '#!/bin/sh\n[ "$1 $2" = "group i2c" ] && [ -n "$HAVE_I2C" ] && echo i2c:x:998:\n' >"$tools/getent"
chmod +x "$tools/getent"
run_script() { : >"$work/calls"; PATH="$tools:$PATH" "$@" || fail "$* failed"; }

for script in postinst postrm; do sh -n "$work/control/$script" || fail "$script does not parse"; done
run_script "$work/control/postinst" configure
grep -qx 'addgroup --system --quiet i2c' "$work/calls" || fail "postinst did not make a missing i2c group"
HAVE_I2C=1 run_script "$work/control/postinst" configure
grep -q '^addgroup\|^groupadd' "$work/calls" && fail "postinst made an i2c group that exists"
for action in remove purge; do
  HAVE_I2C=1 run_script "$work/control/postrm" "$action"
  grep -q '^delgroup\|^groupdel\|^deluser' "$work/calls" && fail "postrm $action removed the i2c group"
done

if ((failures)); then
  echo "check_deb: $failures failures" >&2
  exit 1
fi
echo "check_deb: $(basename "$deb") is fine"
