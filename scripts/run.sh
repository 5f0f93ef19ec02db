#!/usr/bin/env bash
# Builds the program natively and runs it; arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target ambrelle
exec build/linux/src/app/ambrelle "$@"
