#!/usr/bin/env bash
# Nothing outside a site folder reaches a build, and nothing in it makes `pelmo check` or
# `pelmo build` wait. For a content site and a mirror site (its files at the site folder, and
# under `root`), each place a build reads becomes in turn a link to a file outside, a link to a
# folder outside, a FIFO and a link to /dev/zero. Every run is bounded by `timeout`, so a
# regression fails instead of hanging; the outside secret must never show in the output folder
# nor in what pelmo prints. Usage: fuera_del_sitio_test.sh PATH/TO/pelmo
set -euo pipefail
pelmo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
falla() { echo "FAIL: $*" >&2; exit 1; }
export LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf

# Outside: a file, and a folder holding what each reader would take (an entry, a template, a
# texts file, a page, a media file).
f=$tmp/fuera
mkdir -p "$f/carpeta/post"
printf 'root:SECRETO:19000::::::\n' >"$f/shadow"
printf '+++\ntitle = "SECRETO"\nstate = "published"\n+++\nSECRETO\n' >"$f/carpeta/post/shadow.md"
printf '<p>SECRETO</p>\n' >"$f/carpeta/shadow.html"
printf 'draft = "SECRETO"\n' >"$f/carpeta/es.toml"
printf 'SECRETO\n' >"$f/carpeta/shadow"

contenido=$tmp/base-contenido
"$pelmo" new "$contenido" >/dev/null 2>&1 || falla "new"
printf '/viejo / 301\n' >"$contenido/_redirects"
mkdir -p "$contenido/media" "$contenido/assets"
printf 'png' >"$contenido/media/a.png"
printf 'body{}' >"$contenido/assets/a.css"

espejo() {  # $1: folder, $2: the root under it ("" for the folder itself)
  local r=$1${2:+/$2}
  mkdir -p "$r/blog" "$1/media"
  printf 'name = "E"\nurl = "https://e.example"\nkind = "static"\n%s[[languages]]\ncode = "es"\n' \
    "${2:+root = \"$2\"
}" >"$1/pelmo.toml"
  printf '<p>i</p>\n' >"$r/index.html"
  printf '<p>b</p>\n' >"$r/blog/index.html"
  printf '/viejo / 301\n' >"$r/_redirects"
  printf 'png' >"$1/media/a.png"
}
espejo "$tmp/base-espejo" ""
espejo "$tmp/base-raiz" "pub"

# A place replaced by one kind of thing.
poner() {  # $1: path, $2: what
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  case $2 in
    archivo) ln -s "$f/shadow" "$1" ;;
    carpeta) ln -s "$f/carpeta" "$1" ;;
    fifo) mkfifo "$1" ;;
    cero) ln -s /dev/zero "$1" ;;
  esac
}

casos=0
probar() {  # $1: base site, $2: place
  local que s o
  for que in archivo carpeta fifo cero; do
    s=$tmp/sitio o=$tmp/salida
    rm -rf "$s" "$o"
    cp -a "$1" "$s"
    poner "$s/$2" "$que"
    for orden in check build; do
      local args=("$orden" "$s")
      [[ $orden == build ]] && args+=(--out "$o")
      local codigo=0
      timeout 30 "$pelmo" "${args[@]}" >"$tmp/dicho" 2>&1 || codigo=$?
      [[ $codigo == 124 ]] && falla "$orden waited with $2 as $que ($(basename "$1"))"
      grep -q SECRETO "$tmp/dicho" && falla "$orden printed the secret with $2 as $que ($(basename "$1")): $(cat "$tmp/dicho")"
      if [[ -d $o ]] && grep -rqa SECRETO "$o"; then
        falla "$orden published the secret with $2 as $que ($(basename "$1")): $(grep -rla SECRETO "$o")"
      fi
    done
    casos=$((casos + 1))
  done
}

for lugar in pelmo.toml _redirects media media/a.png assets assets/a.css templates templates/post.html content \
  content/post content/post/hola.md texts texts/es.toml; do
  probar "$contenido" "$lugar"
done
for lugar in pelmo.toml _redirects media media/a.png blog blog/index.html index.html; do
  probar "$tmp/base-espejo" "$lugar"
done
for lugar in pelmo.toml pub pub/_redirects media media/a.png pub/blog pub/blog/index.html pub/media; do
  probar "$tmp/base-raiz" "$lugar"
done

# The untouched sites still build, with their own redirects and media.
for b in "$contenido" "$tmp/base-espejo" "$tmp/base-raiz"; do
  rm -rf "$tmp/salida"
  "$pelmo" build "$b" --out "$tmp/salida" >/dev/null 2>"$tmp/err" || falla "build of $(basename "$b"): $(cat "$tmp/err")"
  [[ $(cat "$tmp/salida/_redirects") == "/viejo / 301" ]] || falla "no _redirects built for $(basename "$b")"
  [[ $(cat "$tmp/salida/media/a.png") == png ]] || falla "no media built for $(basename "$b")"
done
echo "ok: $casos cases"
