# Sourced by the send-road benchmarks, from the project's folder with ROOT
# and BUILD set: builds the sender and its bench driver when missing, starts
# Postfix's smtp-sink on a free port of 127.0.0.1 in a temporary folder and
# waits until it answers. Leaves PORT, T (the temporary folder) and a trap
# that stops the sink and removes T.
if [ ! -x "$BUILD/bin/bench_sender" ] || [ ! -x "$BUILD/bin/qvnt_sender" ]; then
  [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVNT_TESTS=ON >/dev/null
  cmake --build "$BUILD" --target bench_sender qvnt_sender
fi

T=$(mktemp -d)
SINK=""
cleanup() {
  # A killed sink makes wait fail, which must not end the clean-up early.
  if [ -n "$SINK" ]; then
    kill "$SINK" 2>/dev/null || true
    wait "$SINK" 2>/dev/null || true
  fi
  rm -rf "$T"
  return 0
}
trap cleanup EXIT INT TERM

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cd "$T"
smtp-sink -u nobody 127.0.0.1:"$PORT" 1000 >/dev/null 2>&1 &
SINK=$!
cd "$ROOT"
for _ in $(seq 100); do
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1',$PORT),1).close()" 2>/dev/null && break
  sleep 0.05
done
