#!/usr/bin/env bash
# A mirror site end to end: `pelmo check` and `pelmo build` of a mirror folder (hidden, "_" and
# site files left out, every other file copied byte for byte, the forms texts and _redirects
# added, a link loop walked once, links out of the folder not followed), then `pelmo publish` to a running `keldo serve`, which
# serves the same bytes. Usage: espejo_test.sh PATH/TO/pelmo PATH/TO/keldo
set -euo pipefail
pelmo=$1
keldo=$2
tmp=$(mktemp -d)
servidor=
fin() {
  [[ -n $servidor ]] && kill "$servidor" 2>/dev/null && wait "$servidor" 2>/dev/null
  rm -rf "$tmp"
}
trap fin EXIT
falla() { echo "FAIL: $*" >&2; exit 1; }
export LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf

m=$tmp/espejo
mkdir -p "$m/blog" "$m/css" "$m/media" "$m/.git" "$m/_borradores" "$m/fonts"
printf 'name = "Espejo"\nurl = "https://espejo.example"\nkind = "static"\n[[languages]]\ncode = "es"\n' >"$m/pelmo.toml"
cat >"$m/index.html" <<'HTML'
<!DOCTYPE html><html><head><title>Casa</title><link rel="stylesheet" href="css/site.css"></head>
<body><a href="blog/">Blog</a> <a href="blog/post.html#c">Post</a> <img src="/media/logo.png" srcset="media/logo.png 1x, media/logo@2x.png 2x">
<a href="mailto:a@b">m</a> <a href="contacto.html?x=1">roto</a></body></html>
HTML
printf '<p><a href="../index.html">inicio</a> <a href="../../fuera.html">fuera</a></p>\n' >"$m/blog/post.html"
printf '<h1>Blog</h1><a href="post.html">p</a>\n' >"$m/blog/index.html"
printf 'body{margin:0}\n' >"$m/css/site.css"
head -c 3000 /dev/urandom >"$m/media/logo.png"
head -c 2000 /dev/urandom >"$m/fonts/a b.woff2"
printf '// forms\n' >"$m/pelmo-forms.js"
printf '/viejo /blog/ 301\n' >"$m/_redirects"
printf 'x\n' >"$m/.git/config"
printf '<p>borrador</p>\n' >"$m/_borradores/b.html"
ln -s .. "$m/blog/arriba"
mkdir -p "$tmp/host"
printf 'root:secreto\n' >"$tmp/host/shadow"
ln -s "$tmp/host" "$m/etc"
ln -s ../../host/shadow "$m/blog/shadow.html"

salida=$("$pelmo" check "$m" 2>"$tmp/err") || falla "check: $(cat "$tmp/err")"
[[ $salida == "ok: 3 pages, 3 broken references" ]] || falla "check printed «$salida»"
grep -q "index.html: broken reference: contacto.html?x=1" "$tmp/err" || falla "no lint line: $(cat "$tmp/err")"
grep -q "blog/post.html: broken reference: ../../fuera.html" "$tmp/err" || falla "no lint line: $(cat "$tmp/err")"
grep -q "index.html: broken reference: media/logo@2x.png" "$tmp/err" || falla "no lint line: $(cat "$tmp/err")"

out=$tmp/publico
"$pelmo" build "$m" --out "$out" >"$tmp/out" 2>"$tmp/err" || falla "build: $(cat "$tmp/err")"
grep -qx "9 files in $out" "$tmp/out" || falla "build printed $(cat "$tmp/out")"
for f in index.html blog/post.html blog/index.html css/site.css media/logo.png "fonts/a b.woff2" pelmo-forms.js _redirects; do
  cmp -s "$m/$f" "$out/$f" || falla "$f differs from its source"
done
grep -q '"version":1' "$out/pelmo-forms.json" || falla "no forms texts"
for f in pelmo.toml .git _borradores blog/arriba etc blog/shadow.html; do [[ ! -e $out/$f ]] || falla "$f was built"; done
[[ $(find "$out" -type f | wc -l) == 9 ]] || falla "unexpected files: $(find "$out" -type f)"

if ! command -v curl >/dev/null || ! command -v python3 >/dev/null; then
  echo "SKIP: no curl or python3 for the served part"
  exit 0
fi
"$keldo" keygen --out "$tmp/clave" >"$tmp/claves.txt" 2>&1 || falla "keygen"
publica=$(grep -oE '[0-9a-f]{64}' "$tmp/claves.txt" | head -1)
puerto=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$tmp/keldo.conf" <<EOF
(listen: [(address: "127.0.0.1:$puerto")], store: Some("$tmp/almacen"), trees: {"espejo": ["$publica"]},
 sites: [(names: ["*"], tls: Off, routes: [(actions: [Tree(tree: "espejo")])])])
EOF
"$keldo" serve --config "$tmp/keldo.conf" --control "$tmp/control.sock" --no-acme >"$tmp/serve.out" 2>"$tmp/serve.err" &
servidor=$!
for _ in $(seq 100); do [[ -S $tmp/control.sock ]] && break; sleep 0.05; done
"$pelmo" publish "$m" --tree espejo --key "$tmp/clave" --control "$tmp/control.sock" >"$tmp/out" 2>"$tmp/err" ||
  falla "publish: $(cat "$tmp/err")"
grep -qE "^published espejo [0-9a-f]{64} \(9 files" "$tmp/out" || falla "publish printed $(cat "$tmp/out")"
for f in index.html blog/post.html css/site.css media/logo.png pelmo-forms.json; do
  curl -sf "http://127.0.0.1:$puerto/$f" -o "$tmp/servido" || falla "/$f is not served: $(cat "$tmp/serve.err")"
  cmp -s "$tmp/servido" "$out/$f" || falla "/$f is served with other bytes"
done
curl -sf "http://127.0.0.1:$puerto/fonts/a%20b.woff2" -o "$tmp/servido" || falla "/fonts/a%20b.woff2 is not served"
cmp -s "$tmp/servido" "$m/fonts/a b.woff2" || falla "the font is served with other bytes"
[[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$puerto/.git/config") == 404 ]] || falla "/.git/config is served"
[[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$puerto/pelmo.toml") == 404 ]] || falla "/pelmo.toml is served"
echo "ok"
