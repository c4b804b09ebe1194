# shellcheck shell=bash
# The generated blog that pelmo and Hugo both build (bench/build-vs-hugo.sh and the panel scripts);
# sourced, never run on its own.
#   source "$(dirname "$0")/sitio_blog.sh"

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

# preparar_blog BUILD COMMAND...: what the scripts over the generated blog share: CPUS (default
# 0-3), ENTRIES (default 1000), `pelmo` of BUILD, the COMMANDs they need, and a temporary folder
# `tmp` holding the blog in `$tmp/sitio` (`sitio`: its pelmo folder).
preparar_blog() {
  CPUS=${CPUS:-0-3}
  ENTRIES=${ENTRIES:-1000}
  pelmo="$1/bin/pelmo"
  requerir "${@:2}"
  requerir_construido "$pelmo"
  carpeta_temporal tmp
  generar "$tmp/sitio" "$ENTRIES"
  sitio=$tmp/sitio/pelmo
}

# clave_blog: a signing seed for the blog's tree in $tmp/key.
clave_blog() {
  head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$tmp/key"
  chmod 600 "$tmp/key"
}

# lanzar_panel_blog: `pelmo panel` over the blog on CPUS, publishing tree "blog" into $tmp/store,
# with the editor ana (password "contrasena-de-prueba"); `base` is its address.
lanzar_panel_blog() {
  local puerto
  printf 'contrasena-de-prueba\n' | "$pelmo" user add --role editor --users "$tmp/users.toml" ana >/dev/null 2>&1
  read -r puerto < <(puertos_libres 1)
  lanzar taskset -c "$CPUS" "$pelmo" panel --source "$sitio" --users "$tmp/users.toml" --tree blog \
    --listen "127.0.0.1:$puerto" --store "$tmp/store" --key "$tmp/key" --insecure-cookies >/dev/null 2>"$tmp/panel.err"
  esperar_puerto "$puerto"
  base="http://127.0.0.1:$puerto"
}
