# Sourced by the send-road benchmarks, from the project's folder with ROOT
# and BUILD set: builds the sender and its bench driver when missing, starts
# Postfix's smtp-sink on a free port of 127.0.0.1 in a temporary folder and
# waits until it answers. Leaves PORT, T (the temporary folder) and a trap
# that stops the sink and removes T.
. "$ROOT/bench/bench_common.sh"
bench_need bench_sender qvnt_sender

PORT=$(free_port)
cd "$T"
smtp-sink -u nobody 127.0.0.1:"$PORT" 1000 >/dev/null 2>&1 &
bench_keep $!
cd "$ROOT"
wait_port "$PORT"
