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

. "$ROOT/bench/road_sink.sh"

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
