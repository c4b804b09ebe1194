#!/usr/bin/env bash
# keldo's reverse proxy and FastCGI against nginx's, on loopback. One nginx upstream serves a 1 KiB
# and a 100 KiB file; keldo (a Proxy route) and a front nginx (proxy_http_version 1.1, upstream
# keepalive) both forward to it: wrk -t2 -c64 over HTTP/1.1 keep-alive and h2load -c16 -m32 over
# h2c (prior knowledge). Then hello.php through both to one php-fpm pool on a Unix socket. Prints
# requests/s, p99 latency and keldo/nginx per case, from one run.
#
# The front servers, the upstream side (nginx upstream and php-fpm) and the load generators run on
# CPUs of their own (taskset); the front servers get THREADS = their CPU count each:
#   KELDO_CPUS (default 0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5), UPSTREAM_CPUS (6-7),
#   DURATION seconds (5)
#   bench/proxy-vs-nginx.sh [build-dir]
set -euo pipefail

BUILD=${1:-build}
DURATION=${DURATION:-5}
KELDO_CPUS=${KELDO_CPUS:-0-1}
NGINX_CPUS=${NGINX_CPUS:-2-3}
LOAD_CPUS=${LOAD_CPUS:-4-5}
UPSTREAM_CPUS=${UPSTREAM_CPUS:-6-7}
KELDO="$BUILD/bin/keldo"
FPM=/usr/sbin/php-fpm8.2
for tool in nginx wrk h2load taskset curl python3 "$FPM"; do
  command -v "$tool" >/dev/null || { echo "proxy-vs-nginx: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$KELDO" ] || { echo "proxy-vs-nginx: build $KELDO first (make build)" >&2; exit 1; }
