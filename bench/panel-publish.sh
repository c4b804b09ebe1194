#!/usr/bin/env bash
# The panel's Publish against Hugo's build of the same site: a generated blog of ENTRIES entry
# files (default 1000, half of them translations; see sitio_blog.sh), published by `pelmo panel`
# into a local store through its POST /_/publish, first cold (empty store, no caches), then after
# one entry changed; Hugo builds the same Markdown from a cold process into an empty folder. The
# panel and Hugo run pinned to the same CPUS (default 0-3). One run; prints the three times and
# the ratios publish/hugo. Goal: the whole publish no slower than Hugo's build alone.
#   bench/panel-publish.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
source "$(dirname "$0")/sitio_blog.sh"
preparar_blog "${1:-build}" hugo curl taskset
clave_blog
lanzar_panel_blog

csrf=$(entrar_panel "$base" ana contrasena-de-prueba "$tmp/jar")

# publicar: one POST /_/publish; its page is kept in $tmp/pagina.
publicar() { curl -s -H "accept-language: en-US" -b "$tmp/jar" -d "csrf=$csrf" -o "$tmp/pagina" "$base/_/publish"; }

frio=$(cronometrar /dev/null publicar)
grep -q "Published: " "$tmp/pagina" || fallar "the cold publish did not publish: $(cat "$tmp/pagina")"
sed -i 's/^title = "Entrada 7 es"/title = "Entrada siete"/' "$sitio/content/posts/p000007.md"
uno=$(cronometrar /dev/null publicar)
grep -q "Published: " "$tmp/pagina" || fallar "the publish after one change did not publish: $(cat "$tmp/pagina")"

rm -rf "$tmp/hugo-out"
hugo_ns=$(cronometrar /dev/null taskset -c "$CPUS" hugo --quiet --source "$tmp/sitio/hugo" --destination "$tmp/hugo-out")

echo "== $ENTRIES entries, CPUs $CPUS; files: published $(find "$tmp/store/blobs" -type f | wc -l) blobs, hugo $(find "$tmp/hugo-out" -type f | wc -l) files"
echo "panel publish, cold:             $(ns_a_ms "$frio") ms"
echo "panel publish, one entry edited: $(ns_a_ms "$uno") ms"
echo "hugo build, cold:                $(ns_a_ms "$hugo_ns") ms"
echo "ratio publish/hugo: cold $(cociente "$(ns_a_ms "$frio")" "$(ns_a_ms "$hugo_ns")"), one edit $(cociente "$(ns_a_ms "$uno")" "$(ns_a_ms "$hugo_ns")")"
