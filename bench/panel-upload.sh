#!/usr/bin/env bash
# Uploads through the panel: 200 posts of a 20 MB JPEG carrying EXIF (GPS, artist, comment) to
# POST /_/media?json=1 (parse the multipart body, strip the metadata, write beside the media
# folder, link to a free name) against Debian's nginx storing the same bodies whole
# (client_body_in_file_only). CONCURRENCY clients at a time; one run; prints MB/s and the ratio.
#   PANEL_CPUS (default 0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5), CONCURRENCY (4), UPLOADS (200)
#   bench/panel-upload.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
PANEL_CPUS=${PANEL_CPUS:-0-1}
NGINX_CPUS=${NGINX_CPUS:-2-3}
LOAD_CPUS=${LOAD_CPUS:-4-5}
CONCURRENCY=${CONCURRENCY:-4}
UPLOADS=${UPLOADS:-200}
PELMO="$BUILD/bin/pelmo"
requerir nginx curl taskset convert exiftool python3
requerir_construido "$PELMO"

carpeta_temporal WORK /tmp/panel-upload-XXXXXX
export XDG_CONFIG_HOME=$WORK/conf
mkdir -p "$WORK/nginx"
"$PELMO" new "$WORK/sitio" >/dev/null 2>&1 || fallar "pelmo new"
printf 'contrasena-larga\n' | "$PELMO" user add --role admin --users "$WORK/users.toml" ana >/dev/null 2>&1 ||
  fallar "pelmo user add"
convert -size 3300x2450 xc: +noise Random -quality 98 "$WORK/foto.jpg" || fallar "convert"
exiftool -q -overwrite_original -GPSLatitude=12.5 -GPSLatitudeRef=S -Artist=Ana -Comment=secreto "$WORK/foto.jpg" ||
  fallar "exiftool"
BYTES=$(stat -c %s "$WORK/foto.jpg")
read -r P_PORT N_PORT B_PORT < <(puertos_libres 3)

lanzar taskset -c "$PANEL_CPUS" "$PELMO" panel --source "$WORK/sitio" --users "$WORK/users.toml" --tree site \
  --listen "127.0.0.1:$P_PORT" --insecure-cookies 2>/dev/null
PANEL_PID=$!
P="http://127.0.0.1:$P_PORT"
esperar_url "$P/_/login"
CSRF=$(entrar_panel "$P" ana contrasena-larga "$WORK/jar")
RESPUESTA=$(curl -s -b "$WORK/jar" -F "csrf=$CSRF" -F "file=@$WORK/foto.jpg" "$P/_/media?json=1")
[ "$RESPUESTA" = '{"path":"/media/foto.jpg"}' ] || fallar "first upload: $RESPUESTA"
exiftool -s -s -s -GPSLatitude -Artist -Comment "$WORK/sitio/media/foto.jpg" | grep -q . && fallar "metadata left"

WORKERS=$(contar_cpus "$NGINX_CPUS")
nginx_conf "$WORK/nginx/nginx.conf" "$WORKERS" <<CONF
  client_max_body_size 40m;
  server {
    listen 127.0.0.1:$N_PORT;
    # The whole body is stored in a file that stays, and only the head goes on.
    location / { client_body_in_file_only on; proxy_pass_request_body off; proxy_set_header Content-Length "";
                 proxy_pass http://127.0.0.1:$B_PORT; }
  }
  server { listen 127.0.0.1:$B_PORT; location / { return 200 '{"path":"/media/foto.jpg"}'; } }
CONF
lanzar taskset -c "$NGINX_CPUS" nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log"
N="http://127.0.0.1:$N_PORT"
esperar_url "$N/"

# subir URL: UPLOADS multipart posts, CONCURRENCY at a time; prints the nanoseconds taken.
subir() {
  local url=$1 a b
  a=$(ahora)
  seq "$UPLOADS" | taskset -c "$LOAD_CPUS" xargs -P "$CONCURRENCY" -I{} curl -s -f -o /dev/null -b "$WORK/jar" \
    -F "csrf=$CSRF" -F "file=@$WORK/foto.jpg" "$url" || fallar "an upload to $url failed"
  b=$(ahora)
  echo $((b - a))
}
mb_s() { awk -v n="$UPLOADS" -v b="$BYTES" -v ns="$1" 'BEGIN { printf "%.1f\n", n * b / 1e6 / (ns / 1e9) }'; }

TP=$(subir "$P/_/media?json=1")
TN=$(subir "$N/_/media?json=1")
GUARDADOS=$(find "$WORK/sitio/media" -name 'foto*.jpg' | wc -l)
[ "$GUARDADOS" -eq $((UPLOADS + 1)) ] || fallar "the panel stored $GUARDADOS files, not $((UPLOADS + 1))"
MP=$(mb_s "$TP")
MN=$(mb_s "$TN")
printf "%-44s %10s %8s\n" "case ($UPLOADS uploads of $((BYTES / 1000000)) MB, $CONCURRENCY at a time)" "MB/s" "ratio"
printf "%-44s %10s\n" "nginx, the bodies stored whole" "$MN"
printf "%-44s %10s %8s\n" "pelmo panel, POST /_/media?json=1" "$MP" "$(cociente "$MP" "$MN")"
printf "peak RSS of the panel: %s KiB\n" "$(rss_pico "$PANEL_PID")"
