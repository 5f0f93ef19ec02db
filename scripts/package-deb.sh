#!/usr/bin/env bash
# Builds the Debian package ambrelle_<version>_amd64.deb from the release
# build of the `linux` preset: the program (stripped), its desktop entry,
# icons and manual page, the udev rule and module list that give the i2c
# group DDC/CI, and the maintainer scripts that make that group.
#
#   scripts/package-deb.sh [BUILD-DIR] [--out DIR]
#
# BUILD-DIR is a configured build of this checkout (build/linux by default,
# configured with the `linux` preset when it is not yet); only its `ambrelle`
# target is built. The version is the build's AMBRELLE_VERSION. The package
# goes into DIR (BUILD-DIR by default) and its path is printed last.
#
# dpkg-deb rather than CPack: the package is a handful of files and two
# maintainer scripts, laid out here where they can be read; CPack would need
# install rules in every module's CMake files and still leaves the
# changelog, the maintainer scripts and lintian's expectations to us.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

usage() { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
build="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) [ $# -ge 2 ] || usage; out="$2"; shift 2 ;;
    -*) usage ;;
    *) [ -z "$build" ] || usage; build="$1"; shift ;;
  esac
done

for tool in cmake dpkg-deb dpkg-shlibdeps dpkg-query strip gzip; do
  command -v "$tool" >/dev/null || { echo "package-deb: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

if [ -z "$build" ]; then
  build="$root/build/linux"
  [ -f "$build/CMakeCache.txt" ] || cmake --preset linux >/dev/null
fi
[ -f "$build/CMakeCache.txt" ] || { echo "package-deb: $build is not a configured build" >&2; exit 1; }
build="$(cd "$build" && pwd)"
cmake --build "$build" --target ambrelle
program="$build/src/app/ambrelle"

version="$(sed -n 's/^AMBRELLE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
# A Debian version of a native package: no revision, digits first.
if ! [[ "$version" =~ ^[0-9][A-Za-z0-9.+~]*$ ]]; then
  echo "package-deb: '$version' is not a version a Debian package can carry" >&2
  exit 1
fi
arch="$(dpkg --print-architecture)"
out="${out:-$build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
deb="$out/ambrelle_${version}_${arch}.deb"

# The libraries the program opens by soname at run time, and the Debian
# package that ships each. All are Recommends, not Depends: the program runs
# without each of them and says in its log what it leaves undone (no X11:
# no colour, as on Wayland or the console; no libddcutil: monitors listed but
# not driven; no libcurl: no location lookup or update checks). apt installs
# Recommends by default, so an ordinary install gets everything. The buses
# (the tray icon, logind, GeoClue) need no library: the program speaks D-Bus
# itself.
declare -A run_time=(
  [libX11.so.6]=libx11-6
  [libXrandr.so.2]=libxrandr2
  [libxcb.so.1]=libxcb1
  [libddcutil.so.4]=libddcutil4
  [libcurl.so.4]=libcurl4
)
# A library the sources open that is not listed above would be missing from
# the package's relations: stop rather than ship that.
opened="$(grep -rhoE --include='*.cpp' --include='*.hpp' '"lib[A-Za-z0-9_+-]+\.so\.[0-9]+"' lib src \
  | tr -d '"' | sort -u)"
for soname in $opened; do
  [ -n "${run_time[$soname]:-}" ] || {
    echo "package-deb: the program opens $soname at run time; add it and its package to run_time" >&2
    exit 1
  }
done
recommends=()
for soname in $(printf '%s\n' "${!run_time[@]}" | sort); do
  package="${run_time[$soname]}"
  # Where this machine has the library, its owner must be the package named.
  owner="$({ dpkg-query -S "*/$soname" 2>/dev/null || true; } | sed -n "s/^\([^:]*\):$arch: .*/\1/p" | head -1)"
  if [ -n "$owner" ] && [ "$owner" != "$package" ]; then
    echo "package-deb: $soname comes from $owner here, not $package" >&2
    exit 1
  fi
  recommends+=("$package")
done
recommends_field="$(printf '%s\n' "${recommends[@]}" | sort -u | paste -sd, | sed 's/,/, /g')"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/root"
umask 022
linux="$root/packaging/linux"

install -d "$pkg/usr/bin"
# As dh_strip does: no debugging symbols, no .comment.
strip --remove-section=.comment --remove-section=.note --strip-unneeded -o "$pkg/usr/bin/ambrelle" "$program"
chmod 0755 "$pkg/usr/bin/ambrelle"
# The program's windows on a Linux desktop, where the build makes them: a
# program of their own, linked with GTK and WebKitGTK, that only the program
# starts, so it lives in /usr/libexec/ambrelle (where the program looks when
# it is not beside it). Without it a desktop user sees no window at all, so
# its libraries are Depends like the program's own.
windows_program="$(dirname "$program")/ambrelle-windows"
if [ -f "$windows_program" ]; then
  install -d "$pkg/usr/libexec/ambrelle"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded \
    -o "$pkg/usr/libexec/ambrelle/ambrelle-windows" "$windows_program"
  chmod 0755 "$pkg/usr/libexec/ambrelle/ambrelle-windows"
fi
install -D -m 0644 "$linux/app.ambrelle.desktop" "$pkg/usr/share/applications/app.ambrelle.desktop"
for icon in "$root"/assets/hicolor/*/apps/app.ambrelle.png; do
  size="$(basename "$(dirname "$(dirname "$icon")")")"
  install -D -m 0644 "$icon" "$pkg/usr/share/icons/hicolor/$size/apps/app.ambrelle.png"
done
install -D -m 0644 "$linux/60-ambrelle-i2c.rules" "$pkg/usr/lib/udev/rules.d/60-ambrelle-i2c.rules"
install -D -m 0644 "$linux/ambrelle-i2c.conf" "$pkg/usr/lib/modules-load.d/ambrelle-i2c.conf"
install -d "$pkg/usr/share/man/man1"
for program_file in "$pkg"/usr/bin/*; do
  page="$(basename "$program_file").1"
  gzip -9n <"$linux/$page" >"$pkg/usr/share/man/man1/$page.gz"
  chmod 0644 "$pkg/usr/share/man/man1/$page.gz"
done
install -D -m 0644 "$linux/copyright" "$pkg/usr/share/doc/ambrelle/copyright"

# The date of the packaged commit, so that the same checkout makes the same
# package (dpkg-deb clamps the files' times to it as well).
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
# A native package's changelog, in Debian's format: one entry per version.
{
  printf 'ambrelle (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Ambrelle %s.\n\n' "$version"
  printf ' -- %s  %s\n' "$(sed -n 's/^Maintainer: //p' "$linux/control")" \
    "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$pkg/usr/share/doc/ambrelle/changelog.gz"
chmod 0644 "$pkg/usr/share/doc/ambrelle/changelog.gz"

# The linked libraries' packages, with the versions their symbols need.
mkdir -p "$stage/debian"
printf 'Source: ambrelle\n\nPackage: ambrelle\nArchitecture: any\n' >"$stage/debian/control"
shlibdeps_args=(-e root/usr/bin/ambrelle)
[ -f "$pkg/usr/libexec/ambrelle/ambrelle-windows" ] &&
  shlibdeps_args+=(-e root/usr/libexec/ambrelle/ambrelle-windows)
shlibs="$(cd "$stage" && dpkg-shlibdeps -O "${shlibdeps_args[@]}" 2>/dev/null)"
depends="$(sed -n 's/^shlibs:Depends=//p' <<<"$shlibs")"
[ -n "$depends" ] || { echo "package-deb: dpkg-shlibdeps found no libraries" >&2; exit 1; }
# addgroup in postinst.
depends="adduser, $depends"

# libgcrypt and libgpg-error are linked in statically (LGPL-2.1+): the
# package names the sources it was built from.
built_using="$(dpkg-query -W -f='${source:Package} (= ${source:Version})\n' libgcrypt20-dev libgpg-error-dev |
  sort -u | paste -sd, | sed 's/,/, /g')"

install -d -m 0755 "$pkg/DEBIAN"
install -m 0755 "$linux/postinst" "$linux/postrm" "$pkg/DEBIAN/"
{
  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" \
    -e "s/@RECOMMENDS@/$recommends_field/" -e "s/@BUILT_USING@/$built_using/" \
    -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)/" "$linux/control"
} >"$pkg/DEBIAN/control"
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
