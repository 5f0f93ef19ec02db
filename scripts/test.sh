#!/usr/bin/env bash
# Builds and runs every test: the user-interface document (type check, unit
# tests, browser tests in Chromium), the native build under AddressSanitizer
# and UndefinedBehaviorSanitizer, the Debian package, short runs of the fuzz
# targets, then the Windows build under Wine.
#   scripts/test.sh            everything
#   scripts/test.sh ui         only the user-interface tests
#   scripts/test.sh linux      only the native tests and the Debian package
#   scripts/test.sh windows    only the Windows tests under Wine
#   scripts/test.sh fuzz       only the short fuzz runs
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

which=${1:-all}
jobs=$(nproc)

if [[ $which == all || $which == ui ]]; then
  echo "== user-interface tests"
  (cd ui && npm run --silent typecheck && npm test && npm run test:browser)
fi

if [[ $which == all || $which == linux ]]; then
  echo "== native tests (ASan + UBSan)"
  cmake --preset linux-asan >/dev/null
  cmake --build --preset linux-asan -j "$jobs"
  # A private X server: display-change tests switch its output off and on.
  AMBRELLE_TEST_XVFB=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --preset linux-asan -j "$jobs"
fi

if [[ $which == all || $which == linux ]]; then
  # The suites whose subject is threads (workers, guard, locks) once more
  # under ThreadSanitizer.
  echo "== threaded tests (TSan)"
  threaded=(support_tests display_service_tests color_service_tests engine_tests commands_tests app_tests
            instance_channel_tests linux_display_tests framework_linux_tray_tests dbus_tests ambient_tests
            foreground_tests)
  cmake --preset linux-tsan >/dev/null
  cmake --build --preset linux-tsan -j "$jobs" --target "${threaded[@]}"
  suppressions=$PWD/tests/tsan.supp
  for t in "${threaded[@]}"; do
    dir=$(dirname "$(find build/linux-tsan/tests -name "$t" -type f | head -1)")
    (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 suppressions=$suppressions" "./$t" --gtest_brief=1)
  done
fi

if [[ $which == all || $which == linux ]]; then
  # The Debian package from the release build of the program alone (the
  # `linux` preset's `ambrelle` target), checked with lintian and
  # desktop-file-validate and looked into; nothing is installed.
  echo "== Debian package"
  cmake --preset linux >/dev/null
  tests/packaging/check_deb.sh
fi

if [[ $which == all || $which == fuzz ]]; then
  # Every parser of outside input: its kept inputs (seeds, past findings)
  # replayed, then a short run (AMBRELLE_FUZZ_SECONDS each, 20 by default).
  echo "== fuzz targets"
  AMBRELLE_SETUP_DONE=1 scripts/fuzz.sh "${AMBRELLE_FUZZ_SECONDS:-20}"
fi

if [[ $which == all || $which == windows ]]; then
  echo "== Windows tests under Wine"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  # The prefix is booted on the same X server as the tests: a desktop process
  # that Wine starts without a display refuses every window afterwards.
  # A suite that fails runs once more (both runs stay in the log): under load,
  # Wine 8's own heap has been seen to fault at a suite's start (in ntdll's
  # heap_free_block, a tenth of a second in, about once in a hundred starts).
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
    . scripts/wine-prefix.sh build/windows/wineprefix
    trap "wineserver -k >/dev/null 2>&1 || true" EXIT
    ctest --preset windows -j "$1" --repeat until-pass:2' windows-tests "$jobs"
fi
