#!/usr/bin/env bash
# `scripts/demo` run as the README says, on a free port: the site and the panel both answer,
# the panel only on its own origin; in Chromium (fixtures/navegador/demo.mjs) the printed
# password signs in, an edit is published and served, and a page of the site reads nothing of
# the panel; Ctrl-C's signal ends the demo cleanly, its processes and its folder gone.
# Usage: demo_navegador.sh BUILD_DIR REPO_ROOT NPM_DIR
set -euo pipefail
build=$1 raiz=$2 npm=$3
pelmo=$build/bin/pelmo
. "$(dirname "$0")/panel_comun.sh"
preparar
falla() { echo "FAIL: $*"; for f in demo.out demo.err; do echo "--- $f"; cat "$tmp/$f"; done; exit 1; }

puerto=$(libre)
TMPDIR=$tmp DEMO_PORT=$puerto setsid bash "$raiz/scripts/demo" "$build" >"$tmp/demo.out" 2>"$tmp/demo.err" &
demo=$!
pids+=("$demo")
for _ in $(seq 1200); do
  grep -q '^the panel: ' "$tmp/demo.out" && break
  kill -0 "$demo" 2>/dev/null || falla "the demo ended early"
  sleep 0.05
done
clave=$(sed -n 's/^the panel: .*password \([A-Za-z0-9]*\):.*/\1/p' "$tmp/demo.out")
[ ${#clave} = 20 ] || falla "no password printed"
sitio=http://127.0.0.1:$puerto panel=http://localhost:$puerto
usuarios=$(echo "$tmp"/pelmo-demo.*/users.toml)

# The site's "/_" paths only lead to the panel's origin; there the panel answers.
[ "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$sitio/_/users")" = "302 $panel/_/users" ] ||
  falla "the site's /_/users is not a redirect to the panel"
[ "$(curl -s -o /dev/null -w '%{http_code}' --resolve "localhost:$puerto:127.0.0.1" "$panel/_/login")" = 200 ] ||
  falla "the panel does not answer on its origin"
antes=$(cat "$usuarios")

set +e
navegar demo.mjs "$sitio" "$panel" admin "$clave"
estado=$?
set -e
[ $estado = 77 ] || [ $estado = 78 ] || [ $estado = 79 ] && echo "SKIP: the browser did not run" && estado=0
[ $estado = 0 ] || falla "browser test"
[ "$(cat "$usuarios")" = "$antes" ] || falla "the users file changed"

# Ctrl-C reaches the demo's whole process group.
kill -INT -- -"$demo"
wait "$demo" || falla "the demo did not end cleanly"
pids=()
ls -d "$tmp"/pelmo-demo.* 2>/dev/null && falla "the demo left its folder"
curl -s -o /dev/null "$sitio/" && falla "keldo still answers"
echo ok
