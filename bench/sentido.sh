#!/usr/bin/env bash
# The meaning index's cost at build: a generated site of 2,000 entries built with semantic_search
# on (warm vector cache, the stand-in daemon with its cheap model) and off; prints the added wall
# time of the step (goal ≤ 5 %). Then the .vec encoder against numpy writing the same float32
# matrix with tofile (goal ≥ 1.0×).
#   bench/sentido.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
pelmo=$build/bin/pelmo
codificar=$build/bench/sentido_codificar
falso=$(dirname "$0")/../lokia/lokia-verbo-daemon/tests/fixtures/verbo_falso.py
py=/usr/bin/python3
requerir_construido "$pelmo" "$codificar"
"$py" -c 'import numpy' 2>/dev/null || { echo "python3-numpy is missing (scripts/install-deps)" >&2; exit 1; }
carpeta_temporal tmp

"$pelmo" new "$tmp/sitio" >/dev/null
sed -i '0,/required = true/! s/required = true/required = false/' "$tmp/sitio/pelmo.toml"
"$py" - "$tmp/sitio/content/post" <<'PY'
import random, sys
random.seed(3)
palabras = "sol luna río montaña camino piedra agua fuego viento tierra casa puerta libro noche día".split()
for i in range(2000):
    texto = " ".join(random.choice(palabras) for _ in range(250))
    with open(f"{sys.argv[1]}/e{i:04d}.md", "w") as f:
        f.write(f'+++\nslug = "e{i}"\ntitle = "Entrada {i}"\nstate = "published"\ndate = 2026-01-01\n'
                f'description = "Resumen {i}"\n+++\n{texto}\n')
PY
export PELMO_EMBEDDER=$tmp/verbo.sock
lanzar "$py" "$falso" "$PELMO_EMBEDDER" --dim 384 >"$tmp/listo"
reintentar test -s "$tmp/listo" || fallar "the stand-in embedder did not start"

mejor() { ns_a_ms "$(mejor_de 3 /dev/null "$pelmo" build "$tmp/sitio" --out "$tmp/out" 2>/dev/null)"; }  # best of 3 builds
sed -i '0,/^author = /s//semantic_search = true\nauthor = /' "$tmp/sitio/pelmo.toml"
"$pelmo" build "$tmp/sitio" --out "$tmp/out" >/dev/null 2>&1  # fills the vector cache
con=$(mejor)
ls "$tmp/out/pelmo-search/"*.vec >/dev/null
sed -i 's/^semantic_search = true$/semantic_search = false/' "$tmp/sitio/pelmo.toml"
sin=$(mejor)
echo "build of 2,000 entries: ${sin} ms without the meaning index, ${con} ms with it (warm cache): +$(( (con - sin) * 100 / sin )) %"

n=20000; d=384
nuestro=$("$codificar" $n $d 10)
numpy=$("$py" - $n $d "$tmp/m.f32" <<'PY'
import numpy, sys, time
n, d, ruta = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
m = (numpy.arange(n * d, dtype=numpy.float32) * 1e-3).reshape(n, d)
t0 = time.perf_counter()
for _ in range(10):
    m.tofile(ruta)
print("%.1f" % (n * d * 4 * 10 / (time.perf_counter() - t0) / 1e6))
PY
)
echo ".vec encoding of $n×$d floats: $nuestro MB/s; numpy tofile: $numpy MB/s; ratio $("$py" -c "print(round($nuestro/$numpy, 2))")"
