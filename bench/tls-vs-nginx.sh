#!/usr/bin/env bash
# `keldo serve` against Debian's nginx over HTTPS on loopback, both with the same ECDSA P-256
# certificate for "localhost" (keldo reads it as a `Files` site), listening on 127.0.0.1 and ::1.
# Full TLS 1.3 handshakes per second (wrk, one request per connection), wrk over https for a
# 1 KiB and a 100 KiB file, and h2load -c16 -m32 over TLS. Prints each figure for both servers and keldo/nginx.
#
# CPUs as in serve-vs-nginx.sh: KELDO_CPUS (0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5),
# DURATION seconds (10).   bench/tls-vs-nginx.sh [build-dir]
set -euo pipefail

BUILD=${1:-build}
DURATION=${DURATION:-10}
KELDO_CPUS=${KELDO_CPUS:-0-1}
NGINX_CPUS=${NGINX_CPUS:-2-3}
LOAD_CPUS=${LOAD_CPUS:-4-5}
KELDO="$BUILD/bin/keldo"
for tool in nginx wrk h2load openssl taskset curl python3; do
  command -v "$tool" >/dev/null || { echo "tls-vs-nginx: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$KELDO" ] || { echo "tls-vs-nginx: build $KELDO first (make build)" >&2; exit 1; }
WORKERS=$(python3 -c 'import sys
n=0
for p in sys.argv[1].split(","):
  a,_,b=p.partition("-"); n+=int(b or a)-int(a)+1
print(n)' "$NGINX_CPUS")

WORK=$(mktemp -d /tmp/tls-vs-nginx-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/estado"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c 102400 /dev/urandom >"$WORK/www/100k.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$WORK/clave.pem" -out "$WORK/cert.pem" 2>/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
K_PORT=$(free_port); N_PORT=$(free_port)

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
  keepalive_requests 1000000;
  types { application/octet-stream bin; }
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$N_PORT ssl http2;
    listen [::1]:$N_PORT ssl http2;
    server_name localhost;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/clave.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $WORK/www;
  }
}
CONF

cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT", tls: true), (address: "[::1]:$K_PORT", tls: true)], limits: (max_conns_per_ip: 0, max_inflight: 0),
 tls: (state_dir: "$WORK/estado"),
 sites: [(names: ["localhost"], tls: Files(cert: "$WORK/cert.pem", clave: "$WORK/clave.pem"),
          routes: [(actions: [Files(root: "$WORK/www")])])])
CONF

taskset -c "$NGINX_CPUS" nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
PIDS+=($!)
taskset -c "$KELDO_CPUS" "$KELDO" serve --config "$WORK/keldo.conf" --control "$WORK/control.sock" --no-acme \
  >/dev/null 2>"$WORK/keldo-serve.err" &
PIDS+=($!)
for port in "$K_PORT" "$N_PORT"; do
  for _ in $(seq 100); do
    curl -sk -o /dev/null "https://localhost:$port/1k.bin" 2>/dev/null && break
    sleep 0.1
  done
done

# Full handshakes per second: one request per connection ("Connection: close"); wrk resumes no
# sessions, and `openssl s_time` cannot send the server name keldo chooses certificates by.
handshakes() {
  taskset -c "$LOAD_CPUS" wrk -t2 -c64 -d"${DURATION}s" -H "Connection: close" "$1" | awk '/Requests\/sec:/ {print $2}'
}
run_wrk() {
  taskset -c "$LOAD_CPUS" wrk -t2 -c64 -d"${DURATION}s" "$1" | awk '/Requests\/sec:/ {print $2}'
}
run_h2load() {
  taskset -c "$LOAD_CPUS" h2load -c16 -m32 -t2 -D "$DURATION" "$1" |
    awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i) ~ /req\/s/) {gsub(",", "", $(i-1)); print $(i-1)}}'
}
row() { printf "%-28s %12.0f %12.0f %8.2f\n" "$1" "$2" "$3" "$(python3 -c "print($2/max($3,1))")"; }

printf "%-28s %12s %12s %8s\n" "case" "keldo" "nginx" "ratio"
row "TLS 1.3 handshakes/s" "$(handshakes "https://localhost:$K_PORT/1k.bin")" \
  "$(handshakes "https://localhost:$N_PORT/1k.bin")"
for f in 1k.bin 100k.bin; do
  row "https HTTP/1.1 $f req/s" "$(run_wrk "https://localhost:$K_PORT/$f")" "$(run_wrk "https://localhost:$N_PORT/$f")"
done
row "h2 over TLS 1k.bin req/s" "$(run_h2load "https://localhost:$K_PORT/1k.bin")" \
  "$(run_h2load "https://localhost:$N_PORT/1k.bin")"
