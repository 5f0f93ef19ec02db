#!/usr/bin/env bash
# Regenerates minisign_fixtures.hpp: two throwaway key pairs made by the real
# minisign tool and its signatures, legacy and prehashed, over the test
# package (the byte pattern package_bytes() in the tests rebuilds).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 -c '
import sys
sys.stdout.buffer.write(bytes((i * 7 + i // 251) % 256 for i in range(150001)))' > package
minisign -G -W -p a.pub -s a.key >/dev/null
minisign -G -W -p b.pub -s b.key >/dev/null
minisign -S -l -s a.key -m package -x legacy.minisig -c "signature from a" -t "file:package legacy" >/dev/null
minisign -S -s a.key -m package -x prehashed.minisig -c "signature from a" -t "file:package prehashed" >/dev/null
minisign -S -s b.key -m package -x other_key.minisig -c "signature from b" -t "file:package other key" >/dev/null
# Releases sign "Ambrelle VERSION: PACKAGE" as their trusted comment.
minisign -S -s a.key -m package -x release.minisig -c "signature from a" \
  -t "Ambrelle 1.1.0: Ambrelle-1.1.0-setup.exe" >/dev/null
minisign -S -s a.key -m package -x older_release.minisig -c "signature from a" \
  -t "Ambrelle 1.0.5: Ambrelle-1.0.5-setup.exe" >/dev/null
minisign -S -s a.key -m package -x other_package.minisig -c "signature from a" \
  -t "Ambrelle 1.1.0: Ambrelle-1.1.0-debug.exe" >/dev/null
minisign -V -p a.pub -m package -x legacy.minisig >/dev/null
minisign -V -p a.pub -m package -x prehashed.minisig >/dev/null

literal() { printf 'R"fixture(%s\n)fixture"' "$(cat "$1")"; }
{
  echo "#pragma once"
  echo "// Made by make_fixtures.sh with the minisign tool; do not edit."
  echo
  echo "namespace ambrelle::fixtures {"
  echo
  echo "inline constexpr const char* kKeyA = $(literal a.pub);"
  echo "inline constexpr const char* kKeyB = $(literal b.pub);"
  echo "inline constexpr const char* kKeyABase64 = \"$(base64 -w0 a.pub)\";"
  echo "inline constexpr const char* kLegacySignature = $(literal legacy.minisig);"
  echo "inline constexpr const char* kPrehashedSignature = $(literal prehashed.minisig);"
  echo "inline constexpr const char* kOtherKeySignature = $(literal other_key.minisig);"
  echo "inline constexpr const char* kReleaseSignature = $(literal release.minisig);"
  echo "inline constexpr const char* kOlderReleaseSignature = $(literal older_release.minisig);"
  echo "inline constexpr const char* kOtherPackageSignature = $(literal other_package.minisig);"
  echo
  echo "}  // namespace ambrelle::fixtures"
} > "$here/minisign_fixtures.hpp"
