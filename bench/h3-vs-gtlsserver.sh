#!/usr/bin/env bash
# HTTP/3: `keldo serve` against Debian's gtlsserver (ngtcp2's example server, the same QUIC,
# HTTP/3 and GnuTLS stack) on loopback, both with one ECDSA P-256 certificate for "localhost"
# and one folder. gtlsclient makes 1000 requests for a 1 KiB file on one connection, then one
# 100 MiB download; prints requests/s, MB/s and keldo/gtlsserver, each the median of VUELTAS
# rounds (15) taken in turn, with each server's processor time per run (user + system), which a
# busy machine disturbs less than the wall time. gtlsclient spends some 80 ms of each run on its
# own start before it sends a datagram, several times what the 1000 requests take: each run's
# time is less that of a one-request run on the same server in the same round (start, handshake
# and one request), so that the rates are those of the requests and the download themselves. The
# ratio of the whole runs' times is printed beside them. Then bench/h3_pedidos, a client on the
# same libraries that times each request, makes 2000 requests on one connection one at a time and
# eight at a time: requests/s and the median p99 latency over the rounds.
#
# KELDO_CPUS, PEER_CPUS, LOAD_CPUS pin each side with taskset when set (gtlsserver has one loop;
# `KELDO_CPUS=0` gives keldo one too).   bench/h3-vs-gtlsserver.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
KELDO_CPUS=${KELDO_CPUS:-$(todas_las_cpus)}
PEER_CPUS=${PEER_CPUS:-$(todas_las_cpus)}
LOAD_CPUS=${LOAD_CPUS:-$(todas_las_cpus)}
KELDO="$BUILD/bin/keldo"
PEDIDOS="$BUILD/bench/h3_pedidos"
requerir gtlsserver gtlsclient openssl taskset
requerir_construido "$KELDO" "$PEDIDOS"

carpeta_temporal WORK /tmp/h3-vs-gtlsserver-XXXXXX

mkdir -p "$WORK/www" "$WORK/estado" "$WORK/bajado"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c $((100 << 20)) /dev/urandom >"$WORK/www/100m.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$WORK/clave.pem" -out "$WORK/cert.pem" 2>/dev/null

read -r K_PORT G_PORT < <(puertos_libres 2 ambos)

cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT", tls: true, http3: true)], tls: (state_dir: "$WORK/estado"),
 sites: [(names: ["localhost"], tls: Files(cert: "$WORK/cert.pem", clave: "$WORK/clave.pem"),
          routes: [(actions: [Files(root: "$WORK/www")])])])
CONF
VUELTAS=${VUELTAS:-15}
lanzar_keldo "$KELDO_CPUS" "$WORK/keldo.conf" "$WORK"
K_PID=$!
lanzar taskset -c "$PEER_CPUS" gtlsserver -q -d "$WORK/www" 127.0.0.1 "$G_PORT" "$WORK/clave.pem" "$WORK/cert.pem" \
  >/dev/null 2>&1
G_PID=$!
esperar_linea "$WORK/keldo-serve.err" escuchando
sleep 0.3

# Seconds one gtlsclient run takes: port, URI, options.
correr() {
  local port=$1 uri=$2; shift 2
  ns_a_s "$(cronometrar "$WORK/cliente.log" cliente "$@" 127.0.0.1 "$port" "$uri")"
}
cliente() { taskset -c "$LOAD_CPUS" timeout 120 gtlsclient -q --exit-on-all-streams-close --max-streams-bidi=1000 "$@" 2>&1 || true; }
pedidos() { correr "$1" "https://localhost:$1/1k.bin" -n 1000; }
uno() { correr "$1" "https://localhost:$1/1k.bin" -n 1; }
bajada() {
  rm -f "$WORK/bajado/100m.bin"
  local s; s=$(correr "$1" "https://localhost:$1/100m.bin" --download="$WORK/bajado")
  cmp -s "$WORK/bajado/100m.bin" "$WORK/www/100m.bin" || fallar "the download from port $1 (keldo $K_PORT) differs: $(stat -c %s "$WORK/bajado/100m.bin" 2>&1); $(tail -3 "$WORK/cliente.log")"
  echo "$s"
}

# vuelta CASE PORT PID: one run of CASE on the server at PORT after a one-request run on it:
# "seconds-less-the-one-request-run whole-seconds PID's-clock-ticks-in-CASE".
vuelta() {
  local u t w
  u=$(uno "$2"); t=$(ticks_de "$3"); w=$("$1" "$2")
  echo "$(awk -v w="$w" -v u="$u" 'BEGIN { print w - u }') $w $(($(ticks_de "$3") - t))"
}