cpus() { python3 -c 'import sys
n=0
for p in sys.argv[1].split(","):
  a,_,b=p.partition("-"); n+=int(b or a)-int(a)+1
print(n)' "$1"; }
WORKERS=$(cpus "$NGINX_CPUS")
UP_WORKERS=$(cpus "$UPSTREAM_CPUS")

WORK=$(mktemp -d /tmp/proxy-vs-nginx-XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/php" "$WORK/up" "$WORK/front"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
head -c 102400 /dev/urandom >"$WORK/www/100k.bin"
printf '<?php\necho "hello\\n";\n' >"$WORK/php/hello.php"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
K_PORT=$(free_port); N_PORT=$(free_port); N2_PORT=$(free_port); U_PORT=$(free_port)
FPM_SOCK="$WORK/fpm.sock"

temp_paths() {
  for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/%s;\n' "$t" "$1" "$t"; done
}
cat >"$WORK/up/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $UP_WORKERS;
user root;
pid $WORK/up/nginx.pid;
error_log $WORK/up/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  types { application/octet-stream bin; }
$(temp_paths "$WORK/up")
  server { listen 127.0.0.1:$U_PORT; root $WORK/www; }
}
CONF

# nginx 1.22 takes h2c on a port of its own; keldo tells HTTP/2 by its preface on one port.
cat >"$WORK/front/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $WORKERS;
user root;
pid $WORK/front/nginx.pid;
error_log $WORK/front/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
$(temp_paths "$WORK/front")
  upstream up { server 127.0.0.1:$U_PORT; keepalive 64; }
  server { listen 127.0.0.1:$N_PORT; listen 127.0.0.1:$N2_PORT http2; server_name proxy.test;
           location / { proxy_pass http://up; proxy_http_version 1.1; proxy_set_header Connection ""; } }
  server { listen 127.0.0.1:$N_PORT; listen 127.0.0.1:$N2_PORT http2; server_name php.test; root $WORK/php;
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
 sites: [(names: ["proxy.test"], tls: Off, routes: [(actions: [Proxy(to: ["127.0.0.1:$U_PORT"])])]),
         (names: ["php.test"], tls: Off, routes: [(actions: [FastCgi(to: "fastcgi://unix:$FPM_SOCK", root: "$WORK/php")])])])
CONF

taskset -c "$UPSTREAM_CPUS" nginx -c "$WORK/up/nginx.conf" -e "$WORK/up/error.log" &
PIDS+=($!)
taskset -c "$UPSTREAM_CPUS" "$FPM" -F -R -y "$WORK/fpm.conf" >/dev/null 2>&1 &
PIDS+=($!)
taskset -c "$NGINX_CPUS" nginx -c "$WORK/front/nginx.conf" -e "$WORK/front/error.log" &
PIDS+=($!)
taskset -c "$KELDO_CPUS" "$KELDO" serve --config "$WORK/keldo.conf" --control "$WORK/control.sock" --no-acme \
  >/dev/null 2>"$WORK/keldo-serve.err" &
PIDS+=($!)
for port in "$U_PORT" "$K_PORT" "$N_PORT"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null -H "Host: proxy.test" "http://127.0.0.1:$port/1k.bin" 2>/dev/null && break
    sleep 0.1
  done
done
for port in "$K_PORT" "$N_PORT"; do
  for _ in $(seq 100); do
    [ "$(curl -s -H "Host: php.test" "http://127.0.0.1:$port/hello.php" 2>/dev/null)" = hello ] && break
    sleep 0.1
  done
  [ "$(curl -s -H "Host: php.test" "http://127.0.0.1:$port/hello.php")" = hello ] ||
    { echo "proxy-vs-nginx: hello.php does not answer on port $port" >&2; exit 1; }
done

to_ms() {
  python3 -c 'import sys,re
v=sys.argv[1]; m=re.match(r"([0-9.]+)(us|ms|s|m)",v)
n,u=float(m.group(1)),m.group(2)
print(round(n*{"us":0.001,"ms":1,"s":1000,"m":60000}[u],3))' "$1"
}
# wrk HOST URL: "requests/s p99-ms"; non-2xx answers make the row fail.
run_wrk() {
  local out rps p99
  out=$(taskset -c "$LOAD_CPUS" wrk -t2 -c64 -d"${DURATION}s" --latency -H "Host: $1" "$2")
  if grep -q "Non-2xx" <<<"$out"; then echo "proxy-vs-nginx: errors on $2: $out" >&2; exit 1; fi
  rps=$(awk '/Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $(to_ms "$p99")"
}
# h2load HOST URL: "requests/s p99-ms" (p99 from the per-request log)
run_h2load() {
  local log="$WORK/h2load.log" out rps p99
  rm -f "$log"
  out=$(taskset -c "$LOAD_CPUS" h2load -c16 -m32 -t2 -D "$DURATION" -H ":authority: $1" --log-file="$log" "$2")
  rps=$(awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i) ~ /req\/s/) {gsub(",", "", $(i-1)); print $(i-1)}}' <<<"$out")
  p99=$(awk '{print $3}' "$log" | sort -n | awk '{a[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.3f", a[i]/1000}')
  echo "$rps $p99"
}
row() {
  printf "%-24s %12.0f %12.0f %8sms %8sms %8.2f\n" "$1" "$2" "$3" "$4" "$5" "$(python3 -c "print($2/$3)")"
}

# A short warm-up of each front server: the first seconds of load ran slower on both.
for port in "$K_PORT" "$N_PORT"; do taskset -c "$LOAD_CPUS" wrk -t2 -c64 -d2s -H "Host: proxy.test" "http://127.0.0.1:$port/1k.bin" >/dev/null; done

printf "%-24s %12s %12s %10s %10s %8s\n" "case" "keldo req/s" "nginx req/s" "keldo p99" "nginx p99" "ratio"
for f in 1k.bin 100k.bin; do
  read -r krps kp99 < <(run_wrk proxy.test "http://127.0.0.1:$K_PORT/$f")
  read -r nrps np99 < <(run_wrk proxy.test "http://127.0.0.1:$N_PORT/$f")
  row "HTTP/1.1 proxy $f" "$krps" "$nrps" "$kp99" "$np99"
  read -r krps kp99 < <(run_h2load proxy.test "http://127.0.0.1:$K_PORT/$f")
  read -r nrps np99 < <(run_h2load proxy.test "http://127.0.0.1:$N2_PORT/$f")
  row "h2c proxy $f" "$krps" "$nrps" "$kp99" "$np99"
done
read -r krps kp99 < <(run_wrk php.test "http://127.0.0.1:$K_PORT/hello.php")
read -r nrps np99 < <(run_wrk php.test "http://127.0.0.1:$N_PORT/hello.php")
row "HTTP/1.1 hello.php" "$krps" "$nrps" "$kp99" "$np99"
