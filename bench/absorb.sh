#!/usr/bin/env bash
# A live site copied for keeping: `pelmo absorb --wait-ms 0` against `wget --mirror
# --page-requisites --convert-links -e robots=off`, both against Debian's nginx on 127.0.0.1
# serving a generated site of 2,000 extensionless pages (each linking five others, one of 20
# style sheets with url() images and two of 200 images). One run each: wall time, pages/s, peak
# RSS (from GNU time), and the ratio wget/pelmo of the wall times.
#   bench/absorb.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
requerir nginx wget python3 /usr/bin/time
requerir_construido "$build/bin/pelmo"
carpeta_temporal WORK /tmp/absorb-XXXXXX
chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/nginx"
python3 - "$WORK/www" <<'PY'
import os, sys
raiz = sys.argv[1]
N, HOJAS, IMAGENES = 2000, 20, 200
def escribir(ruta, texto):
    os.makedirs(os.path.dirname(ruta), exist_ok=True)
    with open(ruta, "w") as f:
        f.write(texto)
for i in range(IMAGENES):
    escribir(f"{raiz}/img/{i}.png", "png" + "x" * (2000 + i))
for h in range(HOJAS):
    escribir(f"{raiz}/css/s{h}.css", f"body{{background:url(../img/{h}.png)}}\n" + ".c{color:#333}\n" * 200)
for i in range(N):
    enlaces = "".join(f'<a href="/p/{(i * 7 + k) % N}">p{k}</a> ' for k in range(1, 6))
    pagina = (f'<!DOCTYPE html><html lang="en"><head><title>Page {i}</title>'
              f'<link rel="stylesheet" href="/css/s{i % HOJAS}.css"></head><body><h1>Page {i}</h1>'
              f'<img src="/img/{i % IMAGENES}.png"> <img src="/img/{(i * 3) % IMAGENES}.png">'
              f'<p>{"Lorem ipsum dolor sit amet. " * 60}</p>{enlaces}</body></html>\n')
    escribir(f"{raiz}/p/{i}" if i else f"{raiz}/index.html", pagina)
PY
chmod -R a+rX "$WORK/www"
read -r PUERTO < <(puertos_libres 1)
nginx_conf "$WORK/nginx/nginx.conf" 1 <<CONF
  keepalive_requests 1000000;
  types { text/css css; image/png png; }
  default_type text/html;
  server { listen 127.0.0.1:$PUERTO; root $WORK/www; }
CONF
lanzar nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log"
esperar_puerto "$PUERTO"
SITIO="http://127.0.0.1:$PUERTO/"

/usr/bin/time -f "%e %M" -o "$WORK/t.pelmo" "$build/bin/pelmo" absorb "$SITIO" "$WORK/pelmo" --wait-ms 0 \
  >"$WORK/pelmo.out" 2>"$WORK/pelmo.err" || fallar "pelmo absorb: $(cat "$WORK/pelmo.err")"
/usr/bin/time -f "%e %M" -o "$WORK/t.wget" wget --mirror --page-requisites --convert-links -e robots=off -q \
  -P "$WORK/wget" "$SITIO" || [ $? = 8 ] || fallar "wget failed"
paginas_pelmo=$(find "$WORK/pelmo/127.0.0.1/p" -name index.html | wc -l)
paginas_wget=$(find "$WORK/wget" -path '*/p/*' -type f | wc -l)
read -r t_pelmo rss_pelmo < <(tail -1 "$WORK/t.pelmo")
# GNU time puts a line about a non-zero exit first.
read -r t_wget rss_wget < <(tail -1 "$WORK/t.wget")
awk -v tp="$t_pelmo" -v rp="$rss_pelmo" -v pp="$paginas_pelmo" -v tw="$t_wget" -v rw="$rss_wget" -v pw="$paginas_wget" 'BEGIN {
  printf "pelmo absorb: %d pages + home in %.2f s (%.0f pages/s), peak RSS %d KiB\n", pp, tp, (pp + 1) / tp, rp
  printf "wget --mirror: %d pages + home in %.2f s (%.0f pages/s), peak RSS %d KiB\n", pw, tw, (pw + 1) / tw, rw
  printf "ratio wget/pelmo (wall time): %.2f\n", tw / tp }'
