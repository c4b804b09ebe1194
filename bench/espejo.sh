#!/usr/bin/env bash
# The design mirror against real peers on the same inputs, each side a cold process:
#  1. parse + serialize throughput: `espejo-dev roundtrip` against parse5's serialize(parse())
#     in node, over the mirror-shaped test pages grown and repeated to about 43 MB;
#  2. `pelmo check` of a generated 2,000-page mirror (every page read and its references
#     looked up) against Debian's `linkchecker` crawling the same folder offline.
# Prints both figures and the ratios (peer time / our time: above 1 means we are faster). Times
# are processor times (user + system, best of three): on a machine shared with other builds,
# wall times measure the neighbours more than the programs.
#   bench/espejo.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=$(cd "${1:-build}" && pwd)
raiz=$(cd "$(dirname "$0")/.." && pwd)
requerir_construido "$build/bin/espejo-dev" "$build/bin/pelmo"
requerir linkchecker /usr/bin/time
npm_dir=$build/npm-html
[ -d "$npm_dir/node_modules/parse5" ] || npm install --silent --no-audit --no-fund --prefix "$npm_dir" parse5 >&2
carpeta_temporal tmp
chmod 755 "$tmp"  # linkchecker run as root reads as "nobody"

# 1. parse + serialize
# The test pages grown to about 55 KB each, as real ones are, keeping their structure; 100 copies.
python3 - "$tmp" "$raiz"/pelmo/pelmo-espejo/tests/fixtures/paginas/*.html <<'PY'
import os, sys
tmp, fuentes = sys.argv[1], sys.argv[2:]
cuerpo = b''.join(b'<div class="entrada"><h2>T\xc3\xadtulo %d</h2><p>Un p\xc3\xa1rrafo con <a href="p%d.html">enlace</a> '
                  b'y <em>\xc3\xa9nfasis</em> &amp; m\xc3\xa1s.</p></div>\n' % (k, k) for k in range(400))
for f in fuentes:
    t = open(f, 'rb').read()
    i = t.rfind(b'</body>')
    grande = t[:i] + cuerpo + t[i:] if i >= 0 else t + cuerpo
    for n in range(100):
        open(os.path.join(tmp, f"p{n}-{os.path.basename(f)}"), 'wb').write(grande)
PY
archivos=("$tmp"/p*-*.html)
bytes=$(cat "${archivos[@]}" | wc -c)
cat >"$tmp/parse5.mjs" <<'JS'
import { createRequire } from 'node:module';
import { readFileSync, writeSync } from 'node:fs';
const requerir = createRequire(process.argv[2] + '/node_modules/x.js');
const parse5 = requerir('parse5');
for (const f of process.argv.slice(3)) writeSync(1, parse5.serialize(parse5.parse(readFileSync(f, 'utf8'))));
JS
nuestro=$(mejor_cpu "$build/bin/espejo-dev" roundtrip "${archivos[@]}")
ajeno=$(mejor_cpu node "$tmp/parse5.mjs" "$npm_dir" "${archivos[@]}")
python3 - "$bytes" "$nuestro" "$ajeno" <<'PY'
import sys
b, n, a = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print(f"parse+serialize {b/1e6:.1f} MB: espejo-dev {n:.3f} s ({b/1e6/n:.1f} MB/s), parse5 {a:.3f} s ({b/1e6/a:.1f} MB/s), ratio {a/n:.2f}x")
PY

# 2. reference check of a 2,000-page mirror
m=$tmp/espejo
python3 - "$m" <<'PY'
import os, random, sys
m = sys.argv[1]
random.seed(3)
os.makedirs(f"{m}/css", exist_ok=True)
open(f"{m}/pelmo.toml", "w").write('name = "B"\nurl = "https://b.example"\nkind = "static"\n[[languages]]\ncode = "es"\n')
open(f"{m}/css/site.css", "w").write("body{margin:0}\n")
secciones = [f"s{k:02d}" for k in range(20)]
for s in secciones:
    os.makedirs(f"{m}/{s}/img", exist_ok=True)
    for j in range(5):
        open(f"{m}/{s}/img/i{j}.png", "wb").write(b"\x89PNG" + bytes(200))
    enlaces = "".join(f'<li><a href="p{j:03d}.html">p{j}</a></li>' for j in range(100))
    open(f"{m}/{s}/index.html", "w").write(f'<!DOCTYPE html><title>{s}</title><link rel=stylesheet href="../css/site.css"><ul>{enlaces}</ul>')
    for j in range(100):
        texto = " ".join(random.choice("sol luna río casa piedra agua".split()) for _ in range(300))
        otros = "".join(f'<a href="p{random.randrange(100):03d}.html">otra</a> ' for _ in range(3))
        roto = '<a href="falta.html">rota</a>' if j % 10 == 0 else ""
        open(f"{m}/{s}/p{j:03d}.html", "w").write(
            f'<!DOCTYPE html><html><head><title>{s} {j}</title><link rel="stylesheet" href="../css/site.css"></head>'
            f'<body><nav><a href="../index.html">inicio</a> <a href="index.html">{s}</a></nav><main><h1>{j}</h1>'
            f'<p>{texto}</p><img src="img/i{j%5}.png" srcset="img/i{j%5}.png 1x, img/i{(j+1)%5}.png 2x">{otros}{roto}'
            f'<a href="#arriba">arriba</a> <a href="https://example.org/">fuera</a></main></body></html>')
enlaces = "".join(f'<li><a href="{s}/index.html">{s}</a></li>' for s in secciones)
open(f"{m}/index.html", "w").write(f'<!DOCTYPE html><title>B</title><link rel=stylesheet href="css/site.css"><ul>{enlaces}</ul>')
PY
chmod -R a+rX "$m"
"$build/bin/pelmo" check "$m" 2>/dev/null | tail -1
nuestro=$(mejor_cpu "$build/bin/pelmo" check "$m")
# Local files only: --ignore-url skips every http(s) address, so nothing leaves the machine.
ajeno=$(mejor_cpu linkchecker --no-status --no-warnings --ignore-url='^https?:' -o none "file://$m/index.html")
python3 - "$nuestro" "$ajeno" <<'PY'
import sys
n, a = float(sys.argv[1]), float(sys.argv[2])
print(f"2,000-page mirror check: pelmo check {n:.3f} s, linkchecker {a:.3f} s, ratio {a/n:.2f}x")
PY
