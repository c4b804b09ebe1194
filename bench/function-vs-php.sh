#!/usr/bin/env bash
# A hello function against hello.php: keldo serving a WebAssembly module that answers
# "hola\n" (a Function route, the module compiled from keldo-funcion's test hola.wat) against
# nginx passing hello.php to a php-fpm pool on a Unix socket. wrk -t2 -c64 over HTTP/1.1
# keep-alive; prints requests/s, p99 latency and keldo/nginx from one run.
#
# The servers take turns on the same CPUs; php-fpm and wrk run on CPUs of their own (taskset):
#   KELDO_CPUS (default 0-1), NGINX_CPUS (the same), LOAD_CPUS (4-5), FPM_CPUS (6-7), DURATION seconds (5)
#   bench/function-vs-php.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
preparar_servidores "$BUILD" 5
FPM_CPUS=${FPM_CPUS:-6-7}
HOLA="$BUILD/keldo/keldo-funcion/modulos/hola.wasm"
requerir nginx wrk taskset curl "$FPM"
[ -f "$HOLA" ] || fallar "build $HOLA first (make build)"

carpeta_temporal WORK /tmp/function-vs-php-XXXXXX
chmod 755 "$WORK"

mkdir -p "$WORK/php" "$WORK/funciones" "$WORK/nginx"
printf '<?php\necho "hola\\n";\n' >"$WORK/php/hello.php"
cp "$HOLA" "$WORK/funciones/hola.wasm"
read -r K_PORT N_PORT < <(puertos_libres 2)
FPM_SOCK="$WORK/fpm.sock"

nginx_conf "$WORK/nginx/nginx.conf" "$WORKERS" <<CONF
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$N_PORT; root $WORK/php;
           $(nginx_php "$FPM_SOCK") }
CONF
cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT")], limits: (max_conns_per_ip: 0, max_inflight: 0),
 functions: Some("$WORK/funciones"),
 sites: [(names: ["*"], tls: Off, routes: [(actions: [Function(module: "hola")])])])
CONF

lanzar_fpm "$FPM_CPUS" "$FPM_SOCK"
lanzar_nginx "$NGINX_CPUS" "$WORK/nginx/nginx.conf"
lanzar_keldo "$KELDO_CPUS" "$WORK/keldo.conf" "$WORK"
K_URL="http://127.0.0.1:$K_PORT/"
N_URL="http://127.0.0.1:$N_PORT/hello.php"
for url in "$K_URL" "$N_URL"; do esperar_texto hola "$url"; done

for url in "$K_URL" "$N_URL"; do DURATION=2 wrk_rps "$url" >/dev/null; done
cabecera_rps 22
comparar_rps 22 "hello: wasm vs php" wrk_rps_p99 "$K_URL" "$N_URL"
