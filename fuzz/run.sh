#!/bin/sh
# Builds the fuzz targets with clang-14 (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) in build/fuzz, replays every kept regression input,
# then fuzzes each target for a bounded time. Any crash, hang, leak or broken
# invariant fails the run. FUZZ_SECONDS sets the time per target.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT="$ROOT/build/fuzz"
SECONDS_EACH="${FUZZ_SECONDS:-20}"
CXX=clang++-14
command -v "$CXX" >/dev/null || { echo "run.sh: $CXX is missing (scripts/install-deps --test)"; exit 1; }

cmake -S fuzz -B "$OUT" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$OUT"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
COMMON="-timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=0"

for t in html_tree css inliner bounce spf; do
  bin="$OUT/fuzz_$t"
  work="$OUT/work/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t" 2>/dev/null)" ]; then
    echo "== $t: replaying kept inputs"
    "$bin" $COMMON "fuzz/regressions/$t"/*
  fi
  case $t in
    css) seeds="fuzz/seeds/css" ;;
    bounce) seeds="tests/data/bounces" ;;
    spf) seeds="fuzz/seeds/spf" ;;
    *) seeds="tests/data/newsletters" ;;
  esac
  echo "== $t: fuzzing for ${SECONDS_EACH}s"
  # -fork keeps one bad input from hiding others; the exit code tells.
  timeout --foreground $((SECONDS_EACH * 4 + 120)) "$bin" $COMMON -max_total_time="$SECONDS_EACH" \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" </dev/null 2>"$work/log" || {
    status=$?
    tail -40 "$work/log"
    echo "run.sh: fuzz_$t failed (exit $status); inputs in $work/artifacts/"
    echo "Keep the input as fuzz/regressions/$t/<name> once it is fixed."
    exit 1
  }
  grep -E "^#[0-9]+ *DONE|Done [0-9]+ runs" "$work/log" | tail -1 || true
done
echo "run.sh: all fuzz targets passed"
