#!/usr/bin/env bash
# `keldo serve` against Debian's nginx over HTTPS on loopback, both with the same ECDSA P-256
# certificate for "localhost" (keldo reads it as a `Files` site), listening on 127.0.0.1 and ::1.
# Full TLS 1.3 handshakes per second (wrk, one request per connection), wrk over https for a
# 1 KiB and a 100 KiB file, and h2load -c16 -m32 over TLS. Prints requests/s, p99 latency,
# keldo/nginx and processor time per request for both servers (medians of RONDAS rounds taken in
# turn, default 3), then peak RSS.
#
# CPUs as in serve-vs-nginx.sh: KELDO_CPUS (0-1), NGINX_CPUS (the same), LOAD_CPUS (4-5),
# DURATION seconds (10); CONTENDED=1 runs one busy process on each server CPU (both servers').
#   PLACEMENT=free: both servers with their defaults on every CPU and the load unpinned, with
#   LOAD_THREADS (2) threads, as a user runs them (see preparar_servidores in comun.sh).
#   bench/tls-vs-nginx.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
preparar_servidores "$BUILD" 10
requerir nginx wrk h2load openssl taskset curl

carpeta_temporal WORK /tmp/tls-vs-nginx-XXXXXX

mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/estado"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c 102400 /dev/urandom >"$WORK/www/100k.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$WORK/clave.pem" -out "$WORK/cert.pem" 2>/dev/null

read -r K_PORT N_PORT < <(puertos_libres 2)

nginx_conf "$WORK/nginx/nginx.conf" "$WORKERS" <<CONF
$(nginx_archivos)
  server {
    listen 127.0.0.1:$N_PORT ssl http2;
    listen [::1]:$N_PORT ssl http2;
    server_name localhost;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/clave.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $WORK/www;
  }
CONF

cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT", tls: true), (address: "[::1]:$K_PORT", tls: true)], limits: (max_conns_per_ip: 0, max_inflight: 0),
 tls: (state_dir: "$WORK/estado"),
 sites: [(names: ["localhost"], tls: Files(cert: "$WORK/cert.pem", clave: "$WORK/clave.pem"),
          routes: [(actions: [Files(root: "$WORK/www")])])])
CONF

lanzar_nginx "$NGINX_CPUS" "$WORK/nginx/nginx.conf"
NGINX_PID=$!
lanzar_keldo "$KELDO_CPUS" "$WORK/keldo.conf" "$WORK"
KELDO_PID=$!
for port in "$K_PORT" "$N_PORT"; do esperar_url -k "https://localhost:$port/1k.bin"; done
ocupar_cpus "$KELDO_CPUS" "$NGINX_CPUS"

# Full handshakes: one request per connection ("Connection: close"); wrk resumes no sessions,
# and `openssl s_time` cannot send the server name keldo chooses certificates by.
KELDO_PIDS=$KELDO_PID NGINX_PIDS=$NGINX_PID
cabecera_rps 28
comparar_rps 28 "TLS 1.3 handshakes" wrk_rps_p99 "https://localhost:$K_PORT/1k.bin" \
  "https://localhost:$N_PORT/1k.bin" -H "Connection: close"
for f in 1k.bin 100k.bin; do
  comparar_rps 28 "https HTTP/1.1 $f" wrk_rps_p99 "https://localhost:$K_PORT/$f" "https://localhost:$N_PORT/$f"
done
comparar_rps 28 "h2 over TLS 1k.bin" h2load_rps_p99 "https://localhost:$K_PORT/1k.bin" "https://localhost:$N_PORT/1k.bin"
printf "peak RSS: keldo %s KiB, nginx (master and workers) %s KiB\n" "$(rss_pico "$KELDO_PID")" "$(rss_pico "$NGINX_PID")"
