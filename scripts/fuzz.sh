#!/usr/bin/env bash
# Runs the settings loader fuzzer for a while (default 300 s):
#   scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target settings_fuzz
corpus=build/fuzz/corpus/settings
mkdir -p "$corpus"
cp -n fuzz/corpus/settings/* "$corpus"/ 2>/dev/null || true
build/fuzz/fuzz/settings_fuzz -max_total_time="${1:-300}" -max_len=4096 \
  -dict=fuzz/settings.dict "$corpus"
