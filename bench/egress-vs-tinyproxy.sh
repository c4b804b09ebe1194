#!/usr/bin/env bash
# keldo's outbound proxy against tinyproxy, on loopback, to one nginx target: forwarded 1 KiB GETs
# (ab -X, a new connection per request as ab makes them) and CONNECT throughput (curl -p through
# the tunnel, a 1 GiB file). Prints requests/s, MB/s and keldo/tinyproxy for each, from one run.
#
# The proxies, nginx and the clients run on CPUs of their own (taskset):
#   PROXY_CPUS (default 0-1), TARGET_CPUS (2-3), LOAD_CPUS (4-5); REQUESTS (20000), CONCURRENCY (32)
#   bench/egress-vs-tinyproxy.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
PROXY_CPUS=${PROXY_CPUS:-0-1}
TARGET_CPUS=${TARGET_CPUS:-2-3}
LOAD_CPUS=${LOAD_CPUS:-4-5}
REQUESTS=${REQUESTS:-20000}
CONCURRENCY=${CONCURRENCY:-32}
KELDO="$BUILD/bin/keldo"
requerir nginx tinyproxy ab curl taskset
requerir_construido "$KELDO"

carpeta_temporal WORK /tmp/egress-vs-tinyproxy-XXXXXX
chmod 755 "$WORK"
read -r T_PORT K_PORT P_PORT < <(puertos_libres 3)

mkdir -p "$WORK/www"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
truncate -s 1G "$WORK/www/1g.bin"
nginx_conf "$WORK/nginx.conf" 2 <<CONF
$(nginx_archivos)
  server { listen 127.0.0.1:$T_PORT; root $WORK/www; }
CONF
lanzar_nginx "$TARGET_CPUS" "$WORK/nginx.conf"

cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT", egress: true)],
 egress: Some((rules: [(networks: ["127.0.0.0/8"], verdict: Allow)])))
CONF
lanzar_keldo "$PROXY_CPUS" "$WORK/keldo.conf" "$WORK"

cat >"$WORK/tinyproxy.conf" <<CONF
Port $P_PORT
Listen 127.0.0.1
Allow 127.0.0.1
MaxClients 1024
LogLevel Critical
CONF
lanzar taskset -c "$PROXY_CPUS" tinyproxy -d -c "$WORK/tinyproxy.conf" 2>/dev/null
for p in $T_PORT $K_PORT $P_PORT; do esperar_puerto "$p"; done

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
printf '%-28s %12s %12s %8s\n' case keldo tinyproxy ratio
printf '%-28s %12s %12s %8s\n' "forwarded 1 KiB GET, req/s" "$k_rps" "$p_rps" "$(cociente "$k_rps" "$p_rps")"
printf '%-28s %12s %12s %8s\n' "CONNECT 1 GiB, MB/s" "$k_mbs" "$p_mbs" "$(cociente "$k_mbs" "$p_mbs")"
echo "(the same file straight from nginx, no proxy: $(connect_mbs none) MB/s)"
