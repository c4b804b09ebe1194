#!/usr/bin/env bash
# The panel's front door under load: `pelmo panel` answering GET /_/login (the sign-in page,
# built per request with a fresh pre-login value) against Debian's nginx serving the same bytes
# from a file, over HTTP/1.1 keep-alive (wrk -c32: the panel takes at most 32 connections from one
# address). One run; prints requests/s, p99, the ratio and each side's processor time per request.
# The two take turns on the same CPUs: this host's CPUs differ in speed (see preparar_servidores).
#   PANEL_CPUS (default 0-1), NGINX_CPUS (the panel's), LOAD_CPUS (4-5), DURATION seconds (10)
#   bench/panel-vs-nginx.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

NGINX_CPUS=${NGINX_CPUS:-${PANEL_CPUS:-0-1}}
preparar_panel_nginx "${1:-build}"
requerir nginx wrk taskset curl python3

carpeta_temporal WORK /tmp/panel-vs-nginx-XXXXXX
export XDG_CONFIG_HOME=$WORK/conf
mkdir -p "$WORK/www/_" "$WORK/nginx"
"$PELMO" new "$WORK/sitio" >/dev/null 2>&1 || fallar "pelmo new"
printf 'contrasena-larga\n' | "$PELMO" user add --role admin --users "$WORK/users.toml" ana >/dev/null 2>&1 ||
  fallar "pelmo user add"
read -r P_PORT N_PORT < <(puertos_libres 2)
WORKERS=$(contar_cpus "$NGINX_CPUS")

lanzar taskset -c "$PANEL_CPUS" "$PELMO" panel --source "$WORK/sitio" --users "$WORK/users.toml" --tree site \
  --listen "127.0.0.1:$P_PORT" 2>/dev/null
PANEL_PID=$!
esperar_url "http://127.0.0.1:$P_PORT/_/login"
curl -s "http://127.0.0.1:$P_PORT/_/login" -o "$WORK/www/_/login"

nginx_conf "$WORK/nginx/nginx.conf" "$WORKERS" <<CONF
  keepalive_requests 1000000;
  default_type text/html;
  server { listen 127.0.0.1:$N_PORT; root $WORK/www; }
CONF
lanzar taskset -c "$NGINX_CPUS" nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log"
NGINX_PID=$!
esperar_url -f "http://127.0.0.1:$N_PORT/_/login"

CONNECTIONS=32 P_PIDS=$PANEL_PID N_PIDS=$NGINX_PID medir_contra wrk_rps_p99 "http://127.0.0.1:$P_PORT/_/login" \
  "http://127.0.0.1:$N_PORT/_/login"
printf "%-36s %12s %10s %8s %8s\n" "case (HTTP/1.1, GET /_/login)" "req/s" "p99" "ratio" "us/req"
printf "%-36s %12.0f %8sms %8s %8s\n" "nginx, the same bytes from a file" "$N" "$N99" "" "$NUS"
printf "%-36s %12.0f %8sms %8s %8s\n" "pelmo panel" "$P" "$P99" "$(cociente "$P" "$N")" "$PUS"
printf "peak RSS of the panel: %s KiB\n" "$(rss_pico "$PANEL_PID")"

# Load: 500 wrong sign-ins at once over the unix socket, each from its own forwarded address so
# that the throttle lets every one reach Argon2, while GET /_/login is timed beside them.
SOCK=$WORK/panel.sock
lanzar taskset -c "$PANEL_CPUS" "$PELMO" panel --source "$WORK/sitio" --users "$WORK/users.toml" --tree site \
  --listen "unix:$SOCK" 2>/dev/null
CARGA_PID=$!
esperar_url --unix-socket "$SOCK" http://panel/_/login
python3 - "$SOCK" <<'PY'
import socket, sys, threading, time
ruta = sys.argv[1]
def pedir(texto, tiempo=600):
    s = socket.socket(socket.AF_UNIX); s.settimeout(tiempo); s.connect(ruta); s.sendall(texto)
    r = b""
    while True:
        b = s.recv(65536)
        if not b: break
        r += b
    s.close()
    return r.split(b" ", 2)[1].decode()
estados = []
def intento(i):
    cuerpo = f"user=u{i}&password=no-es-esta-clave&pre=p".encode()
    estados.append(pedir(b"POST /_/login HTTP/1.1\r\nHost: p\r\nConnection: close\r\nCookie: __Host-pelmo-pre=p\r\n"
                         b"X-Forwarded-For: 10.%d.%d.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         b"Content-Length: %d\r\n\r\n" % (i // 256, i % 256, len(cuerpo)) + cuerpo))
hilos = [threading.Thread(target=intento, args=(i,)) for i in range(500)]
t0 = time.time()
for h in hilos: h.start()
lat = []
while any(h.is_alive() for h in hilos):
    a = time.time(); e = pedir(b"GET /_/login HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n", 30)
    lat.append((time.time() - a) * 1000)
    assert e == "200", e
    time.sleep(0.2)
for h in hilos: h.join()
lat.sort()
print(f"500 wrong sign-ins: {time.time() - t0:.1f} s, answers {sorted(set(estados))}; "
      f"GET /_/login meanwhile: {len(lat)} answered, median {lat[len(lat)//2]:.1f} ms, worst {lat[-1]:.1f} ms")
PY
printf "peak RSS of the panel under the wrong sign-ins: %s KiB\n" "$(rss_pico "$CARGA_PID")"
