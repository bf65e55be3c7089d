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

. "$ROOT/bench/road_sink.sh"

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
