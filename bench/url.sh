#!/usr/bin/env bash
# Web addresses: 200,000 (base, reference) pairs resolved and serialized by `absorber-dev url`
# and by node's URL, each reading the same "BASE<TAB>REF" lines and printing one result a line.
# Processor time (user + system), best of three; also counts the lines where the two differ.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
requerir node python3
requerir_construido "$build/bin/absorber-dev"
carpeta_temporal tmp
python3 - "$tmp/pares.tsv" <<'PY'
import random, sys
r = random.Random(30)
bases = ["https://www.example.com/blog/2024/05/post-title/?utm=1#top", "http://example.org/a/b/c.html",
         "https://shop.example.com:8443/", "http://[2001:db8::1]/x/y", "https://xn--maana-pta.com/p"]
piezas = ["../", "./", "img/", "a.png", "style.css?ver=6.4.2", "/wp-content/uploads/2024/05/photo-1024x768.jpg",
          "?page=2", "#section", "//cdn.example.net/lib.js", "https://other.example/x?q=a b", "\\a\\b",
          "%2e%2e/", "ñandú/", "mailto:x@y.z", "post-", "-1/", "index.php?p=12&lang=es", " ", "data:,x",
          "HTTP://EXAMPLE.COM:80/", "http://0x7f.1/", "https://mañana.com/", "%20", "@", "..", "/"]
with open(sys.argv[1], "w") as f:
    for _ in range(200000):
        ref = "".join(r.choice(piezas) for _ in range(r.randint(1, 4)))
        f.write(r.choice(bases) + "\t" + ref + "\n")
PY
cat >"$tmp/url.js" <<'JS'
const lineas = require('fs').readFileSync(process.argv[2], 'utf8').split('\n');
const salida = [];
for (const l of lineas) {
  if (!l) continue;
  const t = l.indexOf('\t');
  let r = 'error';
  try { r = new URL(l.slice(t + 1), l.slice(0, t)).href; } catch (e) {}
  salida.push(r);
}
process.stdout.write(salida.join('\n') + '\n');
JS
"$build/bin/absorber-dev" url <"$tmp/pares.tsv" >"$tmp/nuestro"
node "$tmp/url.js" "$tmp/pares.tsv" >"$tmp/suyo"
distintas=$(paste -d '\n' "$tmp/nuestro" "$tmp/suyo" | paste - - | awk -F'\t' '$1 != $2' | wc -l)
nuestro=$(mejor_cpu sh -c "'$build/bin/absorber-dev' url <'$tmp/pares.tsv'")
suyo=$(mejor_cpu node "$tmp/url.js" "$tmp/pares.tsv")
awk -v o="$nuestro" -v s="$suyo" -v d="$distintas" 'BEGIN {
  printf "ours (absorber-dev url): %.0f pairs/s (%.2f s)\nnode URL:                %.0f pairs/s (%.2f s)\n", 200000 / o, o, 200000 / s, s
  printf "ratio ours/node: %.2f\nlines that differ: %d of 200000\n", s / o, d }'
