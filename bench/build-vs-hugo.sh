#!/usr/bin/env bash
# Whole-site build: `pelmo build SITE --out DIR` against Hugo on the same Markdown files (posts
# in Spanish, each with an English translation; TOML front matter with title, date, tags and
# description; about 250 words of Markdown each), paginated listings, tag pages, feeds and
# sitemap on both sides. Two sizes: 10,000 and 100,000 entry files (ENTRIES to choose). Both
# programs run pinned to the same CPUs (CPUS, default 0-3) one after the other, each from a
# cold process into an empty folder, RUNS times (default 3); each run prints both wall times,
# peak memory and the ratios pelmo/hugo.
#   bench/build-vs-hugo.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
CPUS=${CPUS:-0-3}
RUNS=${RUNS:-3}
ENTRIES=${ENTRIES:-10000 100000}
pelmo="$build/bin/pelmo"
requerir hugo
requerir_construido "$pelmo"
carpeta_temporal tmp
# BENCH_KEEP=1 keeps the generated sites and outputs (their folder is printed) for profiling.
[ -z "${BENCH_KEEP:-}" ] || echo "sites in $tmp"

# generar DIR ENTRIES: the pelmo and hugo sites of ENTRIES files (half of them translations).
generar() {
/usr/bin/python3 - "$1" "$2" <<'PY'
import os, random, sys
raiz, total = sys.argv[1], int(sys.argv[2])
palabras = ("sol luna río montaña camino piedra agua fuego viento tierra casa puerta ventana libro "
            "pluma carta noche día ciudad pueblo mercado plaza jardín árbol flor fruto semilla").split()
etiquetas = ["viajes", "cocina", "música", "ciencia", "historia", "arte", "deporte", "cine"]
def parrafo(n): return " ".join(random.choice(palabras) for _ in range(n)).capitalize() + "."
def cuerpo():
    return (f"## {parrafo(4)}\n\n{parrafo(60)} **{parrafo(3)}** y [un enlace](https://example.org/).\n\n"
            f"- {parrafo(6)}\n- {parrafo(6)}\n- {parrafo(6)}\n\n{parrafo(80)}\n\n> {parrafo(20)}\n\n{parrafo(70)}\n")
for lado in ("pelmo", "hugo"):
    os.makedirs(f"{raiz}/{lado}/content/posts", exist_ok=True)
random.seed(7)
for i in range(total // 2):
    dia = 1 + i % 28; mes = 1 + (i // 28) % 12; anio = 2010 + i // 336
    tags = sorted(random.sample(etiquetas, 2))
    for idioma, sufijo in (("es", ""), ("en", ".en")):
        cab = (f'title = "Entrada {i} {idioma}"\ndate = {anio:04d}-{mes:02d}-{dia:02d}T08:00:00Z\n'
               f'tags = ["{tags[0]}", "{tags[1]}"]\ndescription = "Resumen de la entrada {i}"\n')
        texto = cuerpo()
        with open(f"{raiz}/pelmo/content/posts/p{i:06d}{sufijo}.md", "w") as f:
            f.write("+++\n" + ('state = "published"\n' if idioma == "es" else "") + cab + "+++\n" + texto)
        with open(f"{raiz}/hugo/content/posts/p{i:06d}{sufijo}.md", "w") as f:
            f.write("+++\n" + cab + "+++\n" + texto)
PY

# pelmo site
mkdir -p "$1/pelmo/templates"
cat > "$1/pelmo/pelmo.toml" <<'T'
name = "Bench"
url = "https://bench.example"
[[languages]]
code = "es"
[[languages]]
code = "en"
[[types]]
name = "posts"
route = "/posts/{slug}/"
list = "/posts/"
per_page = 10
tag_route = "/tags/{tag}/"
template = "post"
dated = true
fields = [{ name = "title", kind = "text" }, { name = "date", kind = "date", translatable = false },
          { name = "tags", kind = "tags" }, { name = "description", kind = "text" }]
[feed]
type = "posts"
items = 20
T
cat > "$1/pelmo/templates/post.html" <<'T'
<!doctype html><html lang="{{site.lang}}"><head><title>{{entry.title}} · {{site.name}}</title></head><body><article><h1>{{entry.title}}</h1><p>{{entry.date_day}}</p>{{{entry.body}}}<ul>{{#entry.tags}}<li><a href="{{url}}">{{name}}</a></li>{{/entry.tags}}</ul>{{#entry.alternates}}<a href="{{url}}">{{lang}}</a>{{/entry.alternates}}</article></body></html>
T
cat > "$1/pelmo/templates/list.html" <<'T'
<!doctype html><html lang="{{site.lang}}"><head><title>{{site.name}}</title></head><body><ul>{{#page.items}}<li><a href="{{url}}">{{title}}</a> {{summary}}</li>{{/page.items}}</ul>{{#page.next}}<a href="{{page.next}}">next</a>{{/page.next}}</body></html>
T
cat > "$1/pelmo/templates/home.html" <<'T'
<!doctype html><html lang="{{site.lang}}"><head><title>{{site.name}}</title></head><body><ul>{{#recent.posts}}<li><a href="{{url}}">{{title}}</a></li>{{/recent.posts}}</ul></body></html>
T

# hugo site (dates run past today on the large site: Hugo builds them too, as pelmo does)
mkdir -p "$1/hugo/layouts/_default"
cat > "$1/hugo/config.toml" <<'T'
baseURL = "https://bench.example/"
title = "Bench"
defaultContentLanguage = "es"
paginate = 10
rssLimit = 20
buildFuture = true
disableKinds = ["robotsTXT", "404"]
[languages.es]
weight = 1
[languages.en]
weight = 2
T
cat > "$1/hugo/layouts/_default/single.html" <<'T'
<!doctype html><html lang="{{ .Lang }}"><head><title>{{ .Title }} · {{ .Site.Title }}</title></head><body><article><h1>{{ .Title }}</h1><p>{{ .Date.Format "2006-01-02" }}</p>{{ .Content }}<ul>{{ range .Params.tags }}<li><a href="{{ "tags/" | relLangURL }}{{ . | urlize }}/">{{ . }}</a></li>{{ end }}</ul>{{ range .Translations }}<a href="{{ .RelPermalink }}">{{ .Lang }}</a>{{ end }}</article></body></html>
T
cat > "$1/hugo/layouts/_default/list.html" <<'T'
<!doctype html><html lang="{{ .Lang }}"><head><title>{{ .Site.Title }}</title></head><body><ul>{{ range (.Paginate .Pages).Pages }}<li><a href="{{ .RelPermalink }}">{{ .Title }}</a> {{ .Description }}</li>{{ end }}</ul>{{ with .Paginator.Next }}<a href="{{ .URL }}">next</a>{{ end }}</body></html>
T
cat > "$1/hugo/layouts/index.html" <<'T'
<!doctype html><html lang="{{ .Lang }}"><head><title>{{ .Site.Title }}</title></head><body><ul>{{ range first 10 (where .Site.RegularPages "Section" "posts") }}<li><a href="{{ .RelPermalink }}">{{ .Title }}</a></li>{{ end }}</ul></body></html>
T
}

# medir OUT CMD...: runs CMD pinned to CPUS into an empty OUT; prints "wall_ms peak_kib".
# Standard error goes to a file: pelmo prints one warning line per translation of this site.
medir() {
  local salida=$1; shift
  rm -rf "$salida"
  /usr/bin/time -f '%e %M' -o "$tmp/tiempo" taskset -c "$CPUS" "$@" >/dev/null 2>"$tmp/errores"
  awk '{ printf "%d %d\n", $1 * 1000, $2 }' "$tmp/tiempo"
}

for n in $ENTRIES; do
  sitio="$tmp/$n"
  generar "$sitio" "$n"
  sync
  echo "== $n entries, CPUs $CPUS"
  for r in $(seq "$RUNS"); do
    read -r pw pm < <(medir "$sitio/pelmo-out" "$pelmo" build "$sitio/pelmo" --out "$sitio/pelmo-out")
    read -r hw hm < <(medir "$sitio/hugo-out" hugo --quiet --source "$sitio/hugo" --destination "$sitio/hugo-out")
    [ "$r" = 1 ] && echo "files: pelmo $(find "$sitio/pelmo-out" -type f | wc -l), hugo $(find "$sitio/hugo-out" -type f | wc -l)"
    awk -v r="$r" -v pw="$pw" -v hw="$hw" -v pm="$pm" -v hm="$hm" 'BEGIN {
      printf "run %d: pelmo %d ms %d MiB, hugo %d ms %d MiB; pelmo/hugo wall %.2f, memory %.2f\n",
             r, pw, pm / 1024, hw, hm / 1024, pw / hw, pm / hm }'
  done
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$sitio"
done
