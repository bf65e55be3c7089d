#!/bin/sh
# The file work of the send road per message: qvnt_sender sends a campaign
# (3,000 recipients unless given, a 60 KB newsletter) into Postfix's
# smtp-sink under strace, and the calls that open, stat, unlink or sync a
# file, or read a descriptor, are counted and divided by the messages sent.
# The counts include bench_sender's own look at the job every 200 ms and the
# sender's start. Needs strace and postfix (scripts/install-deps --test):
#   QVNT_BENCH_BUILD=build/bench bench/send_road_files.sh [recipients]
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${QVNT_BENCH_BUILD:-$ROOT/build/bench}"
N="${1:-3000}"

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

QVNT_BENCH_SMTP_PORT="$PORT" QVNT_BENCH_RECIPIENTS="$N" strace -f -c -o "$T/counts" \
  -e trace=openat,newfstatat,statx,unlink,fdatasync,fsync,read,pread64,inotify_add_watch "$BUILD/bin/bench_sender" | tee "$T/line"
sent=$(sed -n 's/.*sent \([0-9]*\),.*/\1/p' "$T/line")
SENT="$sent" /usr/bin/python3 - "$T/counts" <<'PY'
import os, sys
sent = int(os.environ["SENT"])
print("per message (%d sent):" % sent)
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
        calls = int(f[3])
        print("  %-18s %7.2f" % (f[-1], calls / sent))
PY
