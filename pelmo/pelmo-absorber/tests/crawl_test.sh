#!/usr/bin/env bash
# Crawls of loopback sites through absorber-dev: a small WordPress-like site on nginx (sitemaps,
# skipped pages, the version parameter, a PDF, another host's image, the wait between requests),
# a hostile site (loops, redirects off the site and to file:, bodies at and past the limit, an
# endless body, a slow answer, a link farm), the proxy rule, memory while 256 MiB are crawled,
# and the same small site served by `keldo serve`.
# Usage: crawl_test.sh <absorber-dev> <keldo>
set -euo pipefail
DEV=$1
KELDO=$2
AQUI=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=/dev/null
. "$AQUI/../../../keldo/keldo-cli/tests/nginx_prueba.sh"

T=$(mktemp -d)
chmod 755 "$T"
HOSTIL_PID=""
KELDO_PID=""
limpiar() {
  [ -n "$KELDO_PID" ] && { kill "$KELDO_PID" 2>/dev/null || true; wait "$KELDO_PID" 2>/dev/null || true; }
  [ -n "${NGINX_PID:-}" ] && { kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
  [ -n "$HOSTIL_PID" ] && { kill "$HOSTIL_PID" 2>/dev/null || true; wait "$HOSTIL_PID" 2>/dev/null || true; }
  rm -rf "$T"
}
trap limpiar EXIT
falla() { echo "FAIL: $*" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
mkdir -p "$T/tmp" && export TMPDIR="$T/tmp"

# --- the site --------------------------------------------------------------------------------
W=$T/www
mkdir -p "$W/about" "$W/post-1" "$W/post-2" "$T/cdn" "$W/f"
bloques() {
  cat <<CONF
  log_format t '\$msec \$host \$request_uri \$status';
  server {
    listen 127.0.0.1:${PUERTOS[0]};
    server_name sitio.localhost www.sitio.localhost;
    root $W;
    absolute_redirect off;
    access_log $T/sitio.log t;
    types { text/html html; text/css css; application/pdf pdf; image/png png; application/xml xml;
            application/octet-stream bin; }
  }
  server {
    listen 127.0.0.1:${PUERTOS[0]};
    server_name cdn.localhost;
    root $T/cdn;
    access_log $T/cdn.log t;
    types { image/png png; }
  }
CONF
}
nginx_arrancar "$T" 1 bloques || falla "nginx did not start"
P=${PUERTOS[0]}
S="http://sitio.localhost:$P"
cat >"$W/index.html" <<HTML
<html lang="es-PE"><head><title>Sitio</title><link rel="stylesheet" href="/style.css?ver=1.2"></head><body>
<a href="/about">about</a> <a href="/doc.pdf">doc</a> <a href="/?page=2">2</a> <a href="/wp-admin/x">adm</a>
<a href="/wp-login.php?x">login</a> <a href="/wp-cron.php">cron</a> <a href="mailto:a@b">m</a>
<img src="http://cdn.localhost:$P/img.png"></body></html>
HTML
echo '<a href="/">home</a>' >"$W/about/index.html"
echo '<p>uno</p>' >"$W/post-1/index.html"
echo '<p>dos</p>' >"$W/post-2/index.html"
echo '%PDF-1.4 fake' >"$W/doc.pdf"
echo 'body{background:url( "bg.png" )}' >"$W/style.css"
echo 'png' >"$W/bg.png"
echo 'png' >"$T/cdn/img.png"
echo "<sitemapindex><sitemap><loc>$S/post-sitemap.xml</loc></sitemap></sitemapindex>" >"$W/sitemap_index.xml"
echo "<urlset><url><loc>$S/post-1/</loc></url><url><loc> <![CDATA[$S/post-2/]]> </loc></url></urlset>" >"$W/post-sitemap.xml"
chmod -R a+rX "$W" "$T/cdn"

inicio=$(date +%s.%N)
"$DEV" crawl "$S/" --wait-ms 300 >"$T/a.json"
J=$T/a.json
claves=$(jq -r '[.bajados[].key] | join(" ")' "$J")
[ "$claves" = "$S/ $S/about/ $S/bg.png $S/doc.pdf $S/post-1/ $S/post-2/ $S/style.css" ] || falla "keys: $claves"
[ "$(jq -r '.de_sitemaps' "$J")" = 2 ] || falla "de_sitemaps"
[ "$(jq -c '.dominios_ajenos' "$J")" = '["cdn.localhost"]' ] || falla "dominios_ajenos: $(jq -c .dominios_ajenos "$J")"
[ "$(jq -r --arg k "$S/doc.pdf" '.bajados[] | select(.key==$k) | .tipo + " " + .local' "$J")" = "application/pdf /doc.pdf" ] ||
  falla "the PDF is not a file"
[ "$(jq -r --arg k "$S/about" '.redirecciones[$k]' "$J")" = "$S/about/" ] || falla "redirect of /about"
[ "$(jq -r '.fallidos | length' "$J")" = 0 ] || falla "fallidos: $(jq -c .fallidos "$J")"
[ "$(jq -r '.tope' "$J")" = false ] || falla "tope"
[ ! -s "$T/cdn.log" ] || falla "the other host was asked"
# The server's log: exactly these requests, the first at once, then 300 ms or more apart (but
# for the hops of a redirect, which the client follows inside one request).
sort <(awk '{print $3}' "$T/sitio.log") | tr '\n' ' ' >"$T/pedidos"
[ "$(cat "$T/pedidos")" = "/ /about /about/ /bg.png /doc.pdf /post-1/ /post-2/ /post-sitemap.xml /sitemap_index.xml /style.css " ] ||
  falla "requests: $(cat "$T/pedidos")"
awk -v ini="$inicio" 'NR==1 && $1-ini > 2 {print "first request late: " $1-ini; exit 1}
     NR>1 && $1-prev < 0.29 && st !~ /^3/ {print "too close: " $0; exit 1} {prev=$1; st=$4}' "$T/sitio.log" ||
  falla "wait between requests"

# Other hosts' files, when asked.
"$DEV" crawl "$S/" --wait-ms 0 --external-assets >"$J"
[ "$(jq -r --arg k "http://cdn.localhost:$P/img.png" '.bajados[] | select(.key==$k) | .local' "$J")" = "/ext/cdn.localhost/img.png" ] ||
  falla "external image: $(jq -c .bajados "$J")"
[ "$(jq -c '.dominios_ajenos' "$J")" = '[]' ] || falla "dominios_ajenos with --external-assets"

# The proxy of the environment: a dead one is ignored unless asked for.
muerto=$(puerto_libre)
http_proxy=http://127.0.0.1:$muerto "$DEV" crawl "$S/" --wait-ms 0 --max-files 1 >"$J"
[ "$(jq -r '.bajados | length' "$J")" = 1 ] || falla "the dead proxy was used: $(jq -c .fallidos "$J")"
http_proxy=http://127.0.0.1:$muerto "$DEV" crawl "$S/" --wait-ms 0 --max-files 1 --env-proxy >"$J"
[ "$(jq -r '.bajados | length' "$J")" = 0 ] || falla "the proxy was not used"
[ "$(jq -r '.fallidos[0][0]' "$J")" = "$S/" ] || falla "the start page did not fail through the proxy"

# --- the hostile site -------------------------------------------------------------------------
python3 "$AQUI/fixtures/hostil.py" "$T/puerto" "$T/hostil.log" 1000 &
HOSTIL_PID=$!
for _ in $(seq 100); do [ -s "$T/puerto" ] && break; sleep 0.1; done
H="http://hostil.localhost:$(cat "$T/puerto")"
"$DEV" crawl "$H/" --wait-ms 0 --max-files 12 --max-file-bytes 1000 --timeout-ms 1500 >"$J"
mensaje() { jq -r --arg u "$H$1" '.fallidos[] | select(.[0]==$u) | .[1]' "$J"; }
case "$(mensaje /loop)" in *edirect*) ;; *) falla "loop: $(mensaje /loop)" ;; esac
[ "$(mensaje /out)" = "redirects outside: http://otro.localhost:$(cat "$T/puerto")/x.html" ] || falla "out: $(mensaje /out)"
[ "$(mensaje /over.bin)" = "more than 1000 bytes" ] || falla "over: $(mensaje /over.bin)"
[ "$(mensaje /endless.bin)" = "more than 1000 bytes" ] || falla "endless: $(mensaje /endless.bin)"
case "$(mensaje /slow)" in *imeout*|*"timed out"*) ;; *) falla "slow: $(mensaje /slow)" ;; esac
case "$(mensaje /file)" in *file*) ;; *) falla "file: $(mensaje /file)" ;; esac
[ "$(mensaje /missing)" = "HTTP 404" ] || falla "missing: $(mensaje /missing)"
[ "$(jq -r --arg k "$H/exact.bin" '.bajados[] | select(.key==$k) | .bytes' "$J")" = 1000 ] || falla "exact body"
[ "$(jq -r --arg k "$H/ok.txt" '.bajados[] | select(.key==$k) | .bytes' "$J")" = 2 ] || falla "a good file after the bad ones"
[ "$(jq -r '.tope' "$J")" = true ] || falla "the link farm did not end with tope"
grep -q "wp-login" "$T/hostil.log" && falla "/wp-login.php was requested"
grep -q "/etc/passwd" "$T/hostil.log" && falla "file: was followed"

