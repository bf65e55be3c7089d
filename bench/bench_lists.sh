#!/bin/sh
# Builds the list benchmarks optimised, without sanitizers, and runs them:
# list health, a three-rule segment match and copying, each over 1,000,000
# contacts and each against the sqlite3 program reading the same columns of
# the same table in the same run (the "ours_to_cli" counter).
# BUILD_DIR is the build folder (default build/bench); an existing one is
# built as it is configured, only a folder without a build is configured.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVNT_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" --target bench_lists
exec "$build/bin/bench_lists" "$@"
