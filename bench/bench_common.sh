# Sourced by the benchmark scripts, from the project's folder with ROOT and
# BUILD set. Leaves T (a temporary folder) and a trap that stops every
# process handed to bench_keep and removes T at the end.

T=$(mktemp -d)
BENCH_PIDS=""
bench_cleanup() {
  # A killed process makes wait fail, which must not end the clean-up early.
  for bench_p in $BENCH_PIDS; do
    kill "$bench_p" 2>/dev/null || true
    wait "$bench_p" 2>/dev/null || true
  done
  rm -rf "$T"
  return 0
}
trap bench_cleanup EXIT INT TERM

# bench_keep PID: the process is stopped at the end.
bench_keep() { BENCH_PIDS="$BENCH_PIDS $1"; }

# bench_stop PID: stopped now, and not again at the end.
bench_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  bench_rest=""
  for bench_p in $BENCH_PIDS; do [ "$bench_p" = "$1" ] || bench_rest="$bench_rest $bench_p"; done
  BENCH_PIDS=$bench_rest
}

# bench_need TARGET...: builds the targets in BUILD when one of their programs
# is missing; a folder without a build is configured as a Release build first.
bench_need() {
  for bench_t in "$@"; do
    [ -x "$BUILD/bin/$bench_t" ] && continue
    [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target "$@"
    return
  done
}

# A port of 127.0.0.1 that nothing listens on now.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# wait_port PORT: until something takes connections there (about 10 s at most).
wait_port() {
  for _ in $(seq 200); do
    /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),1).close()" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  return 1
}
