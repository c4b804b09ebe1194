#!/usr/bin/env bash
# The audience pages in Chromium over a real `keldo serve`: a visitor browses the site and sends
# its contact form (the forms module is fixtures/formularios.py behind a Proxy route on /forms);
# curl adds a visit on the www. host, one for another site, a robot, a HEAD and one from a
# referring site; beside the live log lie a gzip piece of older lines (one unreadable, one out of
# the week), a piece caught beside its gzip twin and a half-written ".gz.part". The panel's
# visits and submissions pages are then checked by fixtures/navegador/audiencia.mjs, and the
# CSV export it saved is read with python3's csv module.
# Usage: audiencia_navegador.sh PATH/TO/pelmo PATH/TO/keldo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 keldo=$2 raiz=$3 npm=$4 capturas=$5
. "$(dirname "$0")/panel_comun.sh"
preparar
falla() { echo "FAIL: $*"; cat "$tmp"/*.err 2>/dev/null || true; exit 1; }
espera() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.05; done; falla "port $1"; }
fixtures=$(dirname "$0")/fixtures

mkdir -p "$tmp/web" "$tmp/logs"
cat >"$tmp/web/index.html" <<'HTML'
<!doctype html><html lang=es><meta charset=utf-8><title>Inicio</title><h1>Inicio</h1><p><a href="/contact.html">Contacto</a>
HTML
cat >"$tmp/web/contact.html" <<'HTML'
<!doctype html><html lang=es><meta charset=utf-8><title>Contacto</title><h1>Contacto</h1>
<form method=post action="/forms"><input type=hidden name=form_id value=contacto>
<label for=nombre>Nombre</label><input id=nombre name=nombre>
<label for=correo>Correo</label><input id=correo name=correo type=email>
<label for=mensaje>Mensaje</label><textarea id=mensaje name=mensaje></textarea>
<button>Enviar</button></form>
HTML

pformas=$(libre)
python3 "$fixtures/formularios.py" "$pformas" "$tmp/forms.kv" 2>"$tmp/formularios.err" &
pids+=($!)
pweb=$(libre)
cat >"$tmp/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$pweb")],
 sites: [(names: ["*"], tls: Off, log: Some("a"), routes: [
   (match: (path: ["/forms"]), actions: [Proxy(to: ["127.0.0.1:$pformas"])]),
   (actions: [Files(root: "$tmp/web")])])],
 logs: [(name: "a", file: "$tmp/logs/access.json")])
CONF
"$keldo" serve --config "$tmp/keldo.conf" --control "$tmp/control.sock" --no-acme >/dev/null 2>"$tmp/keldo.err" &
pids+=($!)
espera "$pformas"
espera "$pweb"

"$pelmo" new "$tmp/sitio" >/dev/null 2>&1
sed -i "s|^url = .*|url = \"http://localhost:$pweb/\"|" "$tmp/sitio/pelmo.toml"
agregar_usuario ana editor
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --forms "$tmp/forms.kv" --access-log "$tmp/logs/access.json" ||
  falla "the panel did not start"
ppanel=$puerto

mkdir -p "$capturas"
# 1. The visitor.
navegar audiencia.mjs visitante "http://localhost:$pweb" "$capturas"

# 2. curl: a view on the www. host, another site, a robot, a HEAD, a referring site.
agente="Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0"
web=http://127.0.0.1:$pweb
curl -sf -o /dev/null -A "$agente" -H "Host: www.localhost:$pweb" "$web/"
curl -s -o /dev/null -A "$agente" -H "Host: otro.pe" "$web/"
curl -sf -o /dev/null -A "Googlebot/2.1 (+http://www.google.com/bot.html)" -H "Host: localhost:$pweb" "$web/"
curl -sf -o /dev/null -I -A "$agente" -H "Host: localhost:$pweb" "$web/"
curl -sf -o /dev/null -A "$agente" -e "https://www.ejemplo.org/enlaces" -H "Host: localhost:$pweb" "$web/contact.html"
for _ in $(seq 200); do grep -q ejemplo "$tmp/logs/access.json" && break; sleep 0.05; done

# 3. Older pieces beside the log, made from one of keldo's own lines.
python3 - "$tmp/logs" "$pweb" <<'PY'
import copy, gzip, json, os, sys, time
carpeta, puerto = sys.argv[1], sys.argv[2]
molde = json.loads(open(os.path.join(carpeta, "access.json")).readline())
def linea(dias, ip, host, uri):
    l = copy.deepcopy(molde)
    l["ts"] = time.time() - dias * 86400
    l["request"].update(client_ip=ip, remote_ip=ip, host=host, uri=uri, method="GET")
    l["request"].setdefault("headers", {}).pop("Referer", None)
    l["status"] = 200
    return json.dumps(l) + "\n"
viejas = (linea(2, "198.51.100.7", "localhost:" + puerto, "/contact.html")
          + "esto no es una línea del registro\n"
          + linea(2, "198.51.100.8", "LOCALHOST", "/")
          + linea(10, "198.51.100.9", "localhost", "/"))
with gzip.open(os.path.join(carpeta, "access-2026-01-01T00-00-00.json.gz"), "wt") as f:
    f.write(viejas)
gemela = linea(1, "198.51.100.10", "localhost", "/")
open(os.path.join(carpeta, "access-2026-01-02T00-00-00.json"), "w").write(gemela)
with gzip.open(os.path.join(carpeta, "access-2026-01-02T00-00-00.json.gz"), "wt") as f:
    f.write(gemela)
open(os.path.join(carpeta, "access-2026-01-03T00-00-00.json.gz.part"), "wb").write(b"\x1f\x8b a medias")
PY

# 4. The panel.
navegar audiencia.mjs panel "http://127.0.0.1:$ppanel" "$capturas" ana contrasena-larga
python3 - "$capturas/forms.csv" <<'PY' || falla "the export"
import csv, sys
filas = list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))
assert filas[0] == ["fecha_utc", "pagina", "formulario", "nombre", "correo", "mensaje"], filas[0]
assert len(filas) == 2, filas
assert filas[1][1:] == ["/contact.html", "contacto", "Ana <b>Quispe</b>", "ana@example.org",
                        "'=HYPERLINK(\"http://x\",\"clic\")\r\nsegunda línea, con coma"], filas[1]  # a form sends CRLF
PY
echo "audiencia_navegador: ok"
