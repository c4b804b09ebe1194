#!/usr/bin/env bash
# The entry editor in Chromium (fixtures/navegador/editor.mjs) against `pelmo panel` with a
# stand-in `claude` as its translator.
# Usage: editor_navegador.sh PATH/TO/pelmo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 raiz=$2 npm=$3 capturas=$4
. "$(dirname "$0")/panel_comun.sh"
preparar
sitio_con_admin
# A type with one field of every kind the editor shows.
python3 - "$tmp/sitio/pelmo.toml" <<'PY'
import sys
p = sys.argv[1]
s = open(p).read()
nota = '''[[types]]
name = "note"
route = "/notes/{slug}/"
template = "page"
fields = [
  { name = "title", kind = "text", required = true },
  { name = "resumen", kind = "long_text" },
  { name = "cuando", kind = "date" },
  { name = "tags", kind = "tags" },
  { name = "n", kind = "number" },
  { name = "ok", kind = "bool" },
  { name = "tono", kind = "choice", options = ["claro", "oscuro"] },
  { name = "blocks", kind = "blocks" },
]

'''
open(p, 'w').write(s.replace('[feed]', nota + '[feed]', 1))
PY
mkdir -p "$tmp/bin"
cat >"$tmp/bin/claude" <<'SH'
#!/bin/sh
printf '%s\n' '{"result":"```json\n{\"title\": \"Hello\", \"resumen\": \"A summary\", \"body\": \"Hi there\"}\n```"}'
SH
chmod 755 "$tmp/bin/claude"
export CLAUDE_CLI_BIN=$tmp/bin/claude
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --translator claude-cli
mkdir -p "$capturas"
navegar editor.mjs "http://127.0.0.1:$puerto" ana contrasena-larga "$capturas"
# What the browser saved, as the site reader and TOML see it.
python3 - "$tmp/sitio/content/note" <<'PY'
import sys, tomllib
d = sys.argv[1]
es = open(d + '/hola.md').read().split('+++')
h = tomllib.loads(es[1])
assert h['title'] == '"><img src=x onerror=alert(1)>', h
assert h['n'] == 12 and h['ok'] is True and h['tags'] == ['a', 'b'] and h['tono'] == 'oscuro', h
assert str(h['cuando']) == '2024-05-01' and h['blocks'] == [{'kind': 'hero'}], h
en = tomllib.loads(open(d + '/hola.en.md').read().split('+++')[1])
assert en['title'] == 'Hello' and 'assisted' not in en and 'state' not in en, en
PY
