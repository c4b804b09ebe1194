#!/usr/bin/env bash
# `keldo bench` against the load generators it stands beside: one nginx on loopback serving a
# 1 KiB file, 64 connections for DURATION seconds, keldo bench vs `wrk -t2 -c64` over HTTP/1.1
# and vs `h2load -c64 -m1` over h2c. Prints each tool's requests/s, its CPU seconds per 100k
# requests (user + system, from the tool's own rusage) and the ratios keldo/peer.
#   SERVER_CPUS (default 0-1), LOAD_CPUS (2-3), DURATION (10)
#   bench/load-vs-wrk.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
DURATION=${DURATION:-10}
SERVER_CPUS=${SERVER_CPUS:-0-1}
LOAD_CPUS=${LOAD_CPUS:-2-3}
KELDO="$BUILD/bin/keldo"
requerir nginx wrk h2load taskset jq python3
requerir_construido "$KELDO"

carpeta_temporal WORK /tmp/load-vs-wrk-XXXXXX
chmod 755 "$WORK"
mkdir -p "$WORK/www"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
read -r P1 P2 < <(puertos_libres 2)
nginx_conf "$WORK/nginx.conf" 2 <<CONF
  keepalive_requests 100000000;
  server { listen 127.0.0.1:$P1 reuseport; root $WORK/www; }
  server { listen 127.0.0.1:$P2 http2 reuseport; root $WORK/www; }
CONF
lanzar_nginx "$SERVER_CPUS" "$WORK/nginx.conf"
esperar_puerto "$P2"

# Runs a command on the load CPUs; prints "RPS CPU_SECONDS" from its output and rusage.
medir() {
  local salida=$1; shift
  /usr/bin/time -f '%U %S' -o "$WORK/tiempo" taskset -c "$LOAD_CPUS" "$@" >"$salida" 2>&1
  awk '{print $1 + $2}' "$WORK/tiempo"
}
fila() {  # name rps cpu_seconds requests
  python3 -c 'import sys
n, rps, cpu, req = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print(f"{n:<18} {rps:>12.0f} req/s  {cpu / max(req, 1) * 100000:>8.2f} CPU s/100k")' "$@"
}

echo "load-vs-wrk: nginx on CPUs $SERVER_CPUS, load on $LOAD_CPUS, 64 connections, $DURATION s, 1 KiB"
cpu=$(medir "$WORK/k1" "$KELDO" bench --target "127.0.0.1:$P1" --host b.test --path /1k.bin --conns 64 --secs "$DURATION" --json)
k1_rps=$(jq -r .rps "$WORK/k1"); k1_req=$(jq -r .requests "$WORK/k1"); k1_cpu=$cpu
cpu=$(medir "$WORK/w1" wrk -t2 -c64 -d"${DURATION}s" "http://127.0.0.1:$P1/1k.bin")
w1_rps=$(awk '/^Requests\/sec/ {print $2}' "$WORK/w1"); w1_req=$(awk '/requests in/ {print $1}' "$WORK/w1"); w1_cpu=$cpu
cpu=$(medir "$WORK/k2" "$KELDO" bench --target "127.0.0.1:$P2" --host b.test --path /1k.bin --conns 64 --secs "$DURATION" --h2 --json)
k2_rps=$(jq -r .rps "$WORK/k2"); k2_req=$(jq -r .requests "$WORK/k2"); k2_cpu=$cpu
cpu=$(medir "$WORK/h2" h2load -c64 -m1 -t2 -D"$DURATION" "http://127.0.0.1:$P2/1k.bin")
h2_rps=$(awk '/^finished in/ {print $4}' "$WORK/h2"); h2_req=$(awk '/^requests:/ {print $8}' "$WORK/h2"); h2_cpu=$cpu

fila "keldo bench h1" "$k1_rps" "$k1_cpu" "$k1_req"
fila "wrk -t2 -c64" "$w1_rps" "$w1_cpu" "$w1_req"
fila "keldo bench h2c" "$k2_rps" "$k2_cpu" "$k2_req"
fila "h2load -c64 -m1" "$h2_rps" "$h2_cpu" "$h2_req"
python3 -c 'import sys
k1, w1, k2, h2 = map(float, sys.argv[1:5])
c = list(map(float, sys.argv[5:]))
print(f"h1:  keldo/wrk    req/s {k1 / w1:.2f}   CPU per request {c[0] / max(c[1], 1) / (c[2] / max(c[3], 1)):.2f}")
print(f"h2c: keldo/h2load req/s {k2 / h2:.2f}   CPU per request {c[4] / max(c[5], 1) / (c[6] / max(c[7], 1)):.2f}")' \
  "$k1_rps" "$w1_rps" "$k2_rps" "$h2_rps" "$k1_cpu" "$k1_req" "$w1_cpu" "$w1_req" "$k2_cpu" "$k2_req" "$h2_cpu" "$h2_req"
