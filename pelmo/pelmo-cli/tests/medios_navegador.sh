#!/usr/bin/env bash
# The media page and the mirror dashboard in Chromium (fixtures/navegador/medios.mjs) against
# `pelmo panel`: uploads through the page's own form, then the same folder made a mirror.
# Usage: medios_navegador.sh PATH/TO/pelmo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 raiz=$2 npm=$3 capturas=$4
. "$(dirname "$0")/panel_comun.sh"
preparar
sitio_con_admin
mkdir -p "$tmp/subir" "$tmp/sitio/www/about"
printf 'GIF89a\001\000\001\000\000\000\000;' >"$tmp/subir/Photo Día.JPG"
printf '<svg/>' >"$tmp/subir/logo.svg"
printf '<title>Home &amp; more</title><link rel=stylesheet href="/falta.css">' >"$tmp/sitio/www/index.html"
printf '<title>About</title>' >"$tmp/sitio/www/about/index.html"
arrancar_panel "$tmp/sitio" "$tmp/users.toml"
# Over HTTP with curl first: sign in, then uploads in JSON mode and one refused on the page.
u="http://127.0.0.1:$puerto"
curl -s -c "$tmp/jar" -o /dev/null "$u/_/login"
pre=$(awk '$6 == "pelmo-pre" {print $7}' "$tmp/jar")
curl -s -b "$tmp/jar" -c "$tmp/jar" -o /dev/null -d "user=ana&password=contrasena-larga&pre=$pre" "$u/_/login"
csrf=$(curl -s -b "$tmp/jar" "$u/_/" | grep -o 'name=csrf value="[0-9a-f]*"' | head -1 | cut -d'"' -f2)
subir() { curl -s -H 'accept-language: en' -b "$tmp/jar" -w ' %{http_code}' -F "csrf=$csrf" -F "$1" "$u/_/media${2-?json=1}"; }
printf 'x' >"$tmp/subir/a.png"
falla() { echo "$*" >&2; exit 1; }
[[ $(subir 'file=@'"$tmp"'/subir/a.png;filename=C:\fotos\a.png') == '{"path":"/media/a.png"} 200' ]] || falla "C:\fotos\a.png"
[[ $(subir "file=@$tmp/subir/a.png;filename=../a.png") == '{"path":"/media/a-2.png"} 200' ]] || falla "../a.png"
[[ $(subir "file=@$tmp/subir/a.png;filename=.hidden.png") == '{"error":"That name is not valid: only a-z, 0-9, - and _"} 400' ]] ||
  falla ".hidden.png"
[[ $(subir "file=@$tmp/subir/logo.svg" "") == *'<p class=error>That type of file cannot be uploaded: .svg</p>'*' 200' ]] ||
  falla "logo.svg on the page"
[[ $(subir "file=@$tmp/subir/a.png" "") == ' 303' ]] || falla "the page's upload does not redirect"
rm "$tmp/sitio/media/"a*.png

mkdir -p "$capturas"
navegar medios.mjs "http://127.0.0.1:$puerto" ana contrasena-larga "$capturas" "$tmp/subir" "$tmp/sitio"
