#!/usr/bin/env bash
# Builds a Windows release: the installer Ambrelle-<version>-setup.exe from
# a Windows build of that version, its minisign signature and the update
# manifest latest.json that names both.
#
#   scripts/release.sh 1.2.0 [--secret-key FILE --public-key FILE]
#                      [--url-base URL] [--notes TEXT] [--out DIR] [--exe FILE]
#
# Without a key a throwaway test key pair is made in the output folder; its
# public key (base64, for AMBRELLE_UPDATE_PUBLIC_KEY) is printed. A release
# for users is signed with the project's key, which asks for its password.
# --exe packs an ambrelle.exe built elsewhere (with -DAMBRELLE_VERSION set to
# the same version) instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 1 ] || usage
version="$1"
shift
secret_key="" public_key="" url_base="https://ambrelle.app/download" notes="" out="" exe=""
while [ $# -gt 0 ]; do
  case "$1" in
    --secret-key) secret_key="$2"; shift 2 ;;
    --public-key) public_key="$2"; shift 2 ;;
    --url-base) url_base="${2%/}"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --exe) exe="$2"; shift 2 ;;
    *) usage ;;
  esac
done

# The updater compares semantic versions; the installer's version resource
# takes numbers only.
if ! [[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]; then
  echo "release: '$version' is not a release version (major.minor.patch)" >&2
  exit 2
fi
if { [ -n "$secret_key" ] && [ -z "$public_key" ]; } || { [ -z "$secret_key" ] && [ -n "$public_key" ]; }; then
  echo "release: --secret-key and --public-key go together" >&2
  exit 2
fi
for tool in makensis minisign python3 x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || { echo "release: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

out="${out:-$root/dist/$version}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [ -z "$exe" ]; then
  # A build of its own, so that the program reports the version it is
  # released as (the updater compares it with the manifest's).
  build="$root/build/release-windows"
  cmake --preset windows -B "$build" -DAMBRELLE_VERSION="$version" >/dev/null
  cmake --build "$build" --target ambrelle
  exe="$build/src/app/ambrelle.exe"
fi
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
[ -f "$exe" ] || { echo "release: $exe does not exist" >&2; exit 1; }

# Users get the program without its debugging symbols (a few MB instead of
# over a hundred); anything that is not a Windows program is packed as given.
packed_dir="$(mktemp -d)"
trap 'rm -rf "$packed_dir"' EXIT
# The console companion ambrelle.com is built beside the program.
companion="${exe%.exe}.com"
if [ "$(head -c 2 "$exe")" = MZ ]; then
  x86_64-w64-mingw32-strip -o "$packed_dir/ambrelle.exe" "$exe"
  exe="$packed_dir/ambrelle.exe"
  if [ -f "$companion" ]; then
    x86_64-w64-mingw32-strip -o "$packed_dir/ambrelle.com" "$companion"
    companion="$packed_dir/ambrelle.com"
  fi
fi
companion_define=()
[ -f "$companion" ] && companion_define=(-DCOMPANION="$companion")

package="Ambrelle-$version-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DEXE="$exe" "${companion_define[@]}" -DOUTDIR="$out" \
  "$root/installer/ambrelle.nsi"

if [ -z "$secret_key" ]; then
  secret_key="$out/test-key/minisign.key"
  public_key="$out/test-key/minisign.pub"
  if [ ! -f "$secret_key" ]; then
    mkdir -p "$out/test-key"
    minisign -G -W -p "$public_key" -s "$secret_key" >/dev/null
  fi
  echo "release: signed with the test key in $out/test-key; builds that should accept it need"
  echo "  -DAMBRELLE_UPDATE_PUBLIC_KEY=$(base64 -w0 "$public_key")"
fi

minisign -S -s "$secret_key" -m "$out/$package" -x "$out/$package.minisig" -t "Ambrelle $version: $package"
minisign -V -q -p "$public_key" -m "$out/$package" -x "$out/$package.minisig"

VERSION="$version" NOTES="$notes" URL="$url_base/$package" SIGNATURE_FILE="$out/$package.minisig" \
  python3 - > "$out/latest.json" <<'PY'
import datetime, json, os
manifest = {
    "version": os.environ["VERSION"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {
        "windows-x86_64": {
            "url": os.environ["URL"],
            "signature": open(os.environ["SIGNATURE_FILE"], encoding="utf-8").read(),
        }
    },
}
if os.environ["NOTES"]:
    manifest["notes"] = os.environ["NOTES"]
print(json.dumps(manifest, indent=2, ensure_ascii=False))
PY

echo "release: $out/$package, $out/$package.minisig and $out/latest.json"
