#!/usr/bin/env bash
# keldo's outbound proxy against tinyproxy, on loopback, to one nginx target: forwarded 1 KiB GETs
# (ab -X, a new connection per request as ab makes them) and CONNECT throughput (curl -p through
# the tunnel, a 1 GiB file). Prints requests/s, MB/s and keldo/tinyproxy for each, from one run.
#
# The proxies, nginx and the clients run on CPUs of their own (taskset):
#   PROXY_CPUS (default 0-1), TARGET_CPUS (2-3), LOAD_CPUS (4-5); REQUESTS (20000), CONCURRENCY (32)
#   bench/egress-vs-tinyproxy.sh [build-dir]
set -euo pipefail

BUILD=${1:-build}
PROXY_CPUS=${PROXY_CPUS:-0-1}
TARGET_CPUS=${TARGET_CPUS:-2-3}
LOAD_CPUS=${LOAD_CPUS:-4-5}
REQUESTS=${REQUESTS:-20000}
CONCURRENCY=${CONCURRENCY:-32}
KELDO="$BUILD/bin/keldo"
for tool in nginx tinyproxy ab curl taskset python3; do
  PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null ||
    { echo "egress-vs-tinyproxy: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$KELDO" ] || { echo "egress-vs-tinyproxy: build $KELDO first (make build)" >&2; exit 1; }
NGINX=$(PATH=$PATH:/usr/sbin command -v nginx)

WORK=$(mktemp -d /tmp/egress-vs-tinyproxy-XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
T_PORT=$(free_port); K_PORT=$(free_port); P_PORT=$(free_port)

mkdir -p "$WORK/www"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
truncate -s 1G "$WORK/www/1g.bin"
cat >"$WORK/nginx.conf" <<CONF
daemon off;
worker_processes 2;
user root;
pid $WORK/nginx.pid;
error_log $WORK/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/cb; proxy_temp_path $WORK/pt; fastcgi_temp_path $WORK/ft;
  uwsgi_temp_path $WORK/ut; scgi_temp_path $WORK/st;
  types { application/octet-stream bin; }
  server { listen 127.0.0.1:$T_PORT; root $WORK/www; }
}
CONF
taskset -c "$TARGET_CPUS" "$NGINX" -c "$WORK/nginx.conf" &
PIDS+=($!)

cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT", egress: true)],
 egress: Some((rules: [(networks: ["127.0.0.0/8"], verdict: Allow)])))
CONF
taskset -c "$PROXY_CPUS" "$KELDO" serve --config "$WORK/keldo.conf" --control "$WORK/control.sock" --no-acme \
  2>"$WORK/keldo.err" &
PIDS+=($!)

cat >"$WORK/tinyproxy.conf" <<CONF
Port $P_PORT
Listen 127.0.0.1
Allow 127.0.0.1
MaxClients 1024
LogLevel Critical
CONF
taskset -c "$PROXY_CPUS" tinyproxy -d -c "$WORK/tinyproxy.conf" 2>/dev/null &
PIDS+=($!)
for p in $T_PORT $K_PORT $P_PORT; do wait_port "$p" || { echo "egress-vs-tinyproxy: port $p never opened" >&2; exit 1; }; done

get_rps() {
  taskset -c "$LOAD_CPUS" ab -q -n "$REQUESTS" -c "$CONCURRENCY" -X "127.0.0.1:$1" "http://127.0.0.1:$T_PORT/1k.bin" 2>&1 |
    awk '/^Failed requests/ { if ($3 != 0) bad = 1 } /^Requests per second/ { rps = $4 } END { print bad ? "fail" : rps }'
}
# MB/s of the 1 GiB file, through the proxy on port $1, or straight from nginx without one.
connect_mbs() {
  local via=(-p -x "http://127.0.0.1:$1")
  [ "$1" = none ] && via=()
  taskset -c "$LOAD_CPUS" curl -s "${via[@]}" -o /dev/null -w '%{speed_download}' \
    "http://127.0.0.1:$T_PORT/1g.bin" | awk '{ printf "%.0f", $1 / 1e6 }'
}

k_rps=$(get_rps "$K_PORT"); p_rps=$(get_rps "$P_PORT")
k_mbs=$(connect_mbs "$K_PORT"); p_mbs=$(connect_mbs "$P_PORT")
ratio() { python3 -c "import sys; a, b = sys.argv[1:]; print('%.2f' % (float(a) / float(b)) if b not in ('0', 'fail') and a != 'fail' else 'n/a')" "$1" "$2"; }
printf '%-28s %12s %12s %8s\n' case keldo tinyproxy ratio
printf '%-28s %12s %12s %8s\n' "forwarded 1 KiB GET, req/s" "$k_rps" "$p_rps" "$(ratio "$k_rps" "$p_rps")"
printf '%-28s %12s %12s %8s\n' "CONNECT 1 GiB, MB/s" "$k_mbs" "$p_mbs" "$(ratio "$k_mbs" "$p_mbs")"
echo "(the same file straight from nginx, no proxy: $(connect_mbs none) MB/s)"
