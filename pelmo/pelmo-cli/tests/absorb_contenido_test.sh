#!/usr/bin/env bash
# `pelmo absorb --as-content URL DIR` end to end against the WordPress stand-in on loopback: the
# report in order, golden site file and entries, every header read by python3's tomllib, the
# folder checked and built, then published and served by keldo (old addresses answer 301 to
# their new pages, pages carry the shell); a site without a shop; a REST root answering HTML;
# the start path with and without its final "/"; a target holding a hidden file.
# Usage: absorb_contenido_test.sh <pelmo> <keldo>
set -euo pipefail
PELMO=$1
KELDO=$2
AQUI=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=/dev/null
. "$AQUI/absorb_comun.sh"

python3 "$AQUI/fixtures/wordpress.py" "$T/wp.port" "$T/wp.log" contenido &
WP_PID=$!
for _ in $(seq 200); do [ -s "$T/wp.port" ] && break; sleep 0.05; done
P=$(cat "$T/wp.port")
WS="http://wp.localhost:$P"

D=$T/sitio
"$PELMO" absorb --as-content "$WS/" "$D" --wait-ms 0 >"$T/out" 2>"$T/err" || falla "absorb: $(cat "$T/out" "$T/err")"
cat >"$T/esperado" <<TXT
6 entries, 2 pages and 5 fixed pages; 11 files in media/ — in $D
  4 categories as tags under /category/<x>/
  the live site's look (header, footer and styles) went into the templates
  2 products (2 variants) in PEN
  1 products stay as fixed pages (the shop could not read them)
  ⚠ the shop has no way to pay yet: add instructions or payment to the shop section of pelmo.toml by hand
  entries index in /blog/
  3 unpublished items left out
  ⚠ the category “arbol-2” is now “arbol”: its old address redirects
  ✗ $WS/wp-includes/js/jquery.js: HTTP 404
  1 references in the entries still point to the original site
  41 old addresses in _redirects (keldo serves them from the tree)
  3 without a page of their own go to the home page or the index: /author/ana/ /category/sin-uso/ /mi-cuenta/
  1 fixed pages have a form: they keep working with keldo's forms function
check: 15 entries in 4 types, no errors
TXT
diff "$T/esperado" "$T/out" >&2 || falla "report"
grep -q "error" "$T/err" && falla "standard error: $(cat "$T/err")"
[ -z "$(ls -A "$TMPDIR")" ] || falla "left in TMPDIR: $(ls -A "$TMPDIR")"

# Golden files (the stand-in's port written as @P@).
for f in pelmo.toml content/post/hola-mundo.md content/post/sin-estado.md content/page/acerca.md \
  content/product/polo.md content/product/taza.md content/static/inicio.md content/static/fija-contacto.md \
  templates/pelmo-cabecera.html templates/pelmo-pie.html templates/lista-tienda.html _redirects; do
  sed "s/@P@/$P/g" "$AQUI/fixtures/contenido/$(echo "$f" | tr / _)" >"$T/dorado"
  cmp -s "$T/dorado" "$D/$f" || falla "$f differs from its golden file: $(diff "$T/dorado" "$D/$f" | head -20)"
done
[ "$(printf '%s' "$(cat "$D/templates/static.html")")" = "{{{entry.body}}}" ] &&
  [ "$(stat -c %s "$D/templates/static.html")" = 16 ] || falla "templates/static.html"
(cd "$D/content" && find . -type f | sort) >"$T/entradas"
printf '%s\n' ./page/acerca.md ./page/repetido.md ./post/2020-05-x.md ./post/hola-mundo.md ./post/repetido-9.md \
  ./post/repetido.md ./post/segundo.md ./post/sin-estado.md ./product/polo.md ./product/taza.md \
  ./static/fija-a-b-cc6daeb2.md ./static/fija-a-b.md ./static/fija-contacto.md ./static/fija-sobre-el-plugin.md \
  ./static/inicio.md | diff - "$T/entradas" >&2 || falla "entry files"
[ "$(grep -c 'pelmo-forms.js' "$D"/content/static/*.md | grep -vc ':0$')" = 1 ] || falla "forms script in one fixed page only"
cmp -s "$D/media/pelmo-forms.js" "$AQUI/../../pelmo-proyectar/cliente/pelmo-forms.js" ||
  falla "media/pelmo-forms.js is not the forms script"
python3 - "$D" <<'PY' || falla "a header does not read as TOML"
import pathlib, sys, tomllib
raiz = pathlib.Path(sys.argv[1])
tomllib.loads((raiz / "pelmo.toml").read_text())
for f in (raiz / "content").rglob("*.md"):
    t = f.read_text()
    assert t.startswith("+++\n"), f
    cabecera = tomllib.loads(t[4:t.index("\n+++\n") + 1])
    assert cabecera["state"] == "published" and cabecera["form"] == "html", f
    if f.name == "sin-estado.md":
        assert cabecera["title"] == 'Línea\nuno "dos" \\ tres', cabecera
