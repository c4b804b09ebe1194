#!/usr/bin/env bash
# `keldo serve` as an outbound proxy for curl: a client declared with its own user and bcrypt
# hash (htpasswd -B) reaches a loopback target that a rule names, forwarded and through CONNECT;
# "localhost" under a default Allow is an internal network; a missing password is a 407; each
# answer leaves one record in the policy's log, the tunnel's when it closes; a SIGTERM stops the
# listener even with a tunnel still open.
# Usage: salida_serve_test.sh <keldo program>
set -euo pipefail

keldo=$1
dir=$(mktemp -d)
pid=""
destino_pid=""
terminar() {
  for p in $pid $destino_pid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap terminar EXIT
falla() { echo "FAIL: $*"; [ -f "$dir/serve.err" ] && cat "$dir/serve.err"; exit 1; }
# Debian's own python: a version manager's shim first on PATH can take seconds to start.
py=/usr/bin/python3
libre() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
esperar() { for _ in $(seq 300); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

mkdir -p "$dir/www"
echo hola >"$dir/www/index.html"
destino=$(libre)
"$py" -m http.server --bind 127.0.0.1 --directory "$dir/www" "$destino" >/dev/null 2>&1 &
destino_pid=$!
esperar "$destino" || falla "the target did not start"

hash=$(htpasswd -nbB ana secreto | cut -d: -f2-)
proxy=$(libre)
cat >"$dir/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$proxy", egress: true)],
 logs: [(name: "salida", file: "$dir/salida.log")],
 egress: Some((
   clients: [(name: "ana", user: Some(("ana", "$hash")))],
   rules: [(networks: ["127.0.0.1/32"], ports: [$destino], verdict: Allow)],
   default: Allow,
   log: Some("salida"))))
CONF
"$keldo" serve --config "$dir/keldo.conf" --control "$dir/control.sock" --no-acme >"$dir/serve.out" 2>"$dir/serve.err" &
pid=$!
esperar "$proxy" || falla "keldo did not start"
# The port accepts before the line is written.
for _ in $(seq 100); do grep -q "escuchando en 127.0.0.1:$proxy" "$dir/serve.err" && break; sleep 0.05; done
grep -q "escuchando en 127.0.0.1:$proxy" "$dir/serve.err" || falla "no listening line"

x="http://127.0.0.1:$proxy"
r=$(curl -s --max-time 10 -x "$x" -U ana:secreto "http://127.0.0.1:$destino/index.html")
[ "$r" = hola ] || falla "forwarded: $r"
r=$(curl -s --max-time 10 -p -x "$x" -U ana:secreto "http://127.0.0.1:$destino/index.html")
[ "$r" = hola ] || falla "tunnelled: $r"
# The rule names only the target's port: elsewhere the default applies, and it never opens the inside.
r=$(curl -s --max-time 10 -x "$x" -U ana:secreto "http://localhost:9/")
[[ "$r" == "403 la salida a localhost:9 no está permitida ("*" es una red interna)" ]] || falla "localhost: $r"
r=$(curl -s -i --max-time 10 -x "$x" "http://127.0.0.1:$destino/")
[[ "$r" == "HTTP/1.1 407 "* ]] || falla "no credentials: $r"
grep -q '^Proxy-Authenticate: Basic realm="keldo"' <<<"${r//$'\r'/}" || falla "no challenge: $r"

for _ in $(seq 100); do [ "$(wc -l <"$dir/salida.log")" -ge 4 ] && break; sleep 0.05; done
[ "$(wc -l <"$dir/salida.log")" = 4 ] || falla "records: $(cat "$dir/salida.log")"
jq -e -s '(map(.logger) | unique) == ["http.log.access.egress"] and (map(.keldo.terminal) | unique) == ["egress"]
          and (map(.status) | sort) == [200, 200, 403, 407]' "$dir/salida.log" >/dev/null || falla "$(cat "$dir/salida.log")"
jq -e -s --arg d "127.0.0.1:$destino" 'map(select(.request.method == "CONNECT"))[0] | .size > 100 and .user_id == "ana"
          and .keldo.destino == $d' "$dir/salida.log" >/dev/null || falla "tunnel record: $(cat "$dir/salida.log")"

# A tunnel left open does not hold the stop back.
exec 4<>"/dev/tcp/127.0.0.1/$proxy"
printf 'CONNECT 127.0.0.1:%s HTTP/1.1\r\nHost: x\r\nProxy-Authorization: Basic %s\r\n\r\n' "$destino" \
  "$(printf ana:secreto | base64)" >&4
read -r -t 5 linea <&4 || falla "no answer to CONNECT"
[[ "$linea" == "HTTP/1.1 200 OK"* ]] || falla "CONNECT: $linea"
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && falla "keldo did not stop with a tunnel open"
wait "$pid" || true
pid=""
exec 4>&-
echo ok
