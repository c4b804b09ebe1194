#!/usr/bin/env bash
# `keldo serve` against Debian's nginx over HTTPS on loopback, both with the same ECDSA P-256
# certificate for "localhost" (keldo reads it as a `Files` site), listening on 127.0.0.1 and ::1.
# Full TLS 1.3 handshakes per second (wrk, one request per connection), wrk over https for a
# 1 KiB and a 100 KiB file, and h2load -c16 -m32 over TLS. Prints each figure for both servers and keldo/nginx.
#
# CPUs as in serve-vs-nginx.sh: KELDO_CPUS (0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5),
# DURATION seconds (10).   bench/tls-vs-nginx.sh [build-dir]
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
lanzar_keldo "$KELDO_CPUS" "$WORK/keldo.conf" "$WORK"
for port in "$K_PORT" "$N_PORT"; do esperar_url -k "https://localhost:$port/1k.bin"; done

# Full handshakes per second: one request per connection ("Connection: close"); wrk resumes no
# sessions, and `openssl s_time` cannot send the server name keldo chooses certificates by.
handshakes() { wrk_rps "$1" -H "Connection: close"; }
row() { printf "%-28s %12.0f %12.0f %8s\n" "$1" "$2" "$3" "$(cociente "$2" "$3")"; }

printf "%-28s %12s %12s %8s\n" "case" "keldo" "nginx" "ratio"
row "TLS 1.3 handshakes/s" "$(handshakes "https://localhost:$K_PORT/1k.bin")" \
  "$(handshakes "https://localhost:$N_PORT/1k.bin")"
for f in 1k.bin 100k.bin; do
  row "https HTTP/1.1 $f req/s" "$(wrk_rps "https://localhost:$K_PORT/$f")" "$(wrk_rps "https://localhost:$N_PORT/$f")"
done
row "h2 over TLS 1k.bin req/s" "$(h2load_rps "https://localhost:$K_PORT/1k.bin")" \
  "$(h2load_rps "https://localhost:$N_PORT/1k.bin")"
