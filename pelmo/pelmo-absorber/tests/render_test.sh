#!/usr/bin/env bash
# Rendering through absorber-dev: fake browsers found on PATH (a document; one that never exits
# and leaves a child holding its output; exit 3; output without "<html") with a 1 s limit, then
# Debian's chromium rendering a page that its own script builds. No browser process and no
# profile folder may be left behind.
set -euo pipefail
DEV=$1
AQUI=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=/dev/null
. "$AQUI/../../../keldo/keldo-cli/tests/nginx_prueba.sh"

T=$(mktemp -d)
chmod 755 "$T"
limpiar() {
  [ -n "${NGINX_PID:-}" ] && { kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
  # Fake browsers that outlived a failed run, by the PIDs they wrote.
  [ -f "$T/pids" ] && while read -r p; do kill -9 "$p" 2>/dev/null || true; done <"$T/pids"
  rm -rf "$T"
}
trap limpiar EXIT
falla() { echo "FAIL: $*" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
mkdir -p "$T/tmp" && export TMPDIR="$T/tmp"

W=$T/www
mkdir -p "$W"
bloques() {
  cat <<CONF
  server {
    listen 127.0.0.1:${PUERTOS[0]};
    server_name sitio.localhost;
    root $W;
  }
CONF
}
nginx_arrancar "$T" 1 bloques || falla "nginx did not start"
S="http://sitio.localhost:${PUERTOS[0]}"
echo '<html><head></head><body><p>bajado</p></body></html>' >"$W/index.html"
cat >"$W/js.html" <<'HTML'
<!DOCTYPE html><html><head><title>js</title></head><body><script>
setTimeout(function () { document.body.insertAdjacentHTML('beforeend', '<p id="hecho">hecho por script</p>'); }, 500);
</script></body></html>
HTML
chmod -R a+rX "$W"

falso() {  # falso NAME BODY: a fake browser named google-chrome in $T/NAME, first in PATH
  mkdir -p "$T/$1"
  printf '#!/bin/sh\necho $$ >>"%s"\n%s\n' "$T/pids" "$2" >"$T/$1/google-chrome"
  chmod +x "$T/$1/google-chrome"
}
correr() {  # correr NAME: the start page crawled with that fake browser
  PATH="$T/$1:/usr/bin:/bin" "$DEV" crawl "$S/" --wait-ms 0 --max-files 1 --render --render-limit-ms 1000 --bodies >"$T/$1.json"
}
sin_render() { jq -r '.sin_render[0][1] // ""' "$T/$1.json"; }

falso doc 'echo "<html><head></head><body><p>pintado</p></body></html>"'
correr doc
[ "$(jq -r '.renderizadas' "$T/doc.json")" = 1 ] || falla "doc: renderizadas $(jq -c . "$T/doc.json")"
[ "$(jq -r '.bajados[0].tipo' "$T/doc.json")" = "text/html; charset=utf-8" ] || falla "doc: tipo"
grep -q pintado <<<"$(jq -r '.bajados[0].cuerpo' "$T/doc.json")" || falla "doc: body is not the rendered one"

falso colgado 'sh -c "echo \$\$ >>\"'"$T"'/pids\"; exec sleep 300" &
exec sleep 300'
inicio=$(date +%s)
correr colgado
[ "$(sin_render colgado)" = "Chrome did not finish in 1 s" ] || falla "hung: $(sin_render colgado)"
[ $(($(date +%s) - inicio)) -lt 30 ] || falla "hung: the crawl waited for the browser's child"
grep -q bajado <<<"$(jq -r '.bajados[0].cuerpo' "$T/colgado.json")" || falla "hung: the downloaded page was not kept"
while read -r p; do
  estado=$(ps -o stat= -p "$p" 2>/dev/null || true)
  case "$estado" in "" | Z*) ;; *) falla "process $p of the fake browser is still there ($estado)" ;; esac
done <"$T/pids"

falso tres 'echo "<html></html>"; exit 3'
correr tres
[ "$(sin_render tres)" = "Chrome exited with exit status: 3 and 13 bytes" ] || falla "exit 3: $(sin_render tres)"

falso sin_html 'echo "nothing"'
correr sin_html
[ "$(sin_render sin_html)" = "Chrome exited with exit status: 0 and 7 bytes" ] || falla "no html: $(sin_render sin_html)"
[ -z "$(ls -A "$TMPDIR" | grep pelmo-render || true)" ] || falla "profile folders left: $(ls -A "$TMPDIR")"

# Debian's chromium, found on PATH.
PATH=/usr/bin:/bin "$DEV" crawl "$S/js.html" --wait-ms 0 --max-files 1 --render --bodies >"$T/real.json"
[ "$(jq -r '.sin_render | length' "$T/real.json")" = 0 ] || falla "chromium: $(jq -c .sin_render "$T/real.json")"
[ "$(jq -r '.renderizadas' "$T/real.json")" = 1 ] || falla "chromium: renderizadas"
grep -q 'id="hecho"' <<<"$(jq -r '.bajados[0].cuerpo' "$T/real.json")" || falla "chromium: the script's paragraph is missing"
[ -z "$(ls -A "$TMPDIR" | grep pelmo-render || true)" ] || falla "profile folder left by chromium"
echo ok
