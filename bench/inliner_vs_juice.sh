#!/bin/sh
# Compares our CSS inliner with juice on the same corpus, one core each, in
# the same run. Needs node and npm (Debian packages nodejs and npm); juice is
# installed into build/bench-node, never into the source tree.
#   [BUILD=folder] bench/inliner_vs_juice.sh [corpus-folder]
# BUILD is the build folder to use (default build/bench). An existing one is
# built as it is configured; only a folder without a build is configured,
# as a Release build.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
CORPUS="${1:-$ROOT/tests/data/newsletters}"
BUILD="${BUILD:-$ROOT/build/bench}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
NODEDIR="$ROOT/build/bench-node"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target bench_inliner >/dev/null
if [ ! -d "$NODEDIR/node_modules/juice" ]; then
  mkdir -p "$NODEDIR"
  npm install --prefix "$NODEDIR" --no-audit --no-fund --silent juice@10 >/dev/null
fi

ours=$(QVNT_BENCH_CORPUS="$CORPUS" taskset -c 0 "$BUILD/bin/bench_inliner" \
  --benchmark_format=json --benchmark_min_time=3 2>/dev/null)
theirs=$(NODE_PATH="$NODEDIR/node_modules" taskset -c 0 node "$ROOT/bench/juice_corpus.js" "$CORPUS" 3)

OURS="$ours" THEIRS="$theirs" /usr/bin/python3 - <<'PY'
import json, os
o = json.loads(os.environ["OURS"])["benchmarks"][0]
t = json.loads(os.environ["THEIRS"])
unit = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[o.get("time_unit", "ms")]
ours_ms = o["real_time"] * unit
ours_cpu = o["cpu_time"] * unit
print("corpus: %d messages" % t["messages"])
print("ours : %8.3f ms per pass  %8.0f messages/s  %7.1f MB/s  peak %.0f MB"
      % (ours_ms, o["items_per_second"], o["bytes_per_second"] / 1e6, o["peak_rss_MB"]))
print("juice: %8.3f ms per pass  %8.0f messages/s  %7.1f MB/s  peak %.0f MB"
      % (t["ms_per_pass"], t["messages_per_second"], t["mb_per_second"], t["peak_rss_mb"]))
print("ratio: ours is %.1fx faster (wall clock), %.1fx (CPU time; juice's includes its GC threads)"
      % (t["ms_per_pass"] / ours_ms, t["cpu_ms_per_pass"] / ours_cpu))
PY
