#!/bin/sh
# The whole send road against the physical limit of this machine: qvnt_sender
# sending a campaign (20,000 and 200,000 recipients, a 60 KB newsletter) into
# Postfix's smtp-sink, against Postfix's own load generator (smtp-source, one
# kept session, the same size) into the same sink in the same run; and the
# sender's peak memory at both sizes.
# Needs scripts/install-deps --test (postfix) and a Release build with tests:
#   QVNT_BENCH_BUILD=build/bench bench/send_road.sh [recipients...]
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${QVNT_BENCH_BUILD:-$ROOT/build/bench}"
[ $# -gt 0 ] || set -- 20000 200000

if [ ! -x "$BUILD/bin/bench_sender" ] || [ ! -x "$BUILD/bin/qvnt_sender" ]; then
  [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVNT_TESTS=ON >/dev/null
  cmake --build "$BUILD" --target bench_sender qvnt_sender
fi

T=$(mktemp -d)
SINK=""
cleanup() {
  [ -n "$SINK" ] && kill "$SINK" 2>/dev/null && wait "$SINK" 2>/dev/null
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

N=20000
start=$(date +%s.%N)
smtp-source -s 1 -d -m "$N" -l 61440 -f a@x.test -t b@x.test 127.0.0.1:"$PORT"
end=$(date +%s.%N)
theirs=$(/usr/bin/python3 -c "print('%.1f' % ($N / ($end - $start)))")
echo "smtp-source, one session, 60 KB: $theirs messages/s"
for n in "$@"; do
  line=$(QVNT_BENCH_SMTP_PORT="$PORT" QVNT_BENCH_RECIPIENTS="$n" "$BUILD/bin/bench_sender")
  echo "$line"
  rate=$(echo "$line" | sed -n 's/.*: \([0-9.]*\) messages\/s.*/\1/p')
  /usr/bin/python3 -c "print('  ratio to smtp-source: %.2f' % ($rate / $theirs))"
done
