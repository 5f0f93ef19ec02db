#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's packages.
# Safe to run again: packages already present are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libx11-dev libxcb1-dev libxrandr-dev x11-xserver-utils libsystemd-dev dbus-daemon libddcutil-dev
  libxtst-dev xfce4-panel xfconf
  libwebkit2gtk-4.1-dev
  libboost-dev libstb-dev libcurl4-openssl-dev
  libgcrypt20-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev minisign nsis openssl osslsigncode python3
  g++-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth xserver-xorg-video-dummy
  gammastep
  lintian desktop-file-utils
  chromium
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The user-interface build and its browser tests run on Node.js 18.19 or
# later with npm, so Debian 12's own nodejs and npm packages serve; the
# packages in ui/ and tests/desktop/ are pinned to versions that still
# support Node.js 18.
node_packages=()
command -v node >/dev/null 2>&1 || node_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || node_packages+=(npm)
if ((${#node_packages[@]})); then
  echo "setup: installing ${node_packages[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${node_packages[@]}"
fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 18 || (a === 18 && b >= 19) ? 0 : 1)'; then
  echo "setup: Node.js $(node --version) is too old for the user-interface tools; install Node.js 18.19 or later (apt-get upgrade nodejs on Debian 12)" >&2
  exit 1
fi

# The user interface's packages and the simulated desktop's browser test,
# exactly as locked.
for dir in ui tests/desktop; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
