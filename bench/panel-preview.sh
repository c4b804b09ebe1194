#!/usr/bin/env bash
# The panel's site preview against `hugo server` on the same generated blog (sitio_blog.sh,
# ENTRIES entry files, default 1000, half of them translations), both with one stylesheet: the
# time from one entry's text changed on disk to its new text served (Hugo: its watcher rebuilds;
# the panel: the next request reads and projects the folder), polled every 2 ms over one kept
# connection. Beside it: a page and its stylesheet with nothing changed, and `pelmo build
# --drafts` of the same folder from a cold process (the preview projects once per request by
# design). Both servers run pinned to the same CPUS (default 0-3). One run; the goal is a
# ratio hugo/pelmo of at least 1.0 for the change.
#   bench/panel-preview.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
source "$(dirname "$0")/sitio_blog.sh"
preparar_blog "${1:-build}" hugo curl taskset python3
export XDG_CONFIG_HOME=$tmp/conf
hugo_sitio=$tmp/sitio/hugo
# One stylesheet on each side, linked from every entry page.
mkdir -p "$sitio/assets" "$hugo_sitio/static"
printf 'body{font:16px/1.5 serif;max-width:40em;margin:auto}h1{color:#345}\n' | tee "$sitio/assets/style.css" \
  >"$hugo_sitio/static/style.css"
sed -i 's|<head>|<head><link rel="stylesheet" href="{{@ style.css}}">|' "$sitio/templates/post.html"
sed -i 's|<head>|<head><link rel="stylesheet" href="/style.css">|' "$hugo_sitio/layouts/_default/single.html"

printf 'contrasena-de-prueba\n' | "$pelmo" user add --role editor --users "$tmp/users.toml" ana >/dev/null 2>&1
read -r puerto hugo_puerto < <(puertos_libres 2)
lanzar taskset -c "$CPUS" "$pelmo" panel --source "$sitio" --users "$tmp/users.toml" --tree blog \
  --listen "127.0.0.1:$puerto" --insecure-cookies >/dev/null 2>"$tmp/panel.err"
lanzar taskset -c "$CPUS" hugo server --source "$hugo_sitio" --bind 127.0.0.1 --port "$hugo_puerto" \
  --disableLiveReload --watch --quiet >"$tmp/hugo.out" 2>&1
esperar_puerto "$puerto"
base="http://127.0.0.1:$puerto"
hugo_base="http://127.0.0.1:$hugo_puerto"
esperar_url -f "$hugo_base/posts/p000007/"

curl -s -c "$tmp/jar" -b "$tmp/jar" -o /dev/null "$base/_/login"
pre=$(awk '$6 == "pelmo-pre" {print $7}' "$tmp/jar")
curl -s -c "$tmp/jar" -b "$tmp/jar" -o /dev/null -d "user=ana&password=contrasena-de-prueba&pre=$pre" "$base/_/login"
sesion=$(awk '$6 == "pelmo" {print $7}' "$tmp/jar")
[ -n "$sesion" ] || fallar "could not sign in: $(cat "$tmp/panel.err")"

# medir MODE PORT FILE [COOKIE]: milliseconds, on one kept connection.
#   cambio: FILE's "Texto nuevo" line replaced by a fresh marker, then /posts/p000007/ polled
#           every 2 ms until the marker is served (at most 30 s).
#   pagina: /posts/p000007/ and the stylesheet it links, the best of five.
medir() {
  python3 - "$@" <<'PY'
import http.client, re, sys, time, uuid
modo, puerto, archivo = sys.argv[1], int(sys.argv[2]), sys.argv[3]
cabeceras = {"Cookie": "pelmo=" + sys.argv[4]} if len(sys.argv) > 4 else {}
c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=60)
def pedir(ruta):
    c.request("GET", ruta, headers=cabeceras)
    r = c.getresponse()
    cuerpo = r.read()
    if r.status != 200: sys.exit(f"{ruta}: {r.status}")
    return cuerpo
if modo == "cambio":
    marca = "Texto nuevo " + uuid.uuid4().hex
    texto = open(archivo, encoding="utf-8").read()
    texto = re.sub(r"Texto nuevo [0-9a-f]+", marca, texto) if "Texto nuevo" in texto else texto + "\n" + marca + "\n"
    inicio = time.monotonic()
    with open(archivo, "w", encoding="utf-8") as f: f.write(texto)
    while marca.encode() not in pedir("/posts/p000007/"):
        if time.monotonic() - inicio > 30: sys.exit("the change never showed")
        time.sleep(0.002)
    print(f"{(time.monotonic() - inicio) * 1000:.1f}")
else:
    mejor = None
    for _ in range(5):
        inicio = time.monotonic()
        pagina = pedir("/posts/p000007/").decode()
        pedir(re.search(r'rel="stylesheet" href="([^"]+)"', pagina).group(1))
        t = (time.monotonic() - inicio) * 1000
        mejor = t if mejor is None or t < mejor else mejor
    print(f"{mejor:.1f}")
PY
}

pelmo_entrada=$sitio/content/posts/p000007.md
hugo_entrada=$hugo_sitio/content/posts/p000007.md
medir cambio "$puerto" "$pelmo_entrada" "$sesion" >/dev/null  # warm both sides once
medir cambio "$hugo_puerto" "$hugo_entrada" >/dev/null
sleep 1
p_cambio=$(medir cambio "$puerto" "$pelmo_entrada" "$sesion")
h_cambio=$(medir cambio "$hugo_puerto" "$hugo_entrada")
p_pagina=$(medir pagina "$puerto" "$pelmo_entrada" "$sesion")
h_pagina=$(medir pagina "$hugo_puerto" "$hugo_entrada")
rm -rf "$tmp/out"
build_ms=$(ns_a_ms "$(cronometrar /dev/null taskset -c "$CPUS" "$pelmo" build "$sitio" --out "$tmp/out" --drafts 2>/dev/null)")

echo "== $ENTRIES entries, CPUs $CPUS"
printf "%-34s %8s %8s %8s\n" "case" "pelmo" "hugo" "hugo/pelmo"
printf "%-34s %6s ms %6s ms %8s\n" "one entry changed, new text served" "$p_cambio" "$h_cambio" "$(cociente "$h_cambio" "$p_cambio")"
printf "%-34s %6s ms %6s ms %8s\n" "page and stylesheet, unchanged" "$p_pagina" "$h_pagina" "$(cociente "$h_pagina" "$p_pagina")"
printf "%-34s %6s ms\n" "pelmo build --drafts (cold)" "$build_ms"
