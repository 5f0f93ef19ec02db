#!/usr/bin/env bash
# Runs the libFuzzer targets, each for a while (default 300 s each):
#   scripts/fuzz.sh [seconds] [target...]      every target when none is named
# Each run first replays what fuzz/corpus/<target>/ keeps (the seeds and every
# past finding, kept there once fixed), then fuzzes; new inputs go to
# build/fuzz/corpus/<target>/, a crash's input to build/fuzz/findings/<target>/.
# Exits non-zero at the first target that crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -n ${AMBRELLE_SETUP_DONE:-} ]] || scripts/setup.sh

seconds=${1:-300}
(($# > 0)) && shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(settings_fuzz commands_fuzz instance_protocol_fuzz web_access_fuzz ip_answer_fuzz update_manifest_fuzz edid_fuzz
    dbus_message_fuzz)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  kept=fuzz/corpus/$name
  work=build/fuzz/corpus/$name
  findings=build/fuzz/findings/$name
  mkdir -p "$kept" "$work" "$findings"
  options=(-max_total_time="$seconds" -max_len=4096 -artifact_prefix="$findings/" -print_final_stats=1)
  [[ -f fuzz/$name.dict ]] && options+=(-dict="fuzz/$name.dict")
  echo "== $target: ${seconds}s"
  # The first folder takes the new inputs; the kept one is only read.
  log=$findings/last-run.log
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "build/fuzz/fuzz/$target" "${options[@]}" "$work" "$kept" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed; its input is in $findings/" >&2
    exit 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" | tr '\n' ' ' || true
  echo
done
