#!/usr/bin/env bash
# An author's script in the sample site's `title_html` (an image whose error handler reads the
# users page and posts a new admin), built by `pelmo build` and opened in Chromium by a signed-in
# admin on one origin with `pelmo panel` (fixtures/navegador/autor.mjs): with raw HTML off
# nothing fires and the users file is as it was; with it on, the control, the handler makes its
# admin.
# Usage: autor_navegador.sh PATH/TO/pelmo REPO_ROOT NPM_DIR
set -euo pipefail
pelmo=$1 raiz=$2 npm=$3
. "$(dirname "$0")/panel_comun.sh"
preparar
sitio_con_admin
falla() { echo "FAIL: $*" >&2; exit 1; }
carga='<em>Hola</em><img src=x onerror="document.documentElement.dataset.fired=1;fetch(`/_/users`).then(r=>r.text()).then(t=>fetch(`/_/users`,{method:`POST`,body:new URLSearchParams({csrf:t.match(/name=csrf value=.([0-9a-f]+)/)[1],name:`eva`,role:`admin`,password:`contrasena-larga`})}))">'
python3 - "$tmp/sitio/content/post/hola.md" "$carga" <<'PY'
import sys
ruta, carga = sys.argv[1], sys.argv[2]
texto = open(ruta, encoding='utf-8').read()
open(ruta, 'w', encoding='utf-8').write(texto.replace('title = "Hola"\n', 'title = "Hola"\ntitle_html = \'' + carga + '\'\n', 1))
PY
grep -q '^title_html' "$tmp/sitio/content/post/hola.md" || falla "the author's title is not in the entry"

arrancar_panel "$tmp/sitio" "$tmp/users.toml"
for modo in saneado crudo; do
  [[ $modo == crudo ]] && printf 'raw_html = true\n%s\n' "$(cat "$tmp/sitio/pelmo.toml")" >"$tmp/sitio/pelmo.toml"
  rm -rf "$tmp/out"
  "$pelmo" build "$tmp/sitio" --out "$tmp/out" >"$tmp/build.out" 2>&1 || { cat "$tmp/build.out" >&2; falla "build ($modo)"; }
  cp "$tmp/users.toml" "$tmp/users.antes"
  navegar autor.mjs "http://127.0.0.1:$puerto" "$tmp/out" "$modo" || falla "in Chromium ($modo)"
  if [[ $modo == saneado ]]; then
    cmp -s "$tmp/users.toml" "$tmp/users.antes" || falla "the users file changed"
  else
    grep -q '"eva"' "$tmp/users.toml" || falla "control: the raw title's handler made no admin"
  fi
done
