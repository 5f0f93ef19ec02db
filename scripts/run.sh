#!/usr/bin/env bash
# Builds the program natively and runs it on the simulated displays;
# arguments are passed on. Drive it from another terminal with
#   build/linux/src/app/ambrelle ctl get_state
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target ambrelle
export LUMO_FAKE_DISPLAYS=${LUMO_FAKE_DISPLAYS-1}
exec build/linux/src/app/ambrelle "$@"
