#!/usr/bin/env bash
# The blocks and theme editors in Chromium (fixtures/navegador/bloques.mjs) against
# `pelmo panel`; then what they saved, as Python's TOML reader sees it.
# Usage: bloques_navegador.sh PATH/TO/pelmo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 raiz=$2 npm=$3 capturas=$4
. "$(dirname "$0")/panel_comun.sh"
preparar
sitio_con_admin
# Pages get a blocks field, shown by their template, and a script that must never run in the
# preview.
python3 - "$tmp/sitio" <<'PY'
import sys
d = sys.argv[1]
p = d + '/pelmo.toml'
s = open(p).read()
s = s.replace('  { name = "description", kind = "long_text" },\n]',
              '  { name = "description", kind = "long_text" },\n  { name = "blocks", kind = "blocks" },\n]', 1)
open(p, 'w').write(s)
t = d + '/templates/page.html'
plantilla = open(t).read()
open(t, 'w').write(plantilla.replace(
    '</article>', '{{{entry.blocks}}}<script>parent.sondaPlantilla = 1; window.sondaPlantilla = 1</script></article>', 1))
PY
cp "$tmp/sitio/pelmo.toml" "$tmp/antes.toml"
printf 'x' >"$tmp/pixel.png"
arrancar_panel "$tmp/sitio" "$tmp/users.toml"
mkdir -p "$capturas"
navegar bloques.mjs "http://127.0.0.1:$puerto" ana contrasena-larga "$capturas" "$tmp/pixel.png"
python3 - "$tmp/sitio" "$tmp/antes.toml" <<'PY'
import sys, tomllib
d, antes = sys.argv[1], sys.argv[2]
h = tomllib.loads(open(d + '/content/page/about.md').read().split('+++')[1])
assert h['blocks'] == [{'kind': 'hero', 'title': 'Nuevo', 'image': 'pixel.png', 'subtitle': '</script><!--<script>'}], h
assert h['state'] == 'published', h
a = tomllib.load(open(antes, 'rb'))
b = tomllib.load(open(d + '/pelmo.toml', 'rb'))
assert b['theme'] == {'base': 'editorial', 'palette': {'text': '#223344'}}, b['theme']
a.pop('theme', None)
b.pop('theme')
assert a == b
PY