# --- the same site from keldo serve --------------------------------------------------------------
K=$(puerto_libre)
cat >"$T/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K")],
 sites: [(names: ["sitio.localhost"], tls: Off, log: Some("a"), routes: [(actions: [Files(root: "$W")])])],
 logs: [(name: "a", file: "$T/keldo.log", format: Json)])
CONF
"$KELDO" serve --config "$T/keldo.conf" --control "$T/control.sock" --no-acme >"$T/keldo.out" 2>"$T/keldo.err" &
KELDO_PID=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$K") 2>/dev/null && break; sleep 0.1; done
KS="http://sitio.localhost:$K"
sed "s/:$P/:$K/g" "$W/sitemap_index.xml" >"$T/si" && cp "$T/si" "$W/sitemap_index.xml"
sed "s/:$P/:$K/g" "$W/post-sitemap.xml" >"$T/ps" && cp "$T/ps" "$W/post-sitemap.xml"
"$DEV" crawl "$KS/" --wait-ms 100 >"$J"
for k in / /post-1/ /post-2/ /style.css /doc.pdf /bg.png; do
  [ -n "$(jq -r --arg k "$KS$k" '.bajados[] | select(.key==$k) | .key' "$J")" ] || falla "keldo: $k not stored: $(jq -c '[.bajados[].key]' "$J")"
