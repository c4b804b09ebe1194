#!/usr/bin/env bash
# A hello function against hello.php: keldo serving a WebAssembly module that answers
# "hola\n" (a Function route, the module compiled from keldo-funcion's test hola.wat) against
# nginx passing hello.php to a php-fpm pool on a Unix socket. wrk -t2 -c64 over HTTP/1.1
# keep-alive; prints requests/s, p99 latency and keldo/nginx from one run.
#
# Servers, php-fpm and wrk run on CPUs of their own (taskset):
#   KELDO_CPUS (default 0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5), FPM_CPUS (6-7), DURATION seconds (5)
#   bench/function-vs-php.sh [build-dir]
set -euo pipefail

BUILD=${1:-build}
DURATION=${DURATION:-5}
KELDO_CPUS=${KELDO_CPUS:-0-1}
NGINX_CPUS=${NGINX_CPUS:-2-3}
LOAD_CPUS=${LOAD_CPUS:-4-5}
FPM_CPUS=${FPM_CPUS:-6-7}
KELDO="$BUILD/bin/keldo"
HOLA="$BUILD/keldo/keldo-funcion/modulos/hola.wasm"
FPM=/usr/sbin/php-fpm8.2
for tool in nginx wrk taskset curl python3 "$FPM"; do
  command -v "$tool" >/dev/null || { echo "function-vs-php: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$KELDO" ] && [ -f "$HOLA" ] || { echo "function-vs-php: build $KELDO and $HOLA first (make build)" >&2; exit 1; }
cpus() { python3 -c 'import sys
n=0
for p in sys.argv[1].split(","):
  a,_,b=p.partition("-"); n+=int(b or a)-int(a)+1
print(n)' "$1"; }

WORK=$(mktemp -d /tmp/function-vs-php-XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/php" "$WORK/funciones" "$WORK/nginx"
printf '<?php\necho "hola\\n";\n' >"$WORK/php/hello.php"
cp "$HOLA" "$WORK/funciones/hola.wasm"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
K_PORT=$(free_port); N_PORT=$(free_port)
FPM_SOCK="$WORK/fpm.sock"

cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $(cpus "$NGINX_CPUS");
user root;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
$(for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/%s;\n' "$t" "$WORK/nginx" "$t"; done)
  server { listen 127.0.0.1:$N_PORT; root $WORK/php;
           location ~ \.php\$ { include /etc/nginx/fastcgi_params;
                                fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
                                fastcgi_pass unix:$FPM_SOCK; } }
}
CONF
cat >"$WORK/fpm.conf" <<CONF
[global]
error_log = $WORK/fpm.log
daemonize = no
[bench]
listen = $FPM_SOCK
pm = static
pm.max_children = 8
clear_env = yes
CONF
cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT")], limits: (max_conns_per_ip: 0, max_inflight: 0),
 functions: Some("$WORK/funciones"),
 sites: [(names: ["*"], tls: Off, routes: [(actions: [Function(module: "hola")])])])
CONF

taskset -c "$FPM_CPUS" "$FPM" -F -R -y "$WORK/fpm.conf" >/dev/null 2>&1 &
PIDS+=($!)
taskset -c "$NGINX_CPUS" nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
PIDS+=($!)
taskset -c "$KELDO_CPUS" "$KELDO" serve --config "$WORK/keldo.conf" --control "$WORK/control.sock" --no-acme \
  >/dev/null 2>"$WORK/keldo-serve.err" &
PIDS+=($!)
K_URL="http://127.0.0.1:$K_PORT/"
N_URL="http://127.0.0.1:$N_PORT/hello.php"
for url in "$K_URL" "$N_URL"; do
  for _ in $(seq 100); do [ "$(curl -s "$url" 2>/dev/null)" = hola ] && break; sleep 0.1; done
  [ "$(curl -s "$url")" = hola ] || { echo "function-vs-php: $url does not answer hola" >&2; exit 1; }
done

# wrk URL: "requests/s p99-ms"; non-2xx answers fail the run.
run_wrk() {
  local out
  out=$(taskset -c "$LOAD_CPUS" wrk -t2 -c64 -d"${DURATION}s" --latency "$1")
  if grep -q "Non-2xx" <<<"$out"; then echo "function-vs-php: errors on $1: $out" >&2; exit 1; fi
  python3 -c 'import sys,re
out=sys.stdin.read()
rps=re.search(r"Requests/sec:\s+([0-9.]+)",out).group(1)
n,u=re.search(r"\n\s+99%\s+([0-9.]+)(us|ms|s)",out).groups()
print(rps, round(float(n)*{"us":0.001,"ms":1,"s":1000}[u],3))' <<<"$out"
}
for url in "$K_URL" "$N_URL"; do taskset -c "$LOAD_CPUS" wrk -t2 -c64 -d2s "$url" >/dev/null; done
read -r krps kp99 < <(run_wrk "$K_URL")
read -r nrps np99 < <(run_wrk "$N_URL")
printf "%-22s %12s %12s %10s %10s %8s\n" "case" "keldo req/s" "nginx req/s" "keldo p99" "nginx p99" "ratio"
printf "%-22s %12.0f %12.0f %8sms %8sms %8.2f\n" "hello: wasm vs php" "$krps" "$nrps" "$kp99" "$np99" \
  "$(python3 -c "print($krps/$nrps)")"
