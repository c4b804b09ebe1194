#!/usr/bin/env bash
# The panel's comparison of two publications against git's: the generated blog of
# build-vs-hugo.sh (ENTRIES entry files, default 1000, half of them translations) is published
# into a local store, one paragraph is added to every entry, and it is published again. The
# panel's GET /_/diff of the two versions (its blobs read from the store, every page compared
# paragraph by paragraph) is timed against `git diff --no-index --stat` of the same two trees
# written out by `pelmo build`. Both run pinned to the same CPUS (default 0-3). One run; prints
# both times and the ratio git/panel. Goal: at least git's speed (ratio >= 1).
#   bench/panel-diff.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
source "$(dirname "$0")/sitio_blog.sh"
preparar_blog "${1:-build}" git curl taskset
clave_blog
# publicar_y_escribir OUT: publishes the site into the store and writes the same tree into OUT.
publicar_y_escribir() {
  "$pelmo" publish "$sitio" --tree blog --key "$tmp/key" --store "$tmp/store" >/dev/null 2>&1 || fallar "publish"
  "$pelmo" build "$sitio" --out "$1" >/dev/null 2>&1 || fallar "build"
}
publicar_y_escribir "$tmp/antes"
for f in "$sitio"/content/posts/*.md; do printf '\nUn párrafo nuevo al final de la entrada.\n' >>"$f"; done
publicar_y_escribir "$tmp/despues"

lanzar_panel_blog
entrar_panel "$base" ana contrasena-de-prueba "$tmp/jar" >/dev/null
mapfile -t versiones < <(curl -s -b "$tmp/jar" "$base/_/history" | grep -o 'name=to value="[0-9a-f]\{64\}"' | grep -o '[0-9a-f]\{64\}')
[ "${#versiones[@]}" = 2 ] || fallar "the history does not list two publications: $(cat "$tmp/panel.err")"

comparar() { curl -s -b "$tmp/jar" -H "accept-language: en-US" "$base/_/diff?from=${versiones[1]}&to=${versiones[0]}"; }
panel_ns=$(cronometrar "$tmp/diff.html" comparar)
paginas=$(sed -n 's/.*<h2>Changed pages (\([0-9]*\)).*/\1/p' "$tmp/diff.html") || fallar "no comparison: $(head -c 400 "$tmp/diff.html")"
git_ns=$(cronometrar "$tmp/git.txt" taskset -c "$CPUS" git diff --no-index --stat "$tmp/antes" "$tmp/despues" || true)
cambiados=$(tail -1 "$tmp/git.txt" | grep -o '^ *[0-9]* files' | grep -o '[0-9]*')

echo "== $ENTRIES entries, CPUs $CPUS; changed pages: panel $paginas, git $cambiados files"
echo "panel GET /_/diff:            $(ns_a_ms "$panel_ns") ms"
echo "git diff --no-index --stat:   $(ns_a_ms "$git_ns") ms"
echo "ratio git/panel: $(cociente "$(ns_a_ms "$git_ns")" "$(ns_a_ms "$panel_ns")")"