done
[ "$(jq -r '.de_sitemaps' "$J")" = 2 ] || falla "keldo: de_sitemaps"
kill -TERM "$KELDO_PID" && wait "$KELDO_PID" || true
KELDO_PID=""
jq -r '.request.uri' "$T/keldo.log" >"$T/keldo.uris"
grep -Eq 'page=|wp-admin|wp-login|wp-cron|ver=' "$T/keldo.uris" && falla "keldo: out of scope: $(tr '\n' ' ' <"$T/keldo.uris")"
[ "$(head -1 "$T/keldo.uris")" = /sitemap_index.xml ] || falla "keldo: first request $(head -1 "$T/keldo.uris")"

# --- memory: 256 MiB of files in 32 bodies -----------------------------------------------------
{
  echo "<html><body>"
  for i in $(seq 32); do
    head -c 8388608 /dev/urandom >"$W/f/$i.bin"
    echo "<a href=\"/f/$i.bin\">$i</a>"
  done
  echo "</body></html>"
} >"$W/grande.html"
chmod -R a+rX "$W"
/usr/bin/time -f '%M' -o "$T/rss" "$DEV" crawl "$S/grande.html" --wait-ms 0 >"$J"
[ "$(jq '[.bajados[] | select(.key | test("/f/")) | select(.bytes == 8388608 and .leido == 8388608)] | length' "$J")" = 32 ] ||
  falla "sizes of the big files: $(jq -c '[.bajados[] | {key, bytes, leido}]' "$J")"
[ "$(jq '[.bajados[] | select(.en_disco)] | length' "$J")" -gt 0 ] || falla "nothing moved to disk"
rss=$(tail -1 "$T/rss")
# AddressSanitizer's own memory is no measure of the crawler's.
nm -D "$DEV" 2>/dev/null | grep __asan_init >/dev/null || [ "$rss" -lt $((192 * 1024)) ] || falla "peak RSS $rss KiB"
[ -z "$(ls -A "$TMPDIR")" ] || falla "left in TMPDIR: $(ls -A "$TMPDIR")"
echo "ok (peak RSS ${rss} KiB)"
