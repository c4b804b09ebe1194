#!/usr/bin/env bash
# keldo's serving library against Debian's nginx, serving the same folder on loopback: a 1 KiB
# and a 100 KiB file over HTTP/1.1 keep-alive (wrk -t2 -c64 -d10s) and over h2c (h2load -c16
# -m32 for 10 s). Prints requests/s, p99 latency and peak RSS for both, and keldo/nginx.
# Both servers get the same number of threads/workers (THREADS, default 2).
#
# keldo runs as build/bench/servir_carpeta (the library's server on a Files route) until the
# program's own `keldo serve` exists. The tree case publishes the same folder as a signed tree
# into a store with build/bin/keldo and serves it with `keldo serve` on a Tree route, pinned
# to THREADS CPUs (rows marked "tree"; skipped when build/bin/keldo is missing).
#   bench/serve-vs-nginx.sh [build-dir]
set -euo pipefail

BUILD=${1:-build}
THREADS=${THREADS:-2}
DURATION=${DURATION:-10}
SERVER="$BUILD/bench/servir_carpeta"
for tool in nginx wrk h2load; do
  command -v "$tool" >/dev/null || { echo "serve-vs-nginx: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$SERVER" ] || { echo "serve-vs-nginx: build $SERVER first (cmake --build $BUILD --target servir_carpeta)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/serve-vs-nginx-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c 102400 /dev/urandom >"$WORK/www/100k.bin"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
K_PORT=$(free_port); N_PORT=$(free_port); N2_PORT=$(free_port)

cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $THREADS;
user root;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  types { application/octet-stream bin; }
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.1:$N_PORT; root $WORK/www; }
  server { listen 127.0.0.1:$N2_PORT http2; root $WORK/www; }
}
CONF

nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
PIDS+=($!); NGINX_PID=$!
"$SERVER" "$WORK/www" "$K_PORT" "$THREADS" >/dev/null &
PIDS+=($!); KELDO_PID=$!
KELDO="$BUILD/bin/keldo"
PORTS=("$K_PORT" "$N_PORT" "$N2_PORT")
if [ -x "$KELDO" ]; then
  T_PORT=$(free_port)
  "$KELDO" keygen --out "$WORK/clave" >"$WORK/clave.txt"
  "$KELDO" publish "$WORK/www" --tree www --key "$WORK/clave" --store "$WORK/store" >/dev/null
  cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$T_PORT")], limits: (max_conns_per_ip: 0, max_inflight: 0),
 store: Some("$WORK/store"), trees: {"www": ["$(sed -n 's/^clave pública: //p' "$WORK/clave.txt")"]},
 sites: [(names: ["*"], tls: Off, routes: [(actions: [Tree(tree: "www")])])])
CONF
  taskset -c "0-$((THREADS - 1))" "$KELDO" serve --config "$WORK/keldo.conf" --control "$WORK/control.sock" \
    --no-acme >/dev/null 2>"$WORK/keldo-serve.err" &
  PIDS+=($!); TREE_PID=$!
  PORTS+=("$T_PORT")
fi
for port in "${PORTS[@]}"; do
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/1k.bin" 2>/dev/null && break
    [ "$port" = "$N2_PORT" ] && curl -s -o /dev/null --http2-prior-knowledge "http://127.0.0.1:$port/1k.bin" && break
    sleep 0.1
  done
done

# Peak resident memory in KiB of a process and its children (nginx's workers).
peak_rss() {
  local total=0 p
  for p in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# wrk: "requests/s p99-ms"
run_wrk() {
  local out
  out=$(wrk -t2 -c64 -d"${DURATION}s" --latency "$1")
  local rps p99
  rps=$(awk '/Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $(to_ms "$p99")"
}
to_ms() {
  python3 -c 'import sys,re
v=sys.argv[1]; m=re.match(r"([0-9.]+)(us|ms|s|m)",v)
n,u=float(m.group(1)),m.group(2)
print(round(n*{"us":0.001,"ms":1,"s":1000,"m":60000}[u],3))' "$1"
}
# h2load: "requests/s p99-ms" (p99 from the per-request log)
run_h2load() {
  local log="$WORK/h2load.log" out rps
  rm -f "$log"
  out=$(h2load -c16 -m32 -t2 -D "$DURATION" --log-file="$log" "$1")
  rps=$(awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i) ~ /req\/s/) {gsub(",", "", $(i-1)); print $(i-1)}}' <<<"$out")
  local p99
  p99=$(awk '{print $3}' "$log" | sort -n | awk '{a[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.3f", a[i]/1000}')
  echo "$rps $p99"
}

printf "%-26s %12s %12s %10s %10s %8s\n" "case" "keldo req/s" "nginx req/s" "keldo p99" "nginx p99" "ratio"
for f in 1k.bin 100k.bin; do
  read -r krps kp99 < <(run_wrk "http://127.0.0.1:$K_PORT/$f")
  read -r nrps np99 < <(run_wrk "http://127.0.0.1:$N_PORT/$f")
  printf "%-26s %12.0f %12.0f %8sms %8sms %8.2f\n" "HTTP/1.1 wrk $f" "$krps" "$nrps" "$kp99" "$np99" \
    "$(python3 -c "print($krps/$nrps)")"
  if [ -n "${T_PORT:-}" ]; then
    read -r trps tp99 < <(run_wrk "http://127.0.0.1:$T_PORT/$f")
    printf "%-26s %12.0f %12.0f %8sms %8sms %8.2f\n" "HTTP/1.1 wrk $f tree" "$trps" "$nrps" "$tp99" "$np99" \
      "$(python3 -c "print($trps/$nrps)")"
  fi
  read -r krps kp99 < <(run_h2load "http://127.0.0.1:$K_PORT/$f")
  read -r nrps np99 < <(run_h2load "http://127.0.0.1:$N2_PORT/$f")
  printf "%-26s %12.0f %12.0f %8sms %8sms %8.2f\n" "h2c h2load $f" "$krps" "$nrps" "$kp99" "$np99" \
    "$(python3 -c "print($krps/$nrps)")"
done
printf "peak RSS: keldo %s KiB, nginx (master and workers) %s KiB\n" "$(peak_rss "$KELDO_PID")" "$(peak_rss "$NGINX_PID")"
if [ -n "${TREE_PID:-}" ]; then printf "peak RSS: keldo serve (tree) %s KiB\n" "$(peak_rss "$TREE_PID")"; fi
