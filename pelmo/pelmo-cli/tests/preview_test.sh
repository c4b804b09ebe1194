#!/usr/bin/env bash
# `pelmo preview` end to end: serve a scaffolded site, edit it, break a template, touch a
# dot-folder, and start a second preview on the same port.
# Usage: preview_test.sh PATH/TO/pelmo
set -u
pelmo=$1
command -v curl >/dev/null || { echo "SKIP: curl is missing"; exit 0; }

tmp=$(mktemp -d)
pid=
fin() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap fin EXIT
fallar() { echo "FAIL: $*"; echo "--- stdout"; cat "$tmp/out"; echo "--- stderr"; cat "$tmp/err"; exit 1; }

# Everything the preview writes stays in this test's folder.
export TMPDIR=$tmp/t LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf
mkdir -p "$TMPDIR"
puerto=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
         echo $((20000 + RANDOM % 20000)))
dir=$tmp/sitio
"$pelmo" new "$dir" >/dev/null || fallar "pelmo new"
printf '+++\nslug = "borrador"\ntitle = "Borrador"\nstate = "draft"\n+++\nTodavía no.\n' >"$dir/content/page/borrador.md"
pagina=${PAGINA:-acerca/}
inicio=$(date +%s%N)
"$pelmo" build "$dir" --out "$tmp/medida" --drafts >/dev/null 2>&1 || fallar "pelmo build"
echo "one build of the scaffolded site: $(( ($(date +%s%N) - inicio) / 1000000 )) ms (polling period 700 ms)"
url=http://127.0.0.1:$puerto/$pagina

"$pelmo" preview "$dir" --listen "127.0.0.1:$puerto" >"$tmp/out" 2>"$tmp/err" &
pid=$!

# Waits up to $2 tenths of a second for command $1 to succeed.
esperar() { for _ in $(seq "$2"); do eval "$1" && return 0; sleep 0.1; done; return 1; }
contar() { grep -c "$1" "$2"; }

esperar 'grep -q "preview at http://127.0.0.1:$puerto/" "$tmp/out"' 100 || fallar "no start message"
curl -sf "$url" | grep -q "Quiénes somos" || fallar "page not served at $url"
curl -sf "http://127.0.0.1:$puerto/borrador/" | grep -q "Todavía no" || fallar "drafts are not previewed"
[ "$(stat -c %a "$TMPDIR"/pelmo-preview-*)" = 700 ] ||
  fallar "the build folder is not private"

# An edit is served within about two seconds, with one "rebuilt".
sed -i 's/Quiénes somos y qué hacemos acá./Texto editado ahora./' "$dir/content/page/about.md"
inicio=$(date +%s%N)
esperar 'curl -sf "$url" | grep -q "Texto editado ahora"' 25 || fallar "edit not served within 2.5 s"
echo "edit served after $(( ($(date +%s%N) - inicio) / 1000000 )) ms (polling period 700 ms)"
sleep 1
[ "$(contar '^rebuilt$' "$tmp/out")" = 1 ] || fallar "expected one rebuilt line"
# The edit leaves the English page stale, which check warns about; a rebuild prints reading
# defects only.
[ "$(contar 'warning: ' "$tmp/err")" = 0 ] || fallar "a rebuild printed validation warnings"
ls "$TMPDIR"/pelmo-preview-*/ | tr '\n' ' '; echo "(build folders after the edit)"

# A broken template: one error line, the old page still served, no second "rebuilt".
cp "$dir/templates/page.html" "$tmp/page.html"
printf '{{#entry.title}}\n' >>"$dir/templates/page.html"
esperar '[ "$(contar "^pelmo: " "$tmp/err")" -ge 1 ]' 25 || fallar "no error for the broken template"
sleep 1
[ "$(contar '^pelmo: ' "$tmp/err")" = 1 ] || fallar "expected one error line"
echo "broken template reported as: $(grep -B2 '^pelmo: ' "$tmp/err")"
[ "$(contar '^rebuilt$' "$tmp/out")" = 1 ] || fallar "a failed build was reported as rebuilt"
curl -sf "$url" | grep -q "Texto editado ahora" || fallar "the last good build is no longer served"
[ "$(ls "$TMPDIR"/pelmo-preview-*/ | wc -l)" = 1 ] || fallar "the failed build folder was kept"

# Fixed again, it builds and serves.
cp "$tmp/page.html" "$dir/templates/page.html"
esperar '[ "$(contar "^rebuilt$" "$tmp/out")" = 2 ]' 25 || fallar "no rebuild after the fix"
[ "$(ls "$TMPDIR"/pelmo-preview-*/ | wc -l)" = 1 ] || fallar "old build folders were kept"

# A dot-folder is never looked at.
mkdir -p "$dir/.oculta" && touch "$dir/.oculta/x" && sleep 1.6 && touch "$dir/.oculta/x" && sleep 1.6
[ "$(contar '^rebuilt$' "$tmp/out")" = 2 ] && [ "$(contar '^pelmo: ' "$tmp/err")" = 1 ] ||
  fallar "a change inside a dot-folder started a build"

# A second preview on the same port fails at start with the listener's error.
segundo=$("$pelmo" preview "$dir" --listen "127.0.0.1:$puerto" 2>&1 </dev/null) && fallar "second preview started"
echo "second preview: $segundo"
grep -q "^pelmo: escucha 127.0.0.1:$puerto: " <<<"$segundo" || fallar "second preview said: $segundo"

# Interrupted, the preview removes its build folders.
kill -INT "$pid"; wait "$pid"; pid=
[ -z "$(ls -A "$TMPDIR")" ] || fallar "build folders left behind: $(ls "$TMPDIR")"
echo "PASS"
