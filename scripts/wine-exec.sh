#!/usr/bin/env bash
# Runs one Windows executable under Wine for CTest (the cross build's
# emulator). scripts/wine-prefix.sh prepares WINEPREFIX and starts the
# wineserver beforehand; standard input is cut so Wine's helpers never hold it.
set -u
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d}
exec wine "$@" </dev/null
