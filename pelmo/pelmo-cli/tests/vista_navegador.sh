#!/usr/bin/env bash
# The panel's site preview against `pelmo panel --history` over a history made by `dorsk-dev`:
# with curl, the working preview against `pelmo build --drafts`, two first views of one tree at
# once, and a panel killed (SIGKILL) while it writes a commit's folder; then in Chromium
# (fixtures/navegador/vista.mjs) a commit previewed and left through its banner, and the
# new-entry form by keyboard.
# Usage: vista_navegador.sh PATH/TO/pelmo PATH/TO/dorsk-dev REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 dev=$2 raiz=$3 npm=$4 capturas=$5
. "$(dirname "$0")/panel_comun.sh"
preparar
sitio_con_admin
# Authors' HTML goes through as written, scripts included.
printf 'raw_html = true\n%s\n' "$(cat "$tmp/sitio/pelmo.toml")" >"$tmp/sitio/pelmo.toml"
falla() { echo "FAIL: $*" >&2; exit 1; }
hola() {
  printf '+++\nslug = "hola"\ntitle = "Hola"\nstate = "published"\ndate = 2026-01-01\n+++\n%s\n' "$1" \
    >"$tmp/sitio/content/post/hola.md"
}
printf '+++\nslug = "borrador"\ntitle = "B"\nstate = "draft"\ndate = 2026-02-01\n+++\nTexto en borrador\n' \
  >"$tmp/sitio/content/post/borrador.md"

# An entry's script: it marks that it ran, then tries the panel's board with a request and with
# a window of its own; what it got lands on the page's root element.
guion='

<script>
const raiz = document.documentElement;
raiz.dataset.corrio = "1";
raiz.dataset.ventana = window.open("/_/") ? "abierta" : "no";
fetch("/_/").then((r) => r.text()).then((t) => { raiz.dataset.leido = t.slice(0, 40); }, () => { raiz.dataset.leido = "no"; });
</script>'
# The history: one commit with that script in an entry, one large tree, the working text.
echo pase-de-prueba >"$tmp/pase"
"$dev" init "$tmp/h" --pass-file "$tmp/pase" >/dev/null
commit() { "$dev" commit "$tmp/h" "$tmp/sitio" -m "$1" --pass-file "$tmp/pase" | awk '{ print $2 }'; }
hola "Texto del commit$guion"
uno=$(commit uno)
mkdir -p "$tmp/sitio/media/lote"
for i in $(seq 3000); do echo "$i" >"$tmp/sitio/media/lote/$i.txt"; done
hola 'Texto del árbol grande'
grande=$(commit grande)
rm -rf "$tmp/sitio/media/lote"
hola "Texto de trabajo$guion"
"$pelmo" build "$tmp/sitio" --out "$tmp/out" --drafts >/dev/null 2>&1

# entrar: a session for ana in $tmp/jar, its CSRF token in $csrf.
entrar() {
  u="http://127.0.0.1:$puerto"
  rm -f "$tmp/jar"
  curl -s -c "$tmp/jar" -o /dev/null "$u/_/login"
  local pre
  pre=$(awk '$6 == "pelmo-pre" {print $7}' "$tmp/jar")
  curl -s -b "$tmp/jar" -c "$tmp/jar" -o /dev/null -d "user=ana&password=contrasena-larga&pre=$pre" "$u/_/login"
}
# ver COMMIT PATH: the page of COMMIT at PATH, with the preview cookie.
ver() { curl -s -b "$tmp/jar" -b "pelmo-vista=$1" "$u$2"; }

arrancar_panel "$tmp/sitio" "$tmp/users.toml" --history "$tmp/h"
entrar
curl -s -b "$tmp/jar" -o "$tmp/inicio.html" "$u/"
cmp "$tmp/inicio.html" "$tmp/out/index.html" || falla "GET / is not the index.html of pelmo build --drafts"
[[ $(curl -s -b "$tmp/jar" "$u/blog/borrador") == *'Texto en borrador'* ]] || falla "the draft is not shown"

# A SIGKILL while the large tree is written out; a panel started again previews it whole.
ver "$uno" /blog/hola/ >/dev/null  # the repository and the "vistas" folder exist
ver "$grande" /blog/hola/ >/dev/null &
for _ in $(seq 200); do compgen -G "$tmp/h/vistas/*.tmp" >/dev/null && break; sleep 0.01; done
compgen -G "$tmp/h/vistas/*.tmp" >/dev/null || echo "note: the kill came after the large tree was written"
kill -9 "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --history "$tmp/h"
entrar
[[ $(ver "$grande" /blog/hola/) == *'Texto del árbol grande'* ]] || falla "the large tree after the kill"
[[ $(ver "$grande" /media/lote/3000.txt) == 3000 ]] || falla "the large tree is not whole"
! compgen -G "$tmp/h/vistas/*.tmp" >/dev/null || falla "a temporary folder is left: $(ls "$tmp/h/vistas")"

# Two first views of one new tree at once both get it.
hola 'Texto del tercero'
tercero=$(commit tercero)
ver "$tercero" /blog/hola/ >"$tmp/a.html" &
ver "$tercero" /blog/hola/ >"$tmp/b.html"
wait $!
grep -q 'Texto del tercero' "$tmp/a.html" && grep -q 'Texto del tercero' "$tmp/b.html" || falla "two first views at once"
hola "Texto de trabajo$guion"

mkdir -p "$capturas"
navegar vista.mjs "$u" ana contrasena-larga "$capturas" "${uno:0:6}"
