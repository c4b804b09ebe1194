#!/usr/bin/env bash
# The colour palette of a generated 5,000-file mirror (3,000 style sheets, 2,000 pages with style
# elements and attributes) read by `espejo-dev paleta` against a `grep -ohE` pipeline that pulls
# the same colour notations out of the same files and counts them (sort | uniq -c | sort -rn).
# Processor time (user + system, children included), best of three; prints files/s and the ratio
# (peer time / ours: above 1 means we are faster).
#   bench/paleta.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=$(cd "${1:-build}" && pwd)
requerir_construido "$build/bin/espejo-dev"
requerir /usr/bin/time
carpeta_temporal tmp
m=$tmp/espejo

/usr/bin/python3 - "$m" <<'PY'
import os, random, sys
m = sys.argv[1]
random.seed(5)
def color():
    r, g, b = (random.randrange(0, 256, 17) for _ in range(3))
    k = random.randrange(6)
    if k == 0: return f"#{r:02x}{g:02x}{b:02x}"
    if k == 1: return f"#{r >> 4:x}{g >> 4:x}{b >> 4:x}"
    if k == 2: return f"#{r:02X}{g:02X}{b:02X}80"
    if k == 3: return f"rgb({r}, {g}, {b})"
    if k == 4: return f"rgba({r}, {g}, {b}, .5)"
    return f"rgb({r} {g} {b} / 40%)"
def regla(i):
    return (f".c{i} {{ color: {color()}; background: {color()}; margin: 0 auto; padding: 1rem 2rem; "
            f"font-family: 'Open Sans', Arial, sans-serif; border-bottom: 1px solid {color()} }}\n")
for k in range(3000):
    d = f"{m}/css/s{k % 30:02d}"
    os.makedirs(d, exist_ok=True)
    open(f"{d}/h{k:04d}.css", "w").write("/* sheet */\n" + "".join(regla(i) for i in range(60)))
for k in range(2000):
    d = f"{m}/p{k % 40:02d}"
    os.makedirs(d, exist_ok=True)
    cuerpo = "".join(f'<p style="color: {color()}">Un párrafo de texto corriente, número {i}, sin más.</p>\n' for i in range(40))
    open(f"{d}/p{k:04d}.html", "w").write(
        f'<!DOCTYPE html><html><head><title>{k}</title><style>{"".join(regla(i) for i in range(15))}</style>'
        f'</head><body>{cuerpo}</body></html>\n')
PY
archivos=$(find "$m" -type f | wc -l)

cat >"$tmp/grep.sh" <<'SH'
grep -rohE --include='*.css' --include='*.html' '#[0-9a-fA-F]{3,8}\b|[rR][gG][bB][aA]?\([^)]*\)' "$1" |
  tr 'A-Z' 'a-z' | sort | uniq -c | sort -rn
SH
"$build/bin/espejo-dev" paleta "$m" | /usr/bin/python3 -c "import json,sys; p=json.load(sys.stdin); print(f'{len(p)} colours, {sum(x[\"count\"] for x in p)} occurrences')"
nuestro=$(mejor_cpu "$build/bin/espejo-dev" paleta "$m")
ajeno=$(mejor_cpu bash "$tmp/grep.sh" "$m")
/usr/bin/python3 - "$archivos" "$nuestro" "$ajeno" <<'PY'
import sys
f, n, a = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print(f"palette of {f} files: espejo-dev paleta {n:.3f} s ({f/n:,.0f} files/s), grep pipeline {a:.3f} s ({f/a:,.0f} files/s), ratio {a/n:.2f}x")
PY
