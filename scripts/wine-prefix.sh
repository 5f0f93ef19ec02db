#!/usr/bin/env bash
# Source this: makes a fresh Wine prefix for one test run and boots it.
#   . scripts/wine-prefix.sh build/windows/wineprefix
export WINEPREFIX=$(realpath -m "$1")
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d"
export WINEARCH=win64
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# A persistent server for the whole run, and a booted prefix before the first
# test, both detached from our pipes so they cannot hold the runner open.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1
