#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, ASan and UBSan, and
# runs each for a bounded time on a scratch copy of its seed corpus
# (tests/fuzz/corpus/NAME). A crash or a failed check leaves its input in
# build-fuzz/artifacts/ and makes the script fail.
#
# Usage: scripts/fuzz.sh [SECONDS_EACH] [NAME...]
#   CI runs every target for 15 s (scripts/test.sh fuzz). For a real hunt:
#   scripts/fuzz.sh 3600                 # an hour each
#   scripts/fuzz.sh 600 origin form      # ten minutes on two targets
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-15}"
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(form cmd_req bot_action router origin utf8 line_splitter base64 robot_address)

dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMERVOX_FUZZ=ON -DMERVOX_BUILD_TESTS=OFF > /dev/null
cmake --build "$dir" -j "$(bash scripts/build-jobs.sh)" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$dir/artifacts"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for name in "${targets[@]}"; do
  echo "=== fuzz $name for ${seconds}s ==="
  mkdir -p "$scratch/$name"
  # New inputs go to the scratch folder; the seeds in the repository stay.
  status=0
  "$dir/${name}_fuzz" -max_total_time="$seconds" -max_len=10000 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
    "$scratch/$name" "tests/fuzz/corpus/$name" > "$scratch/$name.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec)' "$scratch/$name.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$name.log"
    echo "fuzz $name FAILED (input kept in $dir/artifacts)"
    exit 1
  fi
done
