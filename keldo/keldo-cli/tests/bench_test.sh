#!/usr/bin/env bash
# `keldo bench` against a real nginx over HTTP/1.1, h2c, and TLS with HTTP/1.1 and HTTP/2
# (a self-signed certificate, accepted), then against nothing and against hostile peers.
# Usage: bench_test.sh <keldo program>
set -euo pipefail

keldo=$1
dir=$(mktemp -d)
chmod 755 "$dir"  # nginx's workers drop root
pids=()
terminar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap terminar EXIT
falla() { echo "FAIL: $*"; exit 1; }

mkdir -p "$dir/www"
head -c 1024 /dev/zero | tr '\0' a >"$dir/www/uno.txt"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=otro.example \
  -keyout "$dir/clave.pem" -out "$dir/cert.pem" 2>/dev/null
# shellcheck source=nginx_prueba.sh
. "$(dirname "$0")/nginx_prueba.sh"
servidores() {
  echo "  server { listen 127.0.0.1:${PUERTOS[0]}; root $dir/www; }"
  echo "  server { listen 127.0.0.1:${PUERTOS[1]} http2; root $dir/www; }"
  echo "  server { listen 127.0.0.1:${PUERTOS[2]} ssl http2; ssl_certificate $dir/cert.pem;" \
       "ssl_certificate_key $dir/clave.pem; root $dir/www; }"
}
nginx_arrancar "$dir" 3 servidores || falla "nginx did not start"
pids+=("$NGINX_PID")
p1=${PUERTOS[0]} p2=${PUERTOS[1]} p3=${PUERTOS[2]}

medir() {  # target, extra options; prints the JSON line
  "$keldo" bench --target "$1" --host site.example --path /uno.txt --conns 4 --secs 1 --json "${@:2}"
}
for caso in "127.0.0.1:$p1" "127.0.0.1:$p2 --h2" "127.0.0.1:$p3 --tls" "127.0.0.1:$p3 --tls --h2"; do
  # shellcheck disable=SC2086
  json=$(medir $caso)
  [ "$(echo "$json" | jq -r '.errors')" = 0 ] || falla "$caso: $json"
  [ "$(echo "$json" | jq -r '.requests > 100 and .codes["200"] == .requests')" = true ] || falla "$caso: $json"
  [ "$(echo "$json" | jq -r '.mb_s > 0 and .p50_ms > 0 and .p50_ms <= .p99_ms and .p99_ms <= .max_ms')" = true ] ||
    falla "$caso: $json"
  claves=$(echo "$json" | jq -r 'keys_unsorted | join(",")')
  [ "$claves" = "codes,errors,max_ms,mb_s,p50_ms,p999_ms,p99_ms,requests,rps" ] || falla "key order: $claves"
done
# A 404 is a completed request.
json=$("$keldo" bench --target "127.0.0.1:$p1" --host h --path /nada --conns 1 --secs 1 --json)
[ "$(echo "$json" | jq -r '.errors == 0 and .codes["404"] == .requests')" = true ] || falla "404: $json"
# The localized line.
linea=$(LANGUAGE=en-US "$keldo" bench --target "127.0.0.1:$p1" --host h --path /uno.txt --conns 2 --secs 1)
echo "$linea" | grep -Eq '^[0-9]+ requests in 1\.[0-9] s = [0-9]+/s · [0-9.]+ MB/s · errors 0 · p50 [0-9.]+ ms .* · \{200: [0-9]+\}$' ||
  falla "line: $linea"

# Nothing listening: no request, the command still succeeds.
nadie=$(puerto_libre)
json=$("$keldo" bench --target "127.0.0.1:$nadie" --host h --path / --conns 2 --secs 1 --json)
[ "$(echo "$json" | jq -c '[.requests, .rps, .codes, .p50_ms]')" = '[0,0,{},0]' ] || falla "nobody: $json"
grep -q '"rps":0.0' <<<"$json" || falla "nobody rps: $json"
[ "$(echo "$json" | jq -r '.errors > 0')" = true ] || falla "nobody errors: $json"

# Hostile peers: garbage, a body cut short, silence. Errors are counted and the command ends
# within its grace after the deadline.
for modo in basura corte silencio; do
  ph=$(puerto_libre)
  python3 - "$ph" "$modo" <<'PY' &
import socket, sys, threading, time
puerto, modo = int(sys.argv[1]), sys.argv[2]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", puerto)); s.listen(64); s.settimeout(20)
def atender(c):
    try:
        c.recv(4096)
        if modo == "basura": c.sendall(b"\x00\xffnot http at all\r\n\r\n")
        elif modo == "corte": c.sendall(b"HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\nabc")
        else: time.sleep(30)
    finally:
        c.close()
fin = time.time() + 20
while time.time() < fin:
    try: c, _ = s.accept()
    except socket.timeout: break
    threading.Thread(target=atender, args=(c,), daemon=True).start()
PY
  pids+=("$!")
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$ph") 2>/dev/null && break; sleep 0.1; done
  inicio=$(date +%s)
  json=$("$keldo" bench --target "127.0.0.1:$ph" --host h --path / --conns 2 --secs 1 --json)
  [ $(( $(date +%s) - inicio )) -le 13 ] || falla "$modo: took too long"
  [ "$(echo "$json" | jq -r '.requests == 0 and .errors > 0')" = true ] || falla "$modo: $json"
done

# Host and path that cannot form a request are refused before anything starts.
if "$keldo" bench --target "127.0.0.1:$p1" --host $'a\r\nx: y' --path / --secs 1 2>"$dir/err"; then falla "CRLF host accepted"; fi
grep -q "no puede llevar" "$dir/err" || falla "CRLF host: $(cat "$dir/err")"
echo "bench_test: ok"
