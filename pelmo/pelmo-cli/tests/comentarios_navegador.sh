#!/usr/bin/env bash
# Reader comments in Chromium over a real `keldo serve`: the page, its comments script and the
# accounts module (fixtures/cuentas.py behind a Proxy route on /_accounts) share one origin; the
# panel answers /_comments behind another Proxy route and reads the page from the tree `keldo
# publish` stored. fixtures/navegador/comentarios.mjs has a reader sign in and comment on the
# second paragraph, the editor approve it by keyboard, and the reader see it after a reload.
# Usage: comentarios_navegador.sh PATH/TO/pelmo PATH/TO/keldo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 keldo=$2 raiz=$3 npm=$4 capturas=$5
. "$(dirname "$0")/panel_comun.sh"
preparar
falla() { echo "FAIL: $*"; cat "$tmp"/*.err 2>/dev/null || true; exit 1; }
espera() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.05; done; falla "port $1"; }
fixtures=$(dirname "$0")/fixtures

mkdir -p "$tmp/web/blog/hola"
cat >"$tmp/web/index.html" <<'HTML'
<!doctype html><html lang=en><meta charset=utf-8><title>Home</title><h1>Home</h1><p><a href="/blog/hola/">Hola</a>
HTML
cat >"$tmp/web/blog/hola/index.html" <<'HTML'
<!doctype html><html lang=en><meta charset=utf-8><title>Hola</title>
<script defer src="/_comments/comments.js?lang=en-US" data-login="/_accounts/login"></script>
<header><p>Site header</p></header>
<article><h1>Hola</h1>
<p>The first paragraph of the post.</p>
<p>The second paragraph, the one readers talk about.</p>
<p>A third one, 🎉 early: an emoji among its first forty characters keeps its thread box.</p>
</article>
HTML
"$keldo" keygen --out "$tmp/site.key" >/dev/null 2>&1 || falla "keygen"
"$keldo" publish "$tmp/web" --tree site --key "$tmp/site.key" --store "$tmp/store" >/dev/null 2>"$tmp/publish.err" ||
  falla "publish"

sitio_con_admin
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --history "$tmp/historia" --accounts "$tmp/accounts.kv" \
  --store "$tmp/store" || falla "the panel did not start"
ppanel=$puerto
pcuentas=$(libre)
python3 "$fixtures/cuentas.py" "$pcuentas" "$tmp/accounts.kv" 2>"$tmp/cuentas.err" &
pids+=($!)
pweb=$(libre)
cat >"$tmp/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$pweb")],
 sites: [(names: ["*"], tls: Off, routes: [
   (match: (path: ["/_accounts/*"]), actions: [Proxy(to: ["127.0.0.1:$pcuentas"])]),
   (match: (path: ["/_comments", "/_comments/*"]), actions: [Proxy(to: ["127.0.0.1:$ppanel"])]),
   (actions: [Files(root: "$tmp/web")])])])
CONF
"$keldo" serve --config "$tmp/keldo.conf" --control "$tmp/control.sock" --no-acme >/dev/null 2>"$tmp/keldo.err" &
pids+=($!)
espera "$pcuentas"
espera "$pweb"

mkdir -p "$capturas"
navegar comentarios.mjs "http://localhost:$pweb" "http://127.0.0.1:$ppanel" ana contrasena-larga "$capturas" ||
  falla "the browser"
python3 - "$tmp/comments.json" <<'PY' || falla "comments.json"
import json, sys
e = json.load(open(sys.argv[1], encoding="utf-8"))
(r,) = e["comentarios"].values()
assert (r["pagina"], r["parrafo"], r["estado"], r["por"]) == ("/blog/hola/", 1, "approved", "ana"), r
(k,) = e["llaves"].values()
assert k == {"email": "lectora@example.org", "nombre": "<img src=x onerror=alert(1)>"}, k
PY
echo "comentarios_navegador: ok"
