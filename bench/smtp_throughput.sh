#!/bin/sh
# Messages per second of our SMTP transport over one kept session with a
# 60 KB newsletter, measured against the physical limit of this machine:
# Postfix's own load generator (smtp-source, one session, same size) into
# the same smtp-sink, in the same run. Then the same newsletter through
# STARTTLS and TLS into the Python test server (smtp-sink speaks no TLS), with
# a plain run into that server for comparison.
# Needs scripts/install-deps --test (postfix, python3-aiosmtpd).
#   bench/smtp_throughput.sh [messages-for-smtp-source]
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${QVNT_BENCH_BUILD:-$ROOT/build/bench}"
N="${1:-20000}"

. "$ROOT/bench/bench_common.sh"
bench_need bench_smtp

# The rate of our transport in messages per second, from Google Benchmark's JSON.
ours() {
  env "$@" QVNT_BENCH_LOG="$T/email.log" taskset -c 1 "$BUILD/bin/bench_smtp" \
    --benchmark_format=json --benchmark_min_time=5 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print("%.1f %d" % (b["items_per_second"], b["message_bytes"]))'
}

PORT=$(free_port)
cd "$T"
taskset -c 0 smtp-sink -u nobody 127.0.0.1:"$PORT" 256 >/dev/null 2>&1 &
SINK=$!
bench_keep "$SINK"
cd "$ROOT"
wait_port "$PORT"

start=$(date +%s.%N)
taskset -c 1 smtp-source -s 1 -d -m "$N" -l 61440 -f a@x.test -t b@x.test 127.0.0.1:"$PORT"
end=$(date +%s.%N)
theirs=$(/usr/bin/python3 -c "print('%.1f' % ($N / ($end - $start)))")
set -- $(ours QVNT_BENCH_SMTP_PORT="$PORT")
plain=$1
size=$2
bench_stop "$SINK"

# TLS: a throwaway CA and a leaf for 127.0.0.1, as the tests make them.
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$T/ca.key" \
  -out "$T/ca.crt" -days 2 -subj "/CN=Bench CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$T/leaf.key" \
  -out "$T/leaf.csr" -subj "/CN=localhost" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$T/leaf.ext"
openssl x509 -req -in "$T/leaf.csr" -CA "$T/ca.crt" -CAkey "$T/ca.key" -CAcreateserial -days 2 \
  -out "$T/leaf.crt" -extfile "$T/leaf.ext" 2>/dev/null
mkdir "$T/server"
printf '{"dir": "%s", "cert": "%s", "key": "%s", "implicit": true, "lifetime": 600, "data": {"reader@x.test": "250 OK"}}' \
  "$T/server" "$T/leaf.crt" "$T/leaf.key" >"$T/server.json"
mkfifo "$T/ports" "$T/stdin"
# The server stops when its stdin closes: this script holds it open.
exec 3<>"$T/stdin"
taskset -c 0 /usr/bin/python3 "$ROOT/tests/support/servers/smtp_server.py" "$T/server.json" >"$T/ports" <"$T/stdin" &
bench_keep $!
ports=$(head -n 1 "$T/ports")
PPORT=$(echo "$ports" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["plain"])')
IPORT=$(echo "$ports" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["implicit"])')
py_plain=$(ours QVNT_BENCH_SMTP_PORT="$PPORT" | cut -d' ' -f1)
py_starttls=$(ours QVNT_BENCH_SMTP_PORT="$PPORT" QVNT_BENCH_SMTP_TLS=1 QVNT_BENCH_SMTP_CA="$T/ca.crt" | cut -d' ' -f1)
py_tls=$(ours QVNT_BENCH_SMTP_PORT="$IPORT" QVNT_BENCH_SMTP_TLS=2 QVNT_BENCH_SMTP_CA="$T/ca.crt" | cut -d' ' -f1)

/usr/bin/python3 - "$theirs" "$plain" "$size" "$py_plain" "$py_starttls" "$py_tls" <<'PY'
import sys
theirs, ours, size, pp, ps, pt = (float(x) for x in sys.argv[1:])
print("message: %d bytes as composed (smtp-source: 61440 bytes of body)" % size)
print("into smtp-sink, one session:")
print("  smtp-source : %8.1f messages/s" % theirs)
print("  ours        : %8.1f messages/s" % ours)
print("  ratio       : %8.2f of smtp-source" % (ours / theirs))
print("into the Python test server (its own speed is the limit here):")
print("  plain       : %8.1f messages/s" % pp)
print("  STARTTLS    : %8.1f messages/s" % ps)
print("  TLS         : %8.1f messages/s" % pt)
PY
