#!/usr/bin/env bash
# Builds the project and runs every test, by default under AddressSanitizer
# with UndefinedBehaviorSanitizer, under ThreadSanitizer, the cross-built
# Windows program under Wine, and each fuzz target for 15 s (scripts/fuzz.sh);
# and it builds the program with Clang, whose warnings fail the build as GCC's do.
# Usage: scripts/test.sh [asan|tsan|plain|windows|clang|fuzz ...]   (plain: an optimised build)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(asan tsan windows clang fuzz)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# The installer's and the package's tests name files in Chinese: a minimal
# system without a locale would hand them to the tools as bytes they refuse.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

jobs=$(bash scripts/build-jobs.sh)
# Tests start real programs, pseudo-terminals and namespaces; more at once
# than this only waits on the machine.
test_jobs=$((jobs < 8 ? jobs : 8))

# Every variant runs, even after one fails; the summary names each one.
summary=()
failed=0
run_variant() {
  local variant=$1 flags=()
  if [ "$variant" = fuzz ]; then
    bash scripts/fuzz.sh 15
    return
  fi
  case "$variant" in
    plain) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DMERVOX_SANITIZE=address) ;;
    tsan) flags=(-DCMAKE_BUILD_TYPE=Debug -DMERVOX_SANITIZE=thread) ;;
    windows) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake) ;;
    # The program only: its tests already run under GCC's sanitizers.
    clang) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMERVOX_BUILD_TESTS=OFF) ;;
    *) echo "unknown variant: $variant" >&2; return 2 ;;
  esac
  # A compiler cache makes a rebuild on the same machine take minutes less.
  if command -v ccache > /dev/null; then
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1  # hits across clones of the tree
    flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  local dir="build-test-$variant"
  echo "=== $variant build ==="
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" > /dev/null || return
  cmake --build "$dir" -j "$jobs" || return
  [ "$variant" != clang ] || return 0
  echo "=== $variant tests ==="
  ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --timeout 600
}

for variant in "${variants[@]}"; do
  started=$SECONDS
  status=0
  (run_variant "$variant") || status=$?
  took=$((SECONDS - started))
  if [ "$status" -eq 0 ]; then
    summary+=("$variant: passed in ${took} s")
  else
    summary+=("$variant: FAILED (exit $status) after ${took} s")
    failed=1
  fi
done

echo "=== summary ==="
printf '%s\n' "${summary[@]}"
exit "$failed"
