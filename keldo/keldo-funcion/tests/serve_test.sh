#!/usr/bin/env bash
# Functions through a real `keldo serve` and curl: failure replies with their exact bodies, fuel
# exhaustion keeping the keys written before it, memory growth refused inside the module, a
# reply status out of range, a module replaced while serving, the secrets file's mode, two
# routes sharing one module's store, and a stop during heavy calls.
# Usage: serve_test.sh <keldo program> <folder of compiled test modules>
set -euo pipefail

keldo=$1
modulos=$2
dir=$(mktemp -d)
pid=""
terminar() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap terminar EXIT
falla() { echo "FAIL: $*"; [ -f "$dir/serve.err" ] && cat "$dir/serve.err"; exit 1; }
puerto=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

mkdir -p "$dir/funciones" "$dir/arboles"
cp "$modulos"/*.wasm "$dir/funciones/"
cp "$modulos/hola.wasm" "$dir/funciones/secreta.wasm"
cp "$modulos/hola.wasm" "$dir/funciones/m.wasm"
printf 'A=1\n' >"$dir/funciones/secreta.secrets"
chmod 640 "$dir/funciones/secreta.secrets"
printf 'A=1\n' >"$dir/funciones/casos.secrets"
chmod 600 "$dir/funciones/casos.secrets"

todo='(store: true, clock: true, net: ["127.0.0.1:1"], tree: Some("sitio"), secrets: true, embed: true)'
cat >"$dir/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$puerto")],
 functions: Some("$dir/funciones"),
 store: Some("$dir/arboles"),
 embedder: Some("$dir/verbo.sock"),
 sites: [(names: ["*"], tls: Off, routes: [
   (match: (path: ["/casos"]), actions: [Function(module: "casos")]),
   (match: (path: ["/uno"]), actions: [Function(module: "casos", grants: $todo)]),
   (match: (path: ["/dos"]), actions: [Function(module: "casos", grants: $todo)]),
   (match: (path: ["/varios"]), actions: [Function(module: "varios", grants: (store: true))]),
   (match: (path: ["/secreta"]), actions: [Function(module: "secreta", grants: (secrets: true))]),
   (match: (path: ["/sin"]), actions: [Function(module: "sin_exportes")]),
   (match: (path: ["/m"]), actions: [Function(module: "m")]),
   (actions: [Function(module: "hola")])])])
CONF
"$keldo" serve --config "$dir/keldo.conf" --control "$dir/control.sock" --no-acme >"$dir/serve.out" 2>"$dir/serve.err" &
pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$puerto") 2>/dev/null && break; sleep 0.05; done

# Body, then status, of one request: pedir METHOD PATH
pedir() { curl -s -X "$1" -w '%{http_code}' "http://127.0.0.1:$puerto$2"; }
espera() {
  local obtenido
  obtenido=$(pedir "$1" "$2")
  [ "$obtenido" = "$3" ] || falla "$1 $2: «$obtenido», expected «$3»"
}

espera GET / $'hola\n200'
obtenido=$(pedir GET /casos)
case "$obtenido" in "500 el módulo no instancia: "*500) ;; *) falla "ungranted import: $obtenido" ;; esac
espera GET /sin $'500 el módulo no exporta memory, keldo_alloc y keldo_atender\n500'
espera L /varios $'503 la función se quedó sin combustible\n503'
python3 - "$dir/funciones/varios.kv" <<'PY' || falla "varios.kv does not hold the key written before the loop"
import sys
d = open(sys.argv[1], "rb").read()
assert d == b"\x01\x05antes\x011", d
PY
espera M /varios $'-1 1\n200'
espera A /varios $'+0 0\n500'
espera B /varios $'+0 0\n500'
espera F /varios $'500 la respuesta apunta afuera de la memoria\n500'
# Failure replies name the file, never the functions folder's path.
espera GET /secreta $'500 secreta.secrets lo pueden leer otros (modo 640): chmod 600\n500'
chmod 600 "$dir/funciones/secreta.secrets"
espera GET /secreta $'hola\n200'

espera GET /m $'hola\n200'
cp "$modulos/sin_exportes.wasm" "$dir/funciones/m.wasm"
touch -d '+2 seconds' "$dir/funciones/m.wasm"
espera GET /m $'500 el módulo no exporta memory, keldo_alloc y keldo_atender\n500'

# One counter kept by compare-and-set, reached through two routes.
for ruta in /uno /dos /uno; do
  [ "$(curl -s -o /dev/null -w '%{http_code}' -X c "http://127.0.0.1:$puerto$ruta")" = 200 ] || falla "counter $ruta"
done
python3 - "$dir/funciones/casos.kv" <<'PY' || falla "the two routes did not share the store"
import sys, struct
d = open(sys.argv[1], "rb").read()
assert d == b"\x01\x05clave\x04" + struct.pack("<I", 3), d
PY
# kill -9 while calls keep saving the store: the file left behind still decodes.
for _ in $(seq 300); do curl -s -o /dev/null -X c "http://127.0.0.1:$puerto/uno" || break; done &
cargador=$!
sleep 1
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""
wait "$cargador" 2>/dev/null || true
python3 - "$dir/funciones/casos.kv" <<'PY' || falla "casos.kv does not decode after kill -9"
import sys, struct
d = open(sys.argv[1], "rb").read()
pos = 0
def varint():
    global pos
    v = s = 0
    while True:
        b = d[pos]; pos += 1
        v |= (b & 127) << s; s += 7
        if not b & 128: return v
def cadena():
    global pos
    n = varint(); pos += n
    assert pos <= len(d)
    return d[pos - n:pos]
entradas = dict((cadena(), cadena()) for _ in range(varint()))
assert struct.unpack("<I", entradas[b"clave"])[0] > 3, entradas
PY

# SIGTERM while sixteen calls fill and copy 32 MiB in a loop: keldo stops within its drain time
# (plus slack for a loaded machine), cutting the calls still running instead of waiting for them.
cat >"$dir/pesado.conf" <<CONF
(listen: [(address: "127.0.0.1:$puerto")],
 functions: Some("$dir/funciones"),
 limits: (drain_timeout: 3),
 sites: [(names: ["*"], tls: Off, routes: [
   (actions: [Function(module: "pesado", grants: (fuel: 3000000000))])])])
CONF
"$keldo" serve --config "$dir/pesado.conf" --control "$dir/control2.sock" --no-acme >"$dir/serve.out" 2>"$dir/serve.err" &
pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$puerto") 2>/dev/null && break; sleep 0.05; done
clientes=()
for i in $(seq 16); do
  curl -s -o /dev/null --max-time 120 -X "$([ $((i % 2)) = 0 ] && echo R || echo T)" "http://127.0.0.1:$puerto/" &
  clientes+=($!)
done
sleep 1
inicio=$(date +%s)
kill -TERM "$pid"
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && falla "keldo still runs 15 s after SIGTERM with sixteen heavy calls"
wait "$pid" 2>/dev/null || true
pid=""
tardo=$(($(date +%s) - inicio))
for c in "${clientes[@]}"; do wait "$c" 2>/dev/null || true; done
[ "$tardo" -le 12 ] || falla "keldo took $tardo s to stop"

echo "serve_test: ok"
