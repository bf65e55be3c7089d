#!/bin/sh
# The unsubscribe and tracking service under load, against nginx serving a
# static 1x1 GIF on the same machine in the same run: the open pixel and the
# click redirect with wrk at 50 and 200 keep-alive connections (requests per
# second and latency percentiles), every hit checked to be recorded, the
# service's resident memory across 1,000,000 hits, and the time to collect
# them all page by page as the sender does.
# Needs scripts/install-deps --test (wrk, nginx-light).
#   bench/service_vs_nginx.sh [seconds-per-run] [hits-for-the-memory-run]
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${QVNT_BENCH_BUILD:-$ROOT/build/bench}"
SECS="${1:-10}"
HITS="${2:-1000000}"
THREADS=4

. "$ROOT/bench/bench_common.sh"
bench_need qvnt_service
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# nginx as a user process, everything inside $T.
NPORT=$(free_port)
mkdir -p "$T/nginx/html" "$T/nginx/logs"
/usr/bin/python3 -c 'import base64,sys; sys.stdout.buffer.write(base64.b64decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"))' > "$T/nginx/html/o.gif"
# nginx's workers drop to another user when started as root: they must be able to read the GIF.
chmod 755 "$T" "$T/nginx" "$T/nginx/html"
chmod 644 "$T/nginx/html/o.gif"
cat > "$T/nginx/nginx.conf" <<NGINX
daemon off;
worker_processes $THREADS;
pid $T/nginx/nginx.pid;
error_log $T/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $T/nginx/body; proxy_temp_path $T/nginx/proxy;
  fastcgi_temp_path $T/nginx/fcgi; uwsgi_temp_path $T/nginx/uwsgi; scgi_temp_path $T/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NPORT;
    root $T/nginx/html;
    location = /t/o.php { default_type image/gif; add_header Cache-Control no-store; try_files /o.gif =404; }
  }
}
NGINX
"$NGINX" -p "$T/nginx" -c "$T/nginx/nginx.conf" &
NGX=$!
bench_keep "$NGX"
wait_port "$NPORT"

SPORT=$(free_port)
"$BUILD/bin/qvnt_service" --listen "127.0.0.1:$SPORT" --data "$T/svc" --threads "$THREADS" >"$T/svc.out" 2>"$T/svc.err" &
SVC=$!
bench_keep "$SVC"
wait_port "$SPORT"

# One installation, registered as the sender registers, and its links.
SECRET=5e0f6c3a9b1d4e2f8a7c6b5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f
eval "$(/usr/bin/python3 - "$SECRET" <<'PY'
import base64, hashlib, hmac, sys
secret = sys.argv[1]
install = hashlib.sha256(secret.encode()).hexdigest()[:32]
key = hmac.new(secret.encode(), b"linkkey1", hashlib.sha256).hexdigest()
token, n, url = "benchTokenAAAAAAAAAAAA", 1, "https://example.test/landing?a=1&b=2"
sig = base64.urlsafe_b64encode(hmac.new(key.encode(), "\n".join([install, token, str(n), url]).encode(),
                                        hashlib.sha256).digest()[:16]).decode().rstrip("=")
u = base64.urlsafe_b64encode(url.encode()).decode().rstrip("=")
print("INSTALL=%s" % install)
print("PIXEL='/t/o.php?i=%s&t=%s'" % (install, token))
print("CLICK='/t/c.php?i=%s&t=%s&n=%d&u=%s&s=%s'" % (install, token, n, u, sig))
PY
)"
curl -s -o /dev/null -d "secret=$SECRET&since=0" "http://127.0.0.1:$SPORT/t/collect.php"

# Counts rows page by page from `since`, as the sender does; prints "rows seconds".
collect() {
  /usr/bin/python3 - "$SPORT" "$SECRET" "$1" <<'PY'
import http.client, json, sys, time
port, secret, since = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
rows, start = 0, time.monotonic()
while True:
    c.request("POST", "/t/collect.php", "secret=%s&since=%d" % (secret, since),
              {"Content-Type": "application/x-www-form-urlencoded"})
    a = json.loads(c.getresponse().read())
    rows += len(a["rows"])
    if a["rows"]:
        since = a["rows"][-1]["id"]
    if not a.get("more"):
        break
print(rows, "%.2f" % (time.monotonic() - start), since)
PY
}

run() { # name url connections
  out=$(wrk -t"$THREADS" -c"$3" -d"${SECS}s" --latency "$2")
  rps=$(echo "$out" | awk '/^Requests\/sec/ {print $2}')
  p50=$(echo "$out" | awk '$1=="50%" {print $2}')
  p99=$(echo "$out" | awk '$1=="99%" {print $2}')
  reqs=$(echo "$out" | awk '/requests in/ {print $1}')
  errs=$(echo "$out" | awk '/Non-2xx|Socket errors/ {printf "%s ", $0}')
  printf '%-28s %6s conns %10s req/s  p50 %8s  p99 %8s  %s\n' "$1" "$3" "$rps" "$p50" "$p99" "$errs"
  LAST_REQS=$reqs
}

echo "== $SECS s per run, $THREADS wrk threads, $THREADS service threads, $THREADS nginx workers"
SINCE=0
for c in 50 200; do
  run "nginx static GIF" "http://127.0.0.1:$NPORT/t/o.php" "$c"
  run "qvnt_service pixel" "http://127.0.0.1:$SPORT$PIXEL" "$c"
  sent=$LAST_REQS
  set -- $(collect "$SINCE")
  echo "    recorded: $1 of $sent answered hits"
  SINCE=$3
  run "qvnt_service click (302)" "http://127.0.0.1:$SPORT$CLICK" "$c"
  set -- $(collect "$SINCE")
  SINCE=$3
done

# Memory across HITS hits: each wrk thread stops after its share and leaves
# a mark; wrk itself only ends at -d, so it is interrupted once all marked.
cat > "$T/count.lua" <<LUA
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end
local n = 0
response = function(status, headers, body)
  n = n + 1
  if n * $THREADS >= $HITS then
    local f = io.open("$T/done." .. id, "w")
    if f then f:close() end
    wrk.thread:stop()
  end
end
LUA
before=$(rss_kb "$SVC")
max=$before
wrk -t"$THREADS" -c200 -d600s -s "$T/count.lua" "http://127.0.0.1:$SPORT$PIXEL" >"$T/mem.out" &
W=$!
while kill -0 "$W" 2>/dev/null; do
  r=$(rss_kb "$SVC"); [ "$r" -gt "$max" ] && max=$r
  [ "$(ls "$T" | grep -c '^done\.')" -ge "$THREADS" ] && kill -INT "$W" 2>/dev/null
  sleep 1
done
wait "$W" || true
after=$(rss_kb "$SVC")
echo "== memory: $(awk '/requests in/ {print $1, "hits in", $4}' "$T/mem.out"): RSS before ${before} kB, peak ${max} kB, after ${after} kB"

set -- $(collect "$SINCE")
echo "== collecting the memory run's hits page by page, as the sender does: $1 rows in $2 s"
echo "== database: $(du -sh "$T/svc" | cut -f1)"
