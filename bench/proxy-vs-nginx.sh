#!/usr/bin/env bash
# keldo's reverse proxy and FastCGI against nginx's, on loopback. One nginx upstream serves a 1 KiB
# and a 100 KiB file; keldo (a Proxy route) and a front nginx (proxy_http_version 1.1, upstream
# keepalive) both forward to it: wrk -t2 -c64 over HTTP/1.1 keep-alive and h2load -c16 -m32 over
# h2c (prior knowledge). Then hello.php through both to one php-fpm pool on a Unix socket. Prints
# requests/s, p99 latency, keldo/nginx and each front server's processor time per request, per case,
# from one run.
#
# The front servers take turns on the same CPUs; the upstream side (nginx upstream and php-fpm)
# and the load generators run on CPUs of their own (taskset); the front servers get THREADS =
# their CPU count each:
#   KELDO_CPUS (default 0-1), NGINX_CPUS (the same), LOAD_CPUS (4-5), UPSTREAM_CPUS (6-7),
#   DURATION seconds (5)
#   bench/proxy-vs-nginx.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
preparar_servidores "$BUILD" 5
UPSTREAM_CPUS=${UPSTREAM_CPUS:-6-7}
requerir nginx wrk h2load taskset curl "$FPM"
UP_WORKERS=$(contar_cpus "$UPSTREAM_CPUS")

carpeta_temporal WORK /tmp/proxy-vs-nginx-XXXXXX
chmod 755 "$WORK"

mkdir -p "$WORK/www" "$WORK/php" "$WORK/up" "$WORK/front"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c 102400 /dev/urandom >"$WORK/www/100k.bin"
printf '<?php\necho "hello\\n";\n' >"$WORK/php/hello.php"

read -r K_PORT N_PORT N2_PORT U_PORT < <(puertos_libres 4)
FPM_SOCK="$WORK/fpm.sock"

nginx_conf "$WORK/up/nginx.conf" "$UP_WORKERS" <<CONF
$(nginx_archivos)
  server { listen 127.0.0.1:$U_PORT; root $WORK/www; }
CONF

# nginx 1.22 takes h2c on a port of its own; keldo tells HTTP/2 by its preface on one port.
nginx_conf "$WORK/front/nginx.conf" "$WORKERS" <<CONF
  keepalive_requests 1000000;
  upstream up { server 127.0.0.1:$U_PORT; keepalive 64; }
  server { listen 127.0.0.1:$N_PORT; listen 127.0.0.1:$N2_PORT http2; server_name proxy.test;
           location / { proxy_pass http://up; proxy_http_version 1.1; proxy_set_header Connection ""; } }
  server { listen 127.0.0.1:$N_PORT; listen 127.0.0.1:$N2_PORT http2; server_name php.test; root $WORK/php;
           $(nginx_php "$FPM_SOCK") }
CONF

cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT")], limits: (max_conns_per_ip: 0, max_inflight: 0),
 sites: [(names: ["proxy.test"], tls: Off, routes: [(actions: [Proxy(to: ["127.0.0.1:$U_PORT"])])]),
         (names: ["php.test"], tls: Off, routes: [(actions: [FastCgi(to: "fastcgi://unix:$FPM_SOCK", root: "$WORK/php")])])])
CONF

lanzar_nginx "$UPSTREAM_CPUS" "$WORK/up/nginx.conf"
lanzar_fpm "$UPSTREAM_CPUS" "$FPM_SOCK"
lanzar_nginx "$NGINX_CPUS" "$WORK/front/nginx.conf"
NGINX_PID=$!
lanzar_keldo "$KELDO_CPUS" "$WORK/keldo.conf" "$WORK"
KELDO_PID=$!
for port in "$U_PORT" "$K_PORT" "$N_PORT"; do esperar_url -f -H "Host: proxy.test" "http://127.0.0.1:$port/1k.bin"; done
for port in "$K_PORT" "$N_PORT"; do esperar_texto hello -H "Host: php.test" "http://127.0.0.1:$port/hello.php"; done

# A short warm-up of each front server: the first seconds of load ran slower on both.
for port in "$K_PORT" "$N_PORT"; do DURATION=2 wrk_rps "http://127.0.0.1:$port/1k.bin" -H "Host: proxy.test" >/dev/null; done

# Processor time per request of each front server (the upstream's is shared and not counted):
# neighbours on this shared machine move it far less than requests/s.
KELDO_PIDS=$KELDO_PID NGINX_PIDS=$NGINX_PID
cabecera_rps 24
for f in 1k.bin 100k.bin; do
  comparar_rps 24 "HTTP/1.1 proxy $f" wrk_rps_p99 "http://127.0.0.1:$K_PORT/$f" "http://127.0.0.1:$N_PORT/$f" \
    -H "Host: proxy.test"
  comparar_rps 24 "h2c proxy $f" h2load_rps_p99 "http://127.0.0.1:$K_PORT/$f" "http://127.0.0.1:$N2_PORT/$f" \
    -H ":authority: proxy.test"
done
comparar_rps 24 "HTTP/1.1 hello.php" wrk_rps_p99 "http://127.0.0.1:$K_PORT/hello.php" "http://127.0.0.1:$N_PORT/hello.php" \
  -H "Host: php.test"
