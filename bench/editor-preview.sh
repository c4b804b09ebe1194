#!/usr/bin/env bash
# Editor preview: on the generated blog of bench/build-vs-hugo.sh (ENTRIES, default 1,000), one text edited on one
# post until the new page's HTML is in hand. pelmo: the blocks editor's preview request (POST
# /_/blocks/posts/{key}/preview: the folder read, the site projected in memory, the page with
# its stylesheets inlined). Hugo: `hugo server` watching the same site, from the Markdown file
# rewritten to the page served with the new text (polled every 5 ms). EDITS edits each (default
# 7), the panel and the server pinned to CPUS (default 0-3); prints both medians and the ratio
# hugo/pelmo (above 1: pelmo is faster).
#   bench/editor-preview.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
source "$(dirname "$0")/sitio_blog.sh"
EDITS=${EDITS:-7}
preparar_blog "${1:-build}" hugo curl python3 taskset
export XDG_CONFIG_HOME=$tmp/conf
# The posts get a blocks field, shown after their body.
sed -i 's/{ name = "description", kind = "text" }\]/{ name = "description", kind = "text" }, { name = "blocks", kind = "blocks" }]/' \
  "$sitio/pelmo.toml"
sed -i 's/{{{entry.body}}}/{{{entry.body}}}{{{entry.blocks}}}/' "$sitio/templates/post.html"
grep -q 'kind = "blocks"' "$sitio/pelmo.toml" || fallar "no blocks field"
printf 'contrasena-larga\n' | "$pelmo" user add --role admin --users "$tmp/users.toml" ana >/dev/null 2>&1 ||
  fallar "pelmo user add"
read -r P_PORT H_PORT < <(puertos_libres 2)

lanzar taskset -c "$CPUS" "$pelmo" panel --source "$sitio" --users "$tmp/users.toml" --tree site \
  --listen "127.0.0.1:$P_PORT" --insecure-cookies 2>/dev/null
P="http://127.0.0.1:$P_PORT"
esperar_url "$P/_/login"
CSRF=$(entrar_panel "$P" ana contrasena-larga "$tmp/jar")

lanzar taskset -c "$CPUS" hugo server --source "$tmp/sitio/hugo" --bind 127.0.0.1 --port "$H_PORT" \
  --disableLiveReload --watch --quiet >"$tmp/hugo.log" 2>&1
H="http://127.0.0.1:$H_PORT"
reintentar curl -s -f -o /dev/null "$H/posts/p000000/" || fallar "hugo server did not come up"

# pelmo_ms N: one preview with the text "marca-N"; its milliseconds (the HTML is checked).
pelmo_ms() {
  local a b
  a=$(ahora)
  curl -s -b "$tmp/jar" -H 'content-type: application/json' -o "$tmp/vista.json" \
    --data "{\"csrf\":\"$CSRF\",\"blocks\":[{\"kind\":\"text\",\"body\":\"marca-$1\"}]}" \
    "$P/_/blocks/posts/p000000/preview?lang=es"
  b=$(ahora)
  grep -q "marca-$1" "$tmp/vista.json" || fallar "the preview lacks the edit: $(head -c 300 "$tmp/vista.json")"
  ns_a_ms $((b - a))
}
# hugo_ms N: the post's file rewritten with "marca-N", then polled until the page shows it.
hugo_ms() {
  local archivo="$tmp/sitio/hugo/content/posts/p000000.md" a b
  python3 - "$archivo" "$1" <<'PY'
import re, sys
p, n = sys.argv[1], sys.argv[2]
t = re.sub(r'\n\nmarca-\d+\n$', '\n', open(p).read())
open(p + '.nuevo', 'w').write(t + f'\nmarca-{n}\n')
PY
  a=$(ahora)
  mv "$archivo.nuevo" "$archivo"
  for _ in $(seq 4000); do
    curl -s "$H/posts/p000000/" | grep -q "marca-$1" && break
    sleep 0.005
  done
  b=$(ahora)
  curl -s "$H/posts/p000000/" | grep -q "marca-$1" || fallar "hugo never served the edit"
  ns_a_ms $((b - a))
}

pelmo_ms 0 >/dev/null  # a first read of the folder into the page cache
hugo_ms 0 >/dev/null
PT=()
HT=()
for i in $(seq "$EDITS"); do
  PT+=("$(pelmo_ms "$i")")
  HT+=("$(hugo_ms "$i")")
  sleep 0.3  # hugo's watcher settles between edits
done
PM=$(mediana "${PT[@]}")
HM=$(mediana "${HT[@]}")
echo "== $ENTRIES entries, CPUs $CPUS, $EDITS edits (ms each)"
echo "pelmo preview: ${PT[*]}"
echo "hugo server:   ${HT[*]}"
printf "median: pelmo %s ms, hugo %s ms; hugo/pelmo %s\n" "$PM" "$HM" "$(cociente "$HM" "$PM")"
