#!/usr/bin/env bash
# The binary access log of a real `keldo serve`, read back by `keldo log`: a fixed curl series
# (200 and 404, queries, robot and browser agents), then SIGTERM; `log export` gives one JSON
# line per answer in order, goaccess reads them all, `log stats` and `log tail` agree.
# Usage: registro_serve_test.sh <keldo program>
set -euo pipefail

keldo=$1
dir=$(mktemp -d)
pid=""
terminar() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap terminar EXIT
falla() { echo "FAIL: $*"; [ -f "$dir/serve.err" ] && cat "$dir/serve.err"; exit 1; }
puerto=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat >"$dir/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$puerto")],
 sites: [(names: ["*"], tls: Off, log: Some("a"), routes: [
   (match: (path: ["/nada*"]), actions: [Respond(status: 404)]),
   (actions: [Respond(status: 200, body: Some("hola"))])])],
 logs: [(name: "a", file: "$dir/access.bin", format: Binary)])
CONF
"$keldo" serve --config "$dir/keldo.conf" --control "$dir/control.sock" --no-acme >"$dir/serve.out" 2>"$dir/serve.err" &
pid=$!
for _ in $(seq 400); do (exec 3<>"/dev/tcp/127.0.0.1/$puerto") 2>/dev/null && break; sleep 0.05; done

robot="Googlebot/2.1 (+http://www.google.com/bot.html)"
navegador="Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0"
rutas=(/ "/a?x=1" "/a?y=2" /nada /nada/mas "/b?c=%C3%B1")
esperados=()
for i in $(seq 0 29); do
  ruta=${rutas[$((i % 6))]}
  agente=$([ $((i % 3)) = 0 ] && echo "$robot" || echo "$navegador")
  codigo=$(curl -s -o /dev/null -w '%{http_code}' -A "$agente" "http://127.0.0.1:$puerto$ruta")
  esperados+=("$codigo $ruta")
done
kill -TERM "$pid"
wait "$pid" || true
pid=""

"$keldo" log export "$dir/access.bin" >"$dir/export.json"
[ "$(wc -l <"$dir/export.json")" = 30 ] || falla "export: $(wc -l <"$dir/export.json") lines"
mapfile -t leidos < <(jq -r '"\(.status) \(.request.uri)"' "$dir/export.json")
for i in $(seq 0 29); do
  [ "${leidos[$i]}" = "${esperados[$i]}" ] || falla "line $i: ${leidos[$i]} vs ${esperados[$i]}"
done
goaccess "$dir/export.json" --log-format=CADDY -o "$dir/informe.json" --json-pretty-print >/dev/null 2>&1 ||
  falla "goaccess refused the export"
[ "$(jq -r '.general.failed_requests' "$dir/informe.json")" = 0 ] || falla "goaccess failed lines"
[ "$(jq -r '.general.total_requests' "$dir/informe.json")" = 30 ] || falla "goaccess total"

stats=$(LANGUAGE=en-US "$keldo" log stats "$dir/access.bin")
grep -q "^30 requests between " <<<"$stats" || falla "stats: $stats"
grep -qx "33.3 % of the requests came from a program that declares itself a robot" <<<"$stats" || falla "stats: $stats"
grep -qx "  200  20" <<<"$stats" || falla "stats codes: $stats"
grep -qx "  404  10" <<<"$stats" || falla "stats codes: $stats"
grep -qx "         5  /nada" <<<"$stats" || falla "stats paths: $stats"
grep -qx "        10  /a" <<<"$stats" || falla "stats paths: $stats"
tail3=$("$keldo" log tail -n 3 "$dir/access.bin")
[ "$(echo "$tail3" | wc -l)" = 3 ] || falla "tail: $tail3"
echo "$tail3" | tail -1 | grep -q " 200 GET 127.0.0.1 /b?c=%C3%B1 .*ms $navegador$" || falla "tail: $tail3"
"$keldo" log export "$dir/access.bin" | head -1 >/dev/null
echo "registro_serve_test: ok"
