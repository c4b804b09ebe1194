#!/usr/bin/env bash
# A WordPress site read as content: `pelmo absorb --as-content --wait-ms 0` against `wget -i`
# fetching the same requests, both against Debian's nginx on 127.0.0.1 serving the documents of
# the tests' WordPress stand-in (pelmo/pelmo-cli/tests/fixtures/contenido_wp.py) for 2,000 more
# posts, each with a body image and a featured image, plus the home page, REST collections in
# pages of 100, media lookups, a shop and the uploaded files. The requests wget makes are those
# of pelmo's run, read from nginx's access log. One run each: wall time, requests/s, peak RSS,
# and the ratio wget/pelmo of the wall times.
#   bench/absorb-content.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
requerir nginx wget python3 /usr/bin/time
requerir_construido "$build/bin/pelmo"
carpeta_temporal WORK /tmp/absorb-content-XXXXXX
chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/nginx"
read -r PUERTO < <(puertos_libres 1)
SITIO="http://127.0.0.1:$PUERTO"
# Each document as a file: REST answers below rest/ (a page of a collection as pN.json), the
# rest at its path (a folder's page as index.html). Answers past the last page are left out:
# nginx's 404 ends a collection as WordPress's 400 does.
python3 - "$WORK/www" "$SITIO" "$(cd "$(dirname "$0")/.." && pwd)/pelmo/pelmo-cli/tests/fixtures" <<'PY'
import os, sys
from urllib.parse import urlsplit, parse_qs
raiz, base, fixtures = sys.argv[1:4]
sys.path.insert(0, fixtures)
import contenido_wp
for clave, (estado, cuerpo, *_resto) in contenido_wp.documentos(base, 2000).items():
    if estado != 200:
        continue
    partes = urlsplit(clave)
    ruta, pagina = partes.path, parse_qs(partes.query).get("page", [None])[0]
    if ruta.startswith("/wp-json/"):
        archivo = f"{raiz}/rest{ruta.rstrip('/')}" + (f"/p{pagina}.json" if pagina else ".json")
    else:
        archivo = raiz + ruta + ("index.html" if ruta.endswith("/") else "")
    os.makedirs(os.path.dirname(archivo), exist_ok=True)
    with open(archivo, "wb") as f:
        f.write(cuerpo if isinstance(cuerpo, bytes) else cuerpo.encode())
PY
chmod -R a+rX "$WORK/www"
nginx_conf "$WORK/nginx/nginx.conf" 1 <<CONF
  keepalive_requests 1000000;
  log_format pedido '\$request_uri';
  types { text/css css; image/png png; application/pdf pdf; application/xml xml; }
  default_type text/html;
  server {
    listen 127.0.0.1:$PUERTO;
    root $WORK/www;
    access_log $WORK/nginx/pedidos.log pedido;
    location = /wp-json/ { default_type application/json; try_files /rest/wp-json.json =404; }
    location /wp-json/ { default_type application/json; try_files /rest\$uri/p\$arg_page.json /rest\$uri.json =404; }
    location = /wp-sitemap.xml { default_type application/xml; }
  }
CONF
lanzar nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log"
esperar_puerto "$PUERTO"

/usr/bin/time -f "%e %M" -o "$WORK/t.pelmo" "$build/bin/pelmo" absorb --as-content "$SITIO/" "$WORK/pelmo" --wait-ms 0 \
  >"$WORK/pelmo.out" 2>"$WORK/pelmo.err" || fallar "pelmo absorb --as-content: $(cat "$WORK/pelmo.out" "$WORK/pelmo.err")"
entradas=$(find "$WORK/pelmo/content/post" -name '*.md' | wc -l)
[ "$entradas" -ge 2000 ] || fallar "only $entradas posts written: $(cat "$WORK/pelmo.out")"
sed "s|^|$SITIO|" "$WORK/nginx/pedidos.log" >"$WORK/urls"
pedidos=$(wc -l <"$WORK/urls")
/usr/bin/time -f "%e %M" -o "$WORK/t.wget" wget -q -i "$WORK/urls" -P "$WORK/wget" || [ $? = 8 ] || fallar "wget failed"
read -r t_pelmo rss_pelmo < <(tail -1 "$WORK/t.pelmo")
# GNU time puts a line about a non-zero exit first.
read -r t_wget rss_wget < <(tail -1 "$WORK/t.wget")
awk -v tp="$t_pelmo" -v rp="$rss_pelmo" -v tw="$t_wget" -v rw="$rss_wget" -v n="$pedidos" -v e="$entradas" 'BEGIN {
  printf "pelmo absorb --as-content: %d requests, %d posts written in %.2f s (%.0f requests/s), peak RSS %d KiB\n", n, e, tp, n / tp, rp
  printf "wget -i: the same %d requests in %.2f s (%.0f requests/s), peak RSS %d KiB\n", n, tw, n / tw, rw
  printf "ratio wget/pelmo (wall time): %.2f\n", tw / tp }'
