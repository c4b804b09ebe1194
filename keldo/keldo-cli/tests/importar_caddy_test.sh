#!/usr/bin/env bash
# Parity with the other server: one Caddyfile of plain-HTTP sites served by `caddy run`, then
# imported with `keldo import caddyfile`, checked and served by `keldo serve`; every path of a
# list must get the same status, Location, set header and body from both. Loopback only.
# Usage: importar_caddy_test.sh <keldo program>.
set -euo pipefail

keldo=$1
for herramienta in caddy curl python3; do
  command -v "$herramienta" >/dev/null || { echo "falta $herramienta (scripts/install-deps)" >&2; exit 1; }
done
trabajo=$(mktemp -d)
pids=()
limpiar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$trabajo"
}
trap limpiar EXIT
cd "$trabajo"
export HOME=$trabajo XDG_CONFIG_HOME=$trabajo/config XDG_DATA_HOME=$trabajo/data

falla() {
  echo "FALLA: $*" >&2
  exit 1
}

mkdir -p www/sub www/estaticos
echo "<h1>casa</h1>" >www/index.html
echo "un texto" >www/a.txt
echo "<p>sub</p>" >www/sub/index.html
echo "body{margin:0}" >www/estaticos/s.css
echo "h1{color:red}" >www/s.css  # what /estaticos/s.css serves once the prefix is stripped

sitio() {
  cat <<EOF
http://:$1 {
	root * $trabajo/www
	header X-Servido-Por prueba
	redir /viejo /nuevo 301
	redir /lejos https://ejemplo.pe{uri}
	respond /salud "bien" 200
	handle_path /estaticos/* {
		file_server
	}
	handle /api/* {
		respond "api" 202
	}
	file_server
}
EOF
}
read -r pc pk < <(python3 -c 'import socket
ss = [socket.socket() for _ in range(2)]
for s in ss: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])')
{ printf '{\n\tadmin off\n\tdefault_bind 127.0.0.1\n}\n'; sitio "$pc"; } >caddy.caddyfile
{ printf '{\n\tadmin off\n}\n'; sitio "$pk"; } >Caddyfile

"$keldo" import caddyfile Caddyfile --out importado.conf 2>importar.err || falla "la importación: $(cat importar.err)"
grep -qx "importados 1 sitios, 7 rutas; sin decir: 0" importar.err || falla "el resumen: $(cat importar.err)"
# The import listens on every address; the test keeps to loopback.
sed "s/\"\\[::\\]:$pk\"/\"127.0.0.1:$pk\"/" importado.conf >keldo.conf
grep -q "\"127.0.0.1:$pk\"" keldo.conf || falla "sin escucha en $pk: $(cat importado.conf)"
"$keldo" check --config keldo.conf >check.out 2>&1 || falla "keldo check: $(cat check.out)"

caddy run --adapter caddyfile --config caddy.caddyfile >caddy.log 2>&1 &
pids+=($!)
"$keldo" serve --config keldo.conf --control "$trabajo/control.sock" --no-acme >keldo.out 2>keldo.err &
pids+=($!)
for p in "$pc" "$pk"; do
  for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$p/" && break; sleep 0.05; done
done

# Per path and server: status, Location, the set header and a digest of the body of one GET.
python3 - "$pc" "$pk" <<'PY'
import hashlib, http.client, sys
caminos = ["/", "/a.txt", "/sub/", "/sub/index.html", "/viejo", "/lejos?x=1", "/salud", "/estaticos/s.css",
           "/api/uno", "/api/", "/no-existe"]
for puerto, archivo in zip(sys.argv[1:], ["caddy.txt", "keldo.txt"]):
    with open(archivo, "w") as f:
        for camino in caminos:
            c = http.client.HTTPConnection("127.0.0.1", int(puerto), timeout=10)
            c.request("GET", camino)
            r = c.getresponse()
            cuerpo = r.read()
            print(camino, r.status, r.getheader("Location"), r.getheader("X-Servido-Por"),
                  hashlib.md5(cuerpo).hexdigest(), file=f)
            c.close()
PY
diff caddy.txt keldo.txt >diferencias.txt || falla "caddy y keldo contestan distinto:"$'\n'"$(cat diferencias.txt)"
[[ $(wc -l <keldo.txt) == 11 ]] || falla "faltan respuestas: $(cat keldo.txt)"
echo "bien"
