#!/usr/bin/env bash
# `pelmo absorb URL DIR` end to end against loopback sites (hosts under *.localhost): a small
# site on nginx (extensionless pages, a page only the sitemap lists, a versioned style sheet
# with url(), srcset, a redirect, a form, another host's image, a title with a quote, a
# backslash and a line break) written as a mirror, its report and keldo block; the mirror
# checked, built, published and served by keldo with that block; absorbed again from keldo;
# a WordPress-like stand-in (feed, short and dated addresses, archives); and the refusals.
# Usage: absorb_test.sh <pelmo> <keldo> <the projection's cliente/ folder>
set -euo pipefail
PELMO=$1
KELDO=$2
CLIENTE=$3
AQUI=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=/dev/null
. "$AQUI/absorb_comun.sh"

# --- the site --------------------------------------------------------------------------------
W=$T/www
mkdir -p "$W/img" "$T/cdn"
bloques() {
  cat <<CONF
  server {
    listen 127.0.0.1:${PUERTOS[0]};
    server_name sitio.localhost www.sitio.localhost;
    root $W;
    absolute_redirect off;
    default_type text/html;
    types { text/css css; image/png png; application/xml xml; }
    location = /old { return 301 /about; }
    location = /missing.png { return 404; }
    location = /cosa.png/dentro.png { default_type image/png; return 200 "png"; }
    location = /* { return 301 /about; }
  }
  server {
    listen 127.0.0.1:${PUERTOS[0]};
    server_name cdn.localhost;
    root $T/cdn;
    types { image/png png; }
  }
CONF
}
nginx_arrancar "$T" 1 bloques || falla "nginx did not start"
P=${PUERTOS[0]}
S="http://sitio.localhost:$P"
printf '<html lang="es-PE"><head><title>Café "Uno" \\ dos\nlinea</title>
<link rel="stylesheet" href="/style.css?ver=6.1"></head><body>
<a href="/about">about</a> <a href="/old">old</a> <a href="/contact">contact</a>
<img src="/img/a.png" srcset="/img/a.png 1x, /img/b.png 2x">
<img src="http://cdn.localhost:%s/logo.png">
</body></html>\n' "$P" >"$W/index.html"
printf '<html><head><title>About</title></head><body><a href="/">home</a></body></html>\n' >"$W/about"
printf '<html><body><form class="elementor-form" method="post"><input name="email"><button type="submit">go</button></form></body></html>\n' >"$W/contact"
printf '<html><body><p>only in the sitemap</p><a href="/">home</a></body></html>\n' >"$W/hidden"
printf 'body{background:url("img/bg.png")}\n' >"$W/style.css"
for f in a b bg; do printf 'png-%s' "$f" >"$W/img/$f.png"; done
printf 'cdn' >"$T/cdn/logo.png"
printf '<urlset><url><loc>%s/hidden</loc></url></urlset>\n' "$S" >"$W/sitemap.xml"
chmod -R a+rX "$W" "$T/cdn"

D=$T/copia
"$PELMO" absorb "$S/" "$D" --wait-ms 0 >"$T/out" 2>"$T/err" || falla "absorb: $(cat "$T/err")"
R=$D/sitio.localhost
for f in index.html about/index.html contact/index.html hidden/index.html style.css img/a.png img/b.png img/bg.png \
  pelmo-forms.js _redirects; do
  [ -f "$R/$f" ] || falla "$f not written: $(cd "$D" && find . -type f | sort | tr '\n' ' ')"
done
[ -d "$D/media" ] || falla "no media folder"
cmp -s "$R/pelmo-forms.js" "$CLIENTE/pelmo-forms.js" || falla "pelmo-forms.js is not the projection's"
head -1 "$R/pelmo-forms.js" | grep -q '^// pelmo · forms.js — ' || falla "forms script's first line"
grep -q '<script src="/pelmo-forms.js" defer></script></body>' "$R/contact/index.html" || falla "no forms script element"
grep -q 'pelmo-forms' "$R/about/index.html" && falla "a page without a form loads the forms script"
grep -q 'url("/img/bg.png")' "$R/style.css" || falla "style sheet not rewritten: $(cat "$R/style.css")"
grep -q 'srcset="/img/a.png 1x, /img/b.png 2x"' "$R/index.html" || falla "srcset: $(cat "$R/index.html")"
grep -q 'href="/style.css"' "$R/index.html" || falla "style sheet link: $(cat "$R/index.html")"
grep -q "src=\"http://cdn.localhost:$P/logo.png\"" "$R/index.html" || falla "the other host's image changed"
python3 - "$D/pelmo.toml" "$P" <<'PY' || falla "pelmo.toml: $(cat "$D/pelmo.toml")"
import sys, tomllib
t = tomllib.load(open(sys.argv[1], "rb"))
assert t["name"] == 'Café "Uno" \\ dos\nlinea', t["name"]
assert t["url"] == "http://sitio.localhost:" + sys.argv[2], t["url"]
assert t["kind"] == "static" and t["root"] == "sitio.localhost", t
assert t["languages"] == [{"code": "es"}], t["languages"]
PY
printf '%s\n' "# Las direcciones viejas del sitio absorbido (pelmo A4): keldo las sirve desde el árbol." \
  "# desde destino [código, 301 si no se dice]" "/old /about/" >"$T/redirects"
cmp -s "$R/_redirects" "$T/redirects" || falla "_redirects: $(cat "$R/_redirects")"

# The report, in order, then the block.
cat >"$T/esperado" <<TXT
4 pages and 4 assets (0 MB) in $R
  platform: other (hand-made or not recognized)
  ⚠ the copy still loads assets from 1 other domains: cdn.localhost (--external-assets brings them in)
  1 pages came from the sitemaps
  1 old addresses in _redirects (keldo serves them from the tree)
lint: 4 pages, 0 broken references
1 pages have a form: keldo's forms function receives them (route in the block below)

Add this block to /etc/keldo/keldo.conf; it applies once the panel publishes the tree “sitio”:

1 addresses of the original redirect (they go as routes in the block):
  /old → /about/
        (
            names: ["sitio.localhost"],
            tls: Auto,
            routes: [
            (
                match: (path: ["/old"]),
                actions: [Redirect(to: "/about/", status: 301)],
            ),
            (
                match: (path: ["/wp-admin/admin-ajax.php"]),
                actions: [Function(module: "forms", grants: (store: true, clock: true, tree: Some("sitio"), net: ["api.resend.com:443"], secrets: true))],
            ),
            (
                match: (path: ["/*"]),
                actions: [Encode(with: [Gzip, Zstd]), Tree(tree: "sitio", on_missing: NotFound)],
            ),
            ],
        ),
TXT
diff "$T/esperado" "$T/out" >&2 || falla "report"
[ ! -s "$T/err" ] || falla "standard error: $(cat "$T/err")"
[ -z "$(ls -A "$TMPDIR")" ] || falla "left in TMPDIR: $(ls -A "$TMPDIR")"

# --- the mirror as a site: check, build, publish, served with the printed block ----------------
"$PELMO" check "$D" >"$T/out" 2>"$T/err" || falla "check: $(cat "$T/err")"
[ "$(cat "$T/out")" = "ok: 4 pages, 0 broken references" ] || falla "check printed $(cat "$T/out") $(cat "$T/err")"
"$PELMO" build "$D" --out "$T/publico" >"$T/out" 2>"$T/err" || falla "build: $(cat "$T/err")"
cmp -s "$T/publico/index.html" "$R/index.html" || falla "build changed index.html"

# The whole printed block, forms route and automatic TLS included, passes keldo check.
mkdir -p "$T/funciones"
{
  echo "(listen: [(address: \"127.0.0.1:1\")], store: Some(\"$T/almacen\"), functions: Some(\"$T/funciones\"),"
  echo " trees: {\"sitio\": [\"$(printf '0%.0s' $(seq 64))\"]}, sites: ["
  sed -n '/^        ($/,$p' "$T/esperado"
  echo "])"
} >"$T/entero.conf"
"$KELDO" check --config "$T/entero.conf" >"$T/out" 2>&1 || falla "keldo check of the block: $(cat "$T/out")"

"$KELDO" keygen --out "$T/clave" >"$T/claves.txt" 2>&1 || falla "keygen"
publica=$(grep -oE '[0-9a-f]{64}' "$T/claves.txt" | head -1)
K=$(puerto_libre)
{
  echo "(listen: [(address: \"127.0.0.1:$K\")], store: Some(\"$T/almacen\"), trees: {\"sitio\": [\"$publica\"]},"
  echo " sites: ["
  # The printed block as it is, but for TLS (loopback), and without the forms route, whose
  # module this test does not have.
  sed -n '/^        ($/,$p' "$T/esperado" | sed 's/tls: Auto,/tls: Off,/' |
    awk '{l[NR]=$0} END {for (i=1;i<=NR;i++) if (l[i+1] !~ /admin-ajax/ && l[i] !~ /admin-ajax/ && l[i-1] !~ /admin-ajax/ && l[i-2] !~ /admin-ajax/) print l[i]}'
  echo "])"
} >"$T/keldo.conf"
"$KELDO" check --config "$T/keldo.conf" >"$T/out" 2>&1 || falla "keldo check: $(cat "$T/out") $(cat "$T/keldo.conf")"
"$KELDO" serve --config "$T/keldo.conf" --control "$T/control.sock" --no-acme >"$T/serve.out" 2>"$T/serve.err" &
KELDO_PID=$!
for _ in $(seq 200); do [ -S "$T/control.sock" ] && break; sleep 0.05; done
"$PELMO" publish "$D" --tree sitio --key "$T/clave" --control "$T/control.sock" >"$T/out" 2>"$T/err" ||
  falla "publish: $(cat "$T/err")"
KS="http://sitio.localhost:$K"
[ "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$KS/old")" = "301 $KS/about/" ] ||
  falla "/old: $(curl -si "$KS/old" | head -5)"
for f in "" about/ contact/ hidden/ style.css img/a.png pelmo-forms.js; do
  curl -sf "$KS/$f" -o "$T/servido" || falla "/$f not served"
  l=$f; [ -z "$l" ] || [ "${l%/}" != "$l" ] && l="${l}index.html"
  cmp -s "$T/servido" "$R/$l" || falla "/$f served with other bytes"
done

# Absorbing the served copy gives the same files; only the forms script's element, written
# with a bare `defer`, comes back from the document tree as `defer=""`.
D2=$T/otra
"$PELMO" absorb "$KS/" "$D2" --wait-ms 0 >"$T/out" 2>"$T/err" || falla "absorb again: $(cat "$T/err")"
R2=$D2/sitio.localhost
for f in index.html about/index.html contact/index.html style.css img/a.png img/bg.png pelmo-forms.js; do
  sed 's|<script src="/pelmo-forms.js" defer=""></script>|<script src="/pelmo-forms.js" defer></script>|' "$R2/$f" >"$T/de-nuevo"
  cmp -s "$R/$f" "$T/de-nuevo" || falla "absorbed again, $f differs: $(diff "$R/$f" "$R2/$f" | head -5)"
done
kill -TERM "$KELDO_PID" && wait "$KELDO_PID" || true
KELDO_PID=""

# --- a WordPress-like site: feed, short and dated addresses, archives ------------------------
python3 "$AQUI/fixtures/wordpress.py" "$T/wp.port" "$T/wp.log" &
WP_PID=$!
for _ in $(seq 200); do [ -s "$T/wp.port" ] && break; sleep 0.05; done
WS="http://wp.localhost:$(cat "$T/wp.port")"
"$PELMO" absorb "$WS/" "$T/wp" --wait-ms 0 >"$T/out" 2>"$T/err" || falla "absorb wp: $(cat "$T/err")"
WR=$T/wp/wp.localhost
grep -q '<rss' "$WR/feed.xml" || falla "no feed.xml"
printf '%s\n' "# Las direcciones viejas del sitio absorbido (pelmo A4): keldo las sirve desde el árbol." \
  "# desde destino [código, 301 si no se dice]" "/2024/05/hola-mundo/ /hola-mundo/" "/?p=12 /hola-mundo/" \
  "/?p=7 /acerca/" "/?page_id=7 /acerca/" "/author/admin/ /" "/category/noticias/ /" "/feed/ /feed.xml" \
  "/tag/x/ /" >"$T/redirects"
cmp -s "$WR/_redirects" "$T/redirects" || falla "wp _redirects: $(diff "$T/redirects" "$WR/_redirects")"
grep -qx "  platform: WordPress" "$T/out" || falla "platform: $(cat "$T/out")"
grep -qx "  8 old addresses in _redirects (keldo serves them from the tree)" "$T/out" || falla "wp: $(cat "$T/out")"
grep -qx "  3 without a page of their own go to the home page or the index: /author/admin/ /category/noticias/ /tag/x/" \
  "$T/out" || falla "wp: $(cat "$T/out")"
grep -q 'page=2' "$T/wp.log" && falla "a second REST page was asked for: $(cat "$T/wp.log")"

# --- refusals ----------------------------------------------------------------------------------
rechaza() {  # rechaza EXPECTED-STDERR ARGS...: exit 1, that one line, nothing on standard output
  local esperado=$1
  shift
  local e=0
  "$PELMO" absorb "$@" >"$T/out" 2>"$T/err" || e=$?
  [ "$e" = 1 ] || falla "absorb $*: exit $e"
  [ "$(cat "$T/err")" = "$esperado" ] || falla "absorb $*: «$(cat "$T/err")», not «$esperado»"
  [ ! -s "$T/out" ] || falla "absorb $*: printed $(cat "$T/out")"
}
mkdir -p "$T/oculto" && touch "$T/oculto/.h"
rechaza "pelmo: $T/oculto is not empty" "$S/" "$T/oculto"
touch "$T/archivo"
rechaza "pelmo: $T/archivo: Not a directory" "$S/" "$T/archivo"
rechaza "pelmo: the URL has no host" "mailto:a@sitio.localhost" "$T/m"
rechaza "pelmo: --chrome $T: does not exist" "$S/" "$T/c" --render --chrome "$T"
rechaza "pelmo: nothing could be downloaded from $WS/nada: $WS/nada: HTTP 404" "$WS/nada" "$T/nada"
[ ! -e "$T/m" ] && [ ! -e "$T/nada" ] && [ ! -e "$T/c" ] || falla "a refused absorption made its folder"

# 25 failed downloads: 20 named, the rest counted.
mkdir -p "$W/muchas"
{
  printf '<html><body>'
  for i in $(seq 1 25); do printf '<img src="/missing/%02d.png">' "$i"; done
  printf '</body></html>\n'
} >"$W/muchas/index.html"
chmod -R a+rX "$W"
"$PELMO" absorb "$S/muchas/" "$T/muchas" --wait-ms 0 >"$T/out" 2>"$T/err" || falla "absorb muchas: $(cat "$T/err")"
[ "$(grep -c '^  ✗ ' "$T/out")" = 20 ] || falla "failed lines: $(cat "$T/out")"
grep -qx "  ✗ $S/missing/01.png: HTTP 404" "$T/out" || falla "first failed line: $(cat "$T/out")"
grep -qx "  ✗ $S/missing/21.png: HTTP 404" "$T/out" && falla "a 21st failed line"
grep -qx "  … and 5 more failed" "$T/out" || falla "overflow: $(cat "$T/out")"

# A path the file system refuses (a file where a folder must be) is one failed line and the
# copy ends whole, exit 0; a source path "/*" that redirects gets no route of its own, so the
# catch-all still serves every other address.
mkdir -p "$W/raras"
printf 'png' >"$W/cosa.png"
printf '<html><body><img src="/cosa.png"><img src="/cosa.png/dentro.png"><a href="/*">x</a></body></html>\n' \
  >"$W/raras/index.html"
chmod -R a+rX "$W"
"$PELMO" absorb "$S/raras/" "$T/raras" --wait-ms 0 >"$T/out" 2>"$T/err" || falla "absorb raras: $(cat "$T/err")"
grep -q "^  ✗ $S/cosa.png/dentro.png: $T/raras/sitio.localhost/cosa.png: Not a directory\$" "$T/out" ||
  falla "raras, failed line: $(cat "$T/out")"
[ -f "$T/raras/pelmo.toml" ] && [ -f "$T/raras/sitio.localhost/_redirects" ] || falla "raras: not finished"
[ "$(grep -c 'match: (path: \["/\*"\])' "$T/out")" = 1 ] || falla "raras, block: $(cat "$T/out")"
{
  echo "(listen: [(address: \"127.0.0.1:1\")], store: Some(\"$T/almacen\"), functions: Some(\"$T/funciones\"),"
  echo " trees: {\"raras\": [\"$(printf '0%.0s' $(seq 64))\"]}, sites: ["
  sed -n '/^        ($/,$p' "$T/out"
  echo "])"
} >"$T/raras.conf"
"$KELDO" explain "https://sitio.localhost/about/" --config "$T/raras.conf" >"$T/explica" 2>&1 ||
  falla "explain: $(cat "$T/explica")"
grep -q "^→ 200 arbol" "$T/explica" || falla "/about/ is not served from the tree: $(cat "$T/explica")"

# Killed during the crawl: nothing written.
"$PELMO" absorb "$S/" "$T/matado" --wait-ms 400 >/dev/null 2>&1 &
victima=$!
sleep 1
kill -KILL "$victima"
wait "$victima" 2>/dev/null || true
[ ! -e "$T/matado" ] || falla "a killed absorption left $(find "$T/matado")"

# A full file system: the file named, exit 1 (root only: a private tmpfs in a mount namespace).
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  mkdir -p "$T/lleno"
  e=0
  unshare -m sh -c "mount -t tmpfs -o size=8k tmpfs '$T/lleno' && exec '$PELMO' absorb '$S/' '$T/lleno/d' --wait-ms 0" \
    >"$T/out" 2>"$T/err" || e=$?
  [ "$e" = 1 ] || falla "full file system: exit $e"
  grep -q "^pelmo: $T/lleno/d/.*: No space left on device\$" "$T/err" || falla "full file system: $(cat "$T/err")"
else
  echo "note: not root, the full file system case was not run"
fi
echo ok
