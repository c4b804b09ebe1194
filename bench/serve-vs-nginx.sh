#!/usr/bin/env bash
# `keldo serve` against Debian's nginx on loopback. One process of each serves three sites chosen
# by Host: "files.test" (a folder), "tree.test" (the same folder published as a signed tree; nginx
# serves the folder) and "log.test" (the folder, with a JSON access log on both sides). For each
# site, a 1 KiB and a 100 KiB file over HTTP/1.1 keep-alive (wrk -t2 -c64) and over h2c (h2load
# -c16 -m32, prior knowledge). Prints requests/s, p99 latency and keldo/nginx per case, then
# peak RSS.
#
# keldo, nginx and the load generators run on CPUs of their own (taskset), THREADS each for the
# servers (keldo follows its affinity; nginx gets as many workers):
#   KELDO_CPUS (default 0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5), DURATION seconds (10)
#   bench/serve-vs-nginx.sh [build-dir]
set -euo pipefail

BUILD=${1:-build}
DURATION=${DURATION:-10}
KELDO_CPUS=${KELDO_CPUS:-0-1}
NGINX_CPUS=${NGINX_CPUS:-2-3}
LOAD_CPUS=${LOAD_CPUS:-4-5}
KELDO="$BUILD/bin/keldo"
for tool in nginx wrk h2load taskset curl python3; do
  command -v "$tool" >/dev/null || { echo "serve-vs-nginx: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$KELDO" ] || { echo "serve-vs-nginx: build $KELDO first (make build)" >&2; exit 1; }
cpus() { python3 -c 'import sys
n=0
for p in sys.argv[1].split(","):
  a,_,b=p.partition("-"); n+=int(b or a)-int(a)+1
print(n)' "$1"; }
WORKERS=$(cpus "$NGINX_CPUS")

WORK=$(mktemp -d /tmp/serve-vs-nginx-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/logs"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c 102400 /dev/urandom >"$WORK/www/100k.bin"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
K_PORT=$(free_port); N_PORT=$(free_port); N2_PORT=$(free_port)

# nginx 1.22 takes h2c on a port of its own; keldo tells HTTP/2 by its preface on one port.
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $WORKERS;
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
  log_format json escape=json '{"ts":\$msec,"remote_ip":"\$remote_addr","method":"\$request_method",'
    '"host":"\$host","uri":"\$request_uri","proto":"\$server_protocol","status":\$status,'
    '"size":\$body_bytes_sent,"duration":\$request_time,"user_agent":"\$http_user_agent"}';
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.1:$N_PORT; listen 127.0.0.1:$N2_PORT http2; server_name files.test tree.test; root $WORK/www; }
  server { listen 127.0.0.1:$N_PORT; listen 127.0.0.1:$N2_PORT http2; server_name log.test; root $WORK/www;
           access_log $WORK/logs/nginx.json json; }
}
CONF

"$KELDO" keygen --out "$WORK/clave" >"$WORK/clave.txt"
"$KELDO" publish "$WORK/www" --tree www --key "$WORK/clave" --store "$WORK/store" >/dev/null
cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT")], limits: (max_conns_per_ip: 0, max_inflight: 0),
 store: Some("$WORK/store"), trees: {"www": ["$(sed -n 's/^clave pública: //p' "$WORK/clave.txt")"]},
 logs: [(name: "json", file: "$WORK/logs/keldo.json")],
 sites: [(names: ["files.test"], tls: Off, routes: [(actions: [Files(root: "$WORK/www")])]),
         (names: ["tree.test"], tls: Off, routes: [(actions: [Tree(tree: "www")])]),
         (names: ["log.test"], tls: Off, log: Some("json"), routes: [(actions: [Files(root: "$WORK/www")])])])
CONF

taskset -c "$NGINX_CPUS" nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
PIDS+=($!); NGINX_PID=$!
taskset -c "$KELDO_CPUS" "$KELDO" serve --config "$WORK/keldo.conf" --control "$WORK/control.sock" --no-acme \
  >/dev/null 2>"$WORK/keldo-serve.err" &
PIDS+=($!); KELDO_PID=$!
for port in "$K_PORT" "$N_PORT"; do
  for _ in $(seq 100); do
    curl -s -o /dev/null -H "Host: files.test" "http://127.0.0.1:$port/1k.bin" 2>/dev/null && break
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
to_ms() {
  python3 -c 'import sys,re
v=sys.argv[1]; m=re.match(r"([0-9.]+)(us|ms|s|m)",v)
n,u=float(m.group(1)),m.group(2)
print(round(n*{"us":0.001,"ms":1,"s":1000,"m":60000}[u],3))' "$1"
}
# wrk HOST URL: "requests/s p99-ms"
run_wrk() {
  local out rps p99
  out=$(taskset -c "$LOAD_CPUS" wrk -t2 -c64 -d"${DURATION}s" --latency -H "Host: $1" "$2")
  rps=$(awk '/Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $(to_ms "$p99")"
}
# h2load HOST URL: "requests/s p99-ms" (p99 from the per-request log)
run_h2load() {
  local log="$WORK/h2load.log" out rps p99
  rm -f "$log"
  out=$(taskset -c "$LOAD_CPUS" h2load -c16 -m32 -t2 -D "$DURATION" -H ":authority: $1" --log-file="$log" "$2")
  rps=$(awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i) ~ /req\/s/) {gsub(",", "", $(i-1)); print $(i-1)}}' <<<"$out")
  p99=$(awk '{print $3}' "$log" | sort -n | awk '{a[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.3f", a[i]/1000}')
  echo "$rps $p99"
}
row() {
  printf "%-30s %12.0f %12.0f %8sms %8sms %8.2f\n" "$1" "$2" "$3" "$4" "$5" "$(python3 -c "print($2/$3)")"
}

# A short warm-up of each server on each protocol: the first seconds of load ran slower on both.
for port in "$K_PORT" "$N_PORT"; do taskset -c "$LOAD_CPUS" wrk -t2 -c64 -d2s -H "Host: files.test" "http://127.0.0.1:$port/1k.bin" >/dev/null; done
for port in "$K_PORT" "$N2_PORT"; do taskset -c "$LOAD_CPUS" h2load -c16 -m32 -t2 -D 2 "http://127.0.0.1:$port/1k.bin" >/dev/null; done

printf "%-30s %12s %12s %10s %10s %8s\n" "case" "keldo req/s" "nginx req/s" "keldo p99" "nginx p99" "ratio"
for site in files tree log; do
  for f in 1k.bin 100k.bin; do
    read -r krps kp99 < <(run_wrk "$site.test" "http://127.0.0.1:$K_PORT/$f")
    read -r nrps np99 < <(run_wrk "$site.test" "http://127.0.0.1:$N_PORT/$f")
    row "HTTP/1.1 $site $f" "$krps" "$nrps" "$kp99" "$np99"
    read -r krps kp99 < <(run_h2load "$site.test" "http://127.0.0.1:$K_PORT/$f")
    read -r nrps np99 < <(run_h2load "$site.test" "http://127.0.0.1:$N2_PORT/$f")
    row "h2c $site $f" "$krps" "$nrps" "$kp99" "$np99"
  done
done
printf "peak RSS: keldo %s KiB, nginx (master and workers) %s KiB\n" "$(peak_rss "$KELDO_PID")" "$(peak_rss "$NGINX_PID")"
