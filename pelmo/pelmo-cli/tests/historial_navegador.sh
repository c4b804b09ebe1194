#!/usr/bin/env bash
# The publications' history over a real `keldo serve`: the panel publishes through keldo's
# control socket three times, Chromium compares two versions and rolls back by keyboard
# (fixtures/navegador/historial.mjs); keldo then serves the previous page and the after-publish
# command saw the rollback. An author's rollback is refused; with keldo stopped, the history
# and the rollback tell the failure.
# Usage: historial_navegador.sh PATH/TO/pelmo PATH/TO/keldo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 keldo=$2 raiz=$3 npm=$4 capturas=$5
. "$(dirname "$0")/panel_comun.sh"
preparar
falla() { echo "FAIL: $*"; cat "$tmp"/*.err 2>/dev/null || true; exit 1; }

clave=$("$keldo" keygen --out "$tmp/site.key" 2>&1 | grep -oE '[0-9a-f]{64}' | head -1)
[[ -n $clave ]] || falla "keygen"
pweb=$(libre)
cat >"$tmp/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$pweb")], store: Some("$tmp/store"), trees: {"site": ["$clave"]},
 sites: [(names: ["*"], tls: Off, routes: [(actions: [Tree(tree: "site")])])])
CONF
"$keldo" serve --config "$tmp/keldo.conf" --control "$tmp/control.sock" --no-acme >/dev/null 2>"$tmp/keldo.err" &
keldo_pid=$!
pids+=($keldo_pid)
for _ in $(seq 200); do [[ -S $tmp/control.sock ]] && break; sleep 0.05; done
[[ -S $tmp/control.sock ]] || falla "keldo's control socket"

sitio_con_admin
agregar_usuario rita author
# The sample site's "about" page, served at /acerca/, gains a paragraph before each publish.
entrada=$tmp/sitio/content/page/about.md
ruta=/acerca/
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --control "$tmp/control.sock" --key "$tmp/site.key" --history "$tmp/historia" \
  --after-publish "printf '%s %s\n' \"\$PELMO_ACTION\" \"\$PELMO_HASH\" >>'$tmp/despues.txt'" ||
  falla "the panel did not start"
base=http://127.0.0.1:$puerto

mkdir -p "$capturas"
navegar historial.mjs publicar "$base" ana contrasena-larga "$capturas" "$entrada" || falla "the browser"
mapfile -t hashes < <(python3 -c 'import json,sys; print("\n".join(json.load(open(sys.argv[1]))))' "$capturas/hashes.json")
# Three publishes, then the rollback to the second, each seen by the after-publish command.
esperado=$(printf 'publish %s\npublish %s\npublish %s\nrollback %s\n' "${hashes[2]}" "${hashes[1]}" "${hashes[0]}" "${hashes[1]}")
[[ $(cat "$tmp/despues.txt") == "$esperado" ]] || falla "after-publish saw: $(cat "$tmp/despues.txt")"
pagina=$(curl -s "http://127.0.0.1:$pweb$ruta")
[[ $pagina == *"Párrafo número 2"* && $pagina != *"Párrafo número 3"* ]] ||
  falla "keldo does not serve the previous publication at $ruta"

navegar historial.mjs autor "$base" rita contrasena-larga "$capturas" || falla "the author's rollback"

kill "$keldo_pid" && wait "$keldo_pid" 2>/dev/null || true
navegar historial.mjs parado "$base" ana contrasena-larga "$capturas" || falla "with keldo stopped"
[[ $(wc -l <"$tmp/despues.txt") == 4 ]] || falla "a failed rollback ran the after-publish command"
echo "historial_navegador: ok"
