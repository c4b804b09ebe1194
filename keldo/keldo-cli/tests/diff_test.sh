#!/usr/bin/env bash
# `keldo diff` against a real nginx serving two copies of a folder (ports A and B) where one
# file differs, replaying a combined log with host names; and `keldo log export` into a reader
# that stops early.
# Usage: diff_test.sh <keldo program>
set -euo pipefail

keldo=$1
dir=$(mktemp -d)
pid=""
terminar() {
  if [ -n "$pid" ]; then kill -QUIT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap terminar EXIT
falla() { echo "FAIL: $*"; exit 1; }

mkdir -p "$dir/a" "$dir/b"
chmod 755 "$dir"  # nginx's workers drop root
for d in a b; do
  printf 'same\n' >"$dir/$d/index.html"
  printf 'body {}\n' >"$dir/$d/style.css"
done
printf 'old\n' >"$dir/a/page.html"
printf 'new\n' >"$dir/b/page.html"

# shellcheck source=nginx_prueba.sh
. "$(dirname "$0")/nginx_prueba.sh"
servidores() {
  echo "  server { listen 127.0.0.1:${PUERTOS[0]}; root $dir/a; }"
  echo "  server { listen 127.0.0.1:${PUERTOS[1]}; root $dir/b; }"
}
nginx_arrancar "$dir" 2 servidores || falla "nginx did not start"
pid=$NGINX_PID pa=${PUERTOS[0]} pb=${PUERTOS[1]}

# Repeats, HEAD, POST, lowercase get and a line without a host are not replayed.
linea() { echo "$1 127.0.0.1 - - [13/Dec/2026:10:00:00 +0000] \"$2 $3 HTTP/1.1\" 200 5 \"-\" \"curl/7.88\""; }
{
  linea site.example GET /index.html
  linea site.example GET /index.html
  linea site.example HEAD /page.html
  linea site.example POST /page.html
  linea site.example get /page.html
  echo "127.0.0.1 - - [13/Dec/2026:10:00:00 +0000] \"GET /page.html HTTP/1.1\" 200 5 \"-\" \"curl\""
  linea site.example GET /page.html
  linea site.example GET /style.css
} >"$dir/access.log"

set +e
salida=$("$keldo" diff --log "$dir/access.log" --a "127.0.0.1:$pa" --b "127.0.0.1:$pb" --scheme http 2>"$dir/err")
codigo=$?
set -e
[ "$codigo" = 1 ] || falla "status $codigo: $salida"
grep -qx "keldo: 1 divergencias" "$dir/err" || falla "stderr: $(cat "$dir/err")"
viejo=$(b3sum --no-names "$dir/a/page.html" | cut -c1-16)
nuevo=$(b3sum --no-names "$dir/b/page.html" | cut -c1-16)
esperado="≠ site.example/page.html
    a: Ok(Visto { codigo: 200, cabeceras: [(\"content-type\", \"text/html\")], hash: \"$viejo\" })
    b: Ok(Visto { codigo: 200, cabeceras: [(\"content-type\", \"text/html\")], hash: \"$nuevo\" })
3 pedidos: 2 iguales, 1 distintos"
[ "$salida" = "$esperado" ] || falla "got:
$salida
expected:
$esperado"

# --max 1 stops after the first distinct request; --max 0 replays nothing.
salida=$("$keldo" diff --log "$dir/access.log" --a "127.0.0.1:$pa" --b "127.0.0.1:$pb" --scheme http --max 1)
[ "$salida" = "1 pedidos: 1 iguales, 0 distintos" ] || falla "--max 1: $salida"
salida=$("$keldo" diff --log "$dir/access.log" --a "127.0.0.1:$pa" --b "127.0.0.1:$pb" --scheme http --max 0)
[ "$salida" = "0 pedidos: 0 iguales, 0 distintos" ] || falla "--max 0: $salida"

# A host that reads as something else inside a URL still goes to the given address.
linea 'evil.example@127.0.0.2' GET /index.html >"$dir/raro.log"
set +e
salida=$("$keldo" diff --log "$dir/raro.log" --a "127.0.0.1:$pa" --b "127.0.0.1:$pa" --scheme http 2>/dev/null)
set -e
[ "$salida" = "1 pedidos: 1 iguales, 0 distintos" ] || falla "odd host: $salida"

# B down: every request differs, its b line is the error.
set +e
salida=$("$keldo" diff --log "$dir/access.log" --a "127.0.0.1:$pa" --b "127.0.0.1:$(puerto_libre)" --scheme http --max 1 2>/dev/null)
codigo=$?
set -e
[ "$codigo" = 1 ] || falla "B down: status $codigo"
grep -qx '    b: Err("Couldn'"'"'t connect to server")' <<<"$salida" || falla "B down: $salida"

# A reader that stops early ends the export quietly.
: >"$dir/vacio.bin"
"$keldo" log export "$dir/vacio.bin" | head -1 >/dev/null
echo "diff_test: ok"