# medir CASE: for keldo and gtlsserver, taken in turn so that a spell of load elsewhere falls on
# both, the median over VUELTAS rounds of CASE's seconds less a one-request run's of the same
# round, the median of CASE's whole seconds, and each server's mean processor seconds per run of
# CASE: "keldo peer keldo-whole peer-whole keldo-cpu peer-cpu".
medir() {
  local k=() g=() kw=() gw=() kt=0 gt=0 d w t _
  for _ in $(seq "$VUELTAS"); do
    read -r d w t < <(vuelta "$1" "$K_PORT" "$K_PID"); k+=("$d"); kw+=("$w"); kt=$((kt + t))
    read -r d w t < <(vuelta "$1" "$G_PORT" "$G_PID"); g+=("$d"); gw+=("$w"); gt=$((gt + t))
  done
  echo "$(mediana "${k[@]}") $(mediana "${g[@]}") $(mediana "${kw[@]}") $(mediana "${gw[@]}")" \
    "$(awk -v k=$kt -v g=$gt -v n="$VUELTAS" -v hz="$(getconf CLK_TCK)" 'BEGIN { print k / hz / n, g / hz / n }')"
}

# latencia PORT C: 2000 requests for 1k.bin on one connection, C in flight: "seconds p99" (from
# the handshake's end).
latencia() {
  taskset -c "$LOAD_CPUS" "$PEDIDOS" 127.0.0.1 "$1" localhost /1k.bin 2000 "$2" | awk '{ print $2, $4 }'
}
# medir_latencia C: medians over VUELTAS rounds, the servers in turn: "keldo-s peer-s keldo-p99 peer-p99";
# nothing at all once a run fails, so that no median is taken over a failed run.
medir_latencia() {
  local ks=() gs=() kq=() gq=() s q _
  for _ in $(seq "$VUELTAS"); do
    read -r s q < <(latencia "$K_PORT" "$1"); [ -n "$q" ] || return; ks+=("$s"); kq+=("$q")
    read -r s q < <(latencia "$G_PORT" "$1"); [ -n "$q" ] || return; gs+=("$s"); gq+=("$q")
  done
  echo "$(mediana "${ks[@]}") $(mediana "${gs[@]}") $(mediana "${kq[@]}") $(mediana "${gq[@]}")"
}

pedidos "$K_PORT" >/dev/null; pedidos "$G_PORT" >/dev/null  # warm
read -r kp gp kpw gpw kpc gpc < <(medir pedidos)
read -r kb gb kbw gbw kbc gbc < <(medir bajada)
read -r k1 g1 k1q g1q < <(medir_latencia 1) || fallar "an h3_pedidos run failed (its message is above)"
read -r k8 g8 k8q g8q < <(medir_latencia 8) || fallar "an h3_pedidos run failed (its message is above)"
printf "%-32s %12s %12s %8s %10s %10s %12s\n" "case" "keldo" "gtlsserver" "ratio" "keldo cpu" "peer cpu" "whole runs"
awk -v k="$kp" -v g="$gp" -v kw="$kpw" -v gw="$gpw" -v kc="$kpc" -v gc="$gpc" 'BEGIN { printf "%-32s %12.0f %12.0f %8.2f %9.3fs %9.3fs %12.2f\n", "1 KiB x1000, one conn (req/s)", 999 / k, 999 / g, g / k, kc, gc, gw / kw }'
awk -v k="$kb" -v g="$gb" -v kw="$kbw" -v gw="$gbw" -v kc="$kbc" -v gc="$gbc" 'BEGIN { printf "%-32s %12.1f %12.1f %8.2f %9.3fs %9.3fs %12.2f\n", "100 MiB download (MB/s)", 104.8576 / k, 104.8576 / g, g / k, kc, gc, gw / kw }'
for fila in "1 in flight:$k1:$g1:$k1q:$g1q" "8 in flight:$k8:$g8:$k8q:$g8q"; do
  IFS=: read -r nombre k g kq gq <<<"$fila"
  awk -v n="1 KiB x2000, $nombre (req/s)" -v k="$k" -v g="$g" -v kq="$kq" -v gq="$gq" 'BEGIN { printf "%-32s %12.0f %12.0f %8.2f   p99 %.3f / %.3f ms\n", n, 2000 / k, 2000 / g, g / k, kq * 1000, gq * 1000 }'
done
