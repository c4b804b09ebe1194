#!/usr/bin/env bash
# HTTP/3: `keldo serve` against Debian's gtlsserver (ngtcp2's example server, the same QUIC,
# HTTP/3 and GnuTLS stack) on loopback, both with one ECDSA P-256 certificate for "localhost"
# and one folder. gtlsclient makes 1000 requests for a 1 KiB file on one connection, then one
# 100 MiB download; prints requests/s, MB/s and keldo/gtlsserver.
#
# KELDO_CPUS, PEER_CPUS, LOAD_CPUS pin each side with taskset when set (gtlsserver has one loop;
# `KELDO_CPUS=0` gives keldo one too).   bench/h3-vs-gtlsserver.sh [build-dir]
set -euo pipefail

BUILD=${1:-build}
todas=0-$(($(nproc --all) - 1))
KELDO_CPUS=${KELDO_CPUS:-$todas}
PEER_CPUS=${PEER_CPUS:-$todas}
LOAD_CPUS=${LOAD_CPUS:-$todas}
KELDO="$BUILD/bin/keldo"
for tool in gtlsserver gtlsclient openssl taskset python3; do
  command -v "$tool" >/dev/null || { echo "h3-vs-gtlsserver: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$KELDO" ] || { echo "h3-vs-gtlsserver: build $KELDO first (make build)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/h3-vs-gtlsserver-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/estado" "$WORK/bajado"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c $((100 << 20)) /dev/urandom >"$WORK/www/100m.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$WORK/clave.pem" -out "$WORK/cert.pem" 2>/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
K_PORT=$(free_port); G_PORT=$(free_port)

cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT", tls: true, http3: true)], tls: (state_dir: "$WORK/estado"),
 sites: [(names: ["localhost"], tls: Files(cert: "$WORK/cert.pem", clave: "$WORK/clave.pem"),
          routes: [(actions: [Files(root: "$WORK/www")])])])
CONF
taskset -c "$KELDO_CPUS" "$KELDO" serve --config "$WORK/keldo.conf" --control "$WORK/control.sock" --no-acme \
  >/dev/null 2>"$WORK/keldo-serve.err" &
PIDS+=($!)
taskset -c "$PEER_CPUS" gtlsserver -q -d "$WORK/www" 127.0.0.1 "$G_PORT" "$WORK/clave.pem" "$WORK/cert.pem" \
  >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do grep -q escuchando "$WORK/keldo-serve.err" 2>/dev/null && break; sleep 0.1; done
sleep 0.3

# Seconds one gtlsclient run takes: port, URI, options.
correr() {
  local port=$1 uri=$2; shift 2
  local inicio fin
  inicio=$(date +%s%N)
  taskset -c "$LOAD_CPUS" timeout 120 gtlsclient -q --exit-on-all-streams-close --max-streams-bidi=1000 "$@" \
    127.0.0.1 "$port" "$uri" >"$WORK/cliente.log" 2>&1 || true
  fin=$(date +%s%N)
  awk -v ns=$((fin - inicio)) 'BEGIN { print ns / 1e9 }'
}
pedidos() { correr "$1" "https://localhost:$1/1k.bin" -n 1000; }
bajada() {
  rm -f "$WORK/bajado/100m.bin"
  local s; s=$(correr "$1" "https://localhost:$1/100m.bin" --download="$WORK/bajado")
  cmp -s "$WORK/bajado/100m.bin" "$WORK/www/100m.bin" || { echo "h3-vs-gtlsserver: the download from port $1 (keldo $K_PORT) differs: $(stat -c %s "$WORK/bajado/100m.bin" 2>&1); $(tail -3 "$WORK/cliente.log")" >&2; exit 1; }
  echo "$s"
}

grep -q escuchando "$WORK/keldo-serve.err" || { echo "h3-vs-gtlsserver: keldo did not start: $(cat "$WORK/keldo-serve.err")" >&2; exit 1; }
pedidos "$K_PORT" >/dev/null; pedidos "$G_PORT" >/dev/null  # warm
kp=$(pedidos "$K_PORT"); gp=$(pedidos "$G_PORT")
kb=$(bajada "$K_PORT"); gb=$(bajada "$G_PORT")
printf "%-32s %12s %12s %8s\n" "case" "keldo" "gtlsserver" "ratio"
awk -v k="$kp" -v g="$gp" 'BEGIN { printf "%-32s %12.0f %12.0f %8.2f\n", "1 KiB x1000, one conn (req/s)", 1000 / k, 1000 / g, g / k }'
awk -v k="$kb" -v g="$gb" 'BEGIN { printf "%-32s %12.1f %12.1f %8.2f\n", "100 MiB download (MB/s)", 104.8576 / k, 104.8576 / g, g / k }'
