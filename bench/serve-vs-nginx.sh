#!/usr/bin/env bash
# `keldo serve` against Debian's nginx on loopback. One process of each serves three sites chosen
# by Host: "files.test" (a folder), "tree.test" (the same folder published as a signed tree; nginx
# serves the folder) and "log.test" (the folder, with a JSON access log on both sides). For each
# site, a 1 KiB and a 100 KiB file over HTTP/1.1 keep-alive (wrk -c64) and over h2c (h2load
# -c16 -m32, prior knowledge), one load thread per load CPU. Prints requests/s, p99 latency, keldo/nginx and processor time per
# request per case (medians of RONDAS rounds taken in turn, default 3), then peak RSS.
#
# keldo and nginx take their turns on the same CPUs, the load generators run on CPUs of their own
# (taskset); THREADS each for the servers (keldo follows its affinity; nginx gets as many
# workers). The load generators get twice the servers' CPUs: wrk reads a 100 KiB answer 8 KiB at
# a time and, on two CPUs, saturated before either server did, so the 100 KiB rows measured wrk:
#   KELDO_CPUS (default 0-1), NGINX_CPUS (the same), LOAD_CPUS (4-7), DURATION seconds (10);
#   CONTENDED=1 runs one busy process of ordinary priority on each server CPU (both servers').
#   PLACEMENT=free: both servers with their defaults on every CPU and the load unpinned, with
#   LOAD_THREADS (2) threads, as a user runs them (see preparar_servidores in comun.sh).
#   bench/serve-vs-nginx.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
preparar_servidores "$BUILD" 10 4-7
requerir nginx wrk h2load taskset curl python3

carpeta_temporal WORK /tmp/serve-vs-nginx-XXXXXX

mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/logs"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c 102400 /dev/urandom >"$WORK/www/100k.bin"

read -r K_PORT N_PORT N2_PORT < <(puertos_libres 3)

# nginx 1.22 takes h2c on a port of its own; keldo tells HTTP/2 by its preface on one port.
nginx_conf "$WORK/nginx/nginx.conf" "$WORKERS" <<CONF
$(nginx_archivos)
  log_format json escape=json '{"ts":\$msec,"remote_ip":"\$remote_addr","method":"\$request_method",'
    '"host":"\$host","uri":"\$request_uri","proto":"\$server_protocol","status":\$status,'
    '"size":\$body_bytes_sent,"duration":\$request_time,"user_agent":"\$http_user_agent"}';
  server { listen 127.0.0.1:$N_PORT; listen 127.0.0.1:$N2_PORT http2; server_name files.test tree.test; root $WORK/www; }
  server { listen 127.0.0.1:$N_PORT; listen 127.0.0.1:$N2_PORT http2; server_name log.test; root $WORK/www;
           access_log $WORK/logs/nginx.json json; }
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

lanzar_nginx "$NGINX_CPUS" "$WORK/nginx/nginx.conf"
NGINX_PID=$!
lanzar_keldo "$KELDO_CPUS" "$WORK/keldo.conf" "$WORK"
KELDO_PID=$!
for port in "$K_PORT" "$N_PORT"; do esperar_url -H "Host: files.test" "http://127.0.0.1:$port/1k.bin"; done
ocupar_cpus "$KELDO_CPUS" "$NGINX_CPUS"

# A short warm-up of each server on each protocol: the first seconds of load ran slower on both.
for port in "$K_PORT" "$N_PORT"; do DURATION=2 wrk_rps "http://127.0.0.1:$port/1k.bin" -H "Host: files.test" >/dev/null; done
for port in "$K_PORT" "$N2_PORT"; do DURATION=2 h2load_rps "http://127.0.0.1:$port/1k.bin" >/dev/null; done

KELDO_PIDS=$KELDO_PID NGINX_PIDS=$NGINX_PID
cabecera_rps 30
for site in files tree log; do
  for f in 1k.bin 100k.bin; do
    comparar_rps 30 "HTTP/1.1 $site $f" wrk_rps_p99 "http://127.0.0.1:$K_PORT/$f" "http://127.0.0.1:$N_PORT/$f" \
      -H "Host: $site.test"
    comparar_rps 30 "h2c $site $f" h2load_rps_p99 "http://127.0.0.1:$K_PORT/$f" "http://127.0.0.1:$N2_PORT/$f" \
      -H ":authority: $site.test"
  done
done
printf "peak RSS: keldo %s KiB, nginx (master and workers) %s KiB\n" "$(rss_pico "$KELDO_PID")" "$(rss_pico "$NGINX_PID")"