PY
# Each featured image is asked for once; the failed one too.
[ "$(grep -c '^/wp-json/wp/v2/media/51$' "$T/wp.log")" = 1 ] || falla "media 51 asked again: $(cat "$T/wp.log")"
grep -q '^/wp-json/wp/v2/posts?per_page=100&page=1$' "$T/wp.log" || falla "posts request: $(cat "$T/wp.log")"

"$PELMO" check "$D" >"$T/out" 2>"$T/err" || falla "check: $(cat "$T/err")"
"$PELMO" build "$D" --out "$T/publico" >"$T/out" 2>"$T/err" || falla "build: $(cat "$T/err")"
for f in index.html hola-mundo/index.html acerca/index.html contacto/index.html category/arbol/index.html \
  producto/taza/index.html tienda/index.html blog/index.html _redirects; do
  [ -f "$T/publico/$f" ] || falla "build did not write $f"
done

# --- served by keldo ----------------------------------------------------------------------------
"$KELDO" keygen --out "$T/clave" >"$T/claves.txt" 2>&1 || falla "keygen"
publica=$(grep -oE '[0-9a-f]{64}' "$T/claves.txt" | head -1)
K=$(puerto_libre)
cat >"$T/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K")], store: Some("$T/almacen"), trees: {"sitio": ["$publica"]},
 sites: [
        (
            names: ["wp.localhost"],
            tls: Off,
            routes: [
            (
                match: (path: ["/*"]),
                actions: [Tree(tree: "sitio", on_missing: NotFound)],
            ),
            ],
        ),
])
CONF
"$KELDO" serve --config "$T/keldo.conf" --control "$T/control.sock" --no-acme >"$T/serve.out" 2>"$T/serve.err" &
KELDO_PID=$!
for _ in $(seq 200); do [ -S "$T/control.sock" ] && break; sleep 0.05; done
"$PELMO" publish "$D" --tree sitio --key "$T/clave" --control "$T/control.sock" >"$T/out" 2>"$T/err" ||
  falla "publish: $(cat "$T/err")"
KS="http://wp.localhost:$K"
for par in "/?p=12 /hola-mundo/" "/2024/05/hola-mundo/ /hola-mundo/" "/category/arbol-2/ /category/arbol/" \
  "/viejo-enlace/ /segundo/" "/?post_type=product&p=60 /producto/taza/"; do
  set -- $par
  [ "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$KS$1")" = "301 $KS$2" ] ||
    falla "$1: $(curl -si "$KS$1" | head -5)"
done
for p in / /acerca/ /hola-mundo/ /category/arbol/ /tienda/; do
  curl -sf "$KS$p" -o "$T/pagina" || falla "$p not served"
  grep -q 'Pie del sitio' "$T/pagina" || falla "$p without the shell: $(head -c 600 "$T/pagina")"
done
grep -q 'Tienda &amp; &#123;Más}' "$T/pagina" || falla "shop page heading"
kill -TERM "$KELDO_PID" && wait "$KELDO_PID" || true
KELDO_PID=""

# --- a site without a shop, its start address without a final "/" (asked beside it) ---------------
: >"$T/wp.log"
NS="http://sin-tienda.localhost:$P"
"$PELMO" absorb --as-content "$NS/sub" "$T/sin" --wait-ms 0 >"$T/out" 2>"$T/err" || falla "no shop: $(cat "$T/out" "$T/err")"
[ "$(head -1 "$T/wp.log")" = "/wp-json/?_fields=name,description" ] || falla "REST root beside /sub: $(head -1 "$T/wp.log")"
grep -q '^\[shop\]' "$T/sin/pelmo.toml" && falla "a shop block without a shop"
[ ! -e "$T/sin/content/product" ] && [ ! -e "$T/sin/templates/lista-tienda.html" ] || falla "shop files without a shop"
grep -q 'products' "$T/out" && falla "products reported without a shop: $(cat "$T/out")"
grep -q "^url = \"$NS\"$" "$T/sin/pelmo.toml" || falla "url is not the origin: $(grep '^url' "$T/sin/pelmo.toml")"

# --- refusals: a REST root answering HTML (below /sub/), a folder holding a hidden file ------------
rechaza() {  # rechaza EXPECTED-STDERR ARGS...: exit 1, that one line, nothing on standard output
  local esperado=$1
  shift
  local e=0
  "$PELMO" absorb --as-content "$@" >"$T/out" 2>"$T/err" || e=$?
  [ "$e" = 1 ] || falla "absorb $*: exit $e"
  [ "$(cat "$T/err")" = "$esperado" ] || falla "absorb $*: «$(cat "$T/err")», not «$esperado»"
  [ ! -s "$T/out" ] || falla "absorb $*: printed $(cat "$T/out")"
}
rechaza "pelmo: the site does not answer the WordPress REST API: $WS/sub/wp-json/?_fields=name,description: not JSON ([json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<')" \
  "$WS/sub/" "$T/html"
[ ! -e "$T/html" ] || falla "a refused absorption wrote $(find "$T/html")"
mkdir -p "$T/oculto" && touch "$T/oculto/.h"
rechaza "pelmo: $T/oculto is not empty" "$WS/" "$T/oculto"
[ "$(ls -A "$T/oculto")" = .h ] || falla "the hidden file's folder changed"
echo ok
