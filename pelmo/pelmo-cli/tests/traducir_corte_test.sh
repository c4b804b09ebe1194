#!/usr/bin/env bash
# A client that closes its connection while the panel waits for the translator model drops the
# call: the model's process (a stand-in `claude` that would sleep a minute) is gone within
# seconds, no translation file is written, and the panel goes on answering.
# Usage: traducir_corte_test.sh PATH/TO/pelmo
set -euo pipefail
pelmo=$1
raiz= npm=
. "$(dirname "$0")/panel_comun.sh"
preparar
falla() { echo "FAIL: $*"; cat "$tmp"/*.err 2>/dev/null || true; exit 1; }

"$pelmo" new "$tmp/sitio" >/dev/null 2>&1
printf '+++\nslug = "solo"\ntitle = "Solo"\nstate = "draft"\ndate = 2026-01-01\n+++\nTexto.\n' >"$tmp/sitio/content/post/solo.md"
agregar_usuario ana admin
mkdir -p "$tmp/bin"
cat >"$tmp/bin/claude" <<SH
#!/bin/sh
echo \$\$ >"$tmp/claude.pid"
exec sleep 60
SH
chmod 755 "$tmp/bin/claude"
export CLAUDE_CLI_BIN=$tmp/bin/claude
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --translator claude-cli || falla "the panel did not start"
base=http://127.0.0.1:$puerto
csrf=$(entrar_curl "$base" ana)
[[ ${#csrf} == 64 ]] || falla "no session"

# The client gives up after 3 s, long before the model would answer.
codigo=$(curl -s -o /dev/null -w '%{http_code}' --max-time 3 -b "$tmp/galletas" --data "csrf=$csrf" \
  "$base/_/e/post/solo/translate?lang=en") || true
[[ $codigo == 000 ]] || falla "the translation answered $codigo before the client left"
[[ -s $tmp/claude.pid ]] || falla "the model was not called"
modelo=$(cat "$tmp/claude.pid")
for _ in $(seq 200); do kill -0 "$modelo" 2>/dev/null || break; sleep 0.1; done
kill -0 "$modelo" 2>/dev/null && { kill "$modelo"; falla "the model's process outlived its client"; }
[[ ! -e $tmp/sitio/content/post/solo.en.md ]] || falla "a translation was written"
[[ $(curl -s -o /dev/null -w '%{http_code}' -b "$tmp/galletas" "$base/_/") == 200 ]] || falla "the panel stopped answering"
echo ok
