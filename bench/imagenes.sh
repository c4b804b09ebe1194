#!/usr/bin/env bash
# Image variants and the line diff against their peers, in one run:
#  1. generated 4000x3000 photos, a 1024-pixel variant each by `reducir`, by `vipsthumbnail`
#     (quality 82, 4:4:4, no metadata) and by ImageMagick's `convert` (Lanczos, quality 82,
#     1x1 sampling); images per second and ratios;
#  2. a warm `pelmo build` of a site with 50 such photos against the same build with
#     `responsive_images = false`;
#  3. foreign_diff against `diff --minimal` on 100,000-line files with 1,000 edits.
# Usage: imagenes.sh [build folder]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=$(realpath "${1:-build}")
carpeta_temporal tmp
fotos=${FOTOS:-8}
# The real ImageMagick, not whatever else answers to `convert` first in PATH.
convert=$(command -v convert-im6.q16 || echo /usr/bin/convert)

# A photo-like picture: smooth noise in three bands, then a per-file brightness shift.
vips gaussnoise "$tmp/n.v" 4000 3000 --sigma 60
vips gaussblur "$tmp/n.v" "$tmp/b.v" 3
vips bandjoin "$tmp/b.v $tmp/n.v $tmp/b.v" "$tmp/rgb.v"
mkdir -p "$tmp/fotos"
for i in $(seq 1 "$fotos"); do
  vips linear "$tmp/rgb.v" "$tmp/fotos/f$i.jpg[Q=90]" 1 "$i" --uchar
done
lista=("$tmp"/fotos/f*.jpg)

t0=$(ahora); "$build/bench/reducir_imagenes" 1024 "${lista[@]}" >/dev/null; t1=$(ahora)
vipsthumbnail -s 1024x -o '%s.vt.jpg[Q=82,subsample_mode=off,strip]' "${lista[@]}"; t2=$(ahora)
for f in "${lista[@]}"; do
  "$convert" "$f" -filter Lanczos -resize 1024x -quality 82 -sampling-factor 1x1 -strip "$f.im.jpg"
done
t3=$(ahora)
awk -v n="$fotos" -v o="$(segundos_entre "$t0" "$t1")" -v v="$(segundos_entre "$t1" "$t2")" -v c="$(segundos_entre "$t2" "$t3")" 'BEGIN {
  printf "reducir:        %.2f images/s\nvipsthumbnail:  %.2f images/s\nconvert:        %.2f images/s\n", n / o, n / v, n / c
  printf "ratio reducir/vipsthumbnail: %.2f   reducir/convert: %.2f\n", v / o, c / o }'

# 2. A site with 50 photos shown by one page.
sitio="$tmp/sitio"
"$build/bin/pelmo" new "$sitio" >/dev/null
mkdir -p "$sitio/media"
for i in $(seq 1 50); do
  vips linear "$tmp/rgb.v" "$sitio/media/f$i.jpg[Q=90]" 1 "$((i % 40))" --uchar
  printf '\n![foto %d](/media/f%d.jpg)\n' "$i" "$i" >> "$sitio/content/post/hola.md"
done
construir() { "$build/bin/pelmo" build "$sitio" --out "$tmp/out-$1" >/dev/null 2>&1; }
medir() { mejor_de 5 /dev/null construir "$1"; }  # best of 5 warm builds
construir con  # cold: encodes every variant into .pelmo/variantes
con=$(medir con)
sed -i 's|^url = .*|&\nresponsive_images = false|' "$sitio/pelmo.toml"
construir sin
sin=$(medir sin)
awk -v c="$con" -v s="$sin" 'BEGIN {
  printf "warm build, 50 photos: with variants %.0f ms, without %.0f ms, ratio %.2f\n", c / 1e6, s / 1e6, c / s }'

# 3. The line diff.
python3 - "$tmp/a.txt" "$tmp/b.txt" <<'PY'
import random, sys
random.seed(42)
a = [f"line {random.randrange(20000)} {'x' * random.randrange(40)}\n" for _ in range(100000)]
b = list(a)
for _ in range(1000):
    i = random.randrange(len(b))
    k = random.randrange(3)
    if k == 0: del b[i]
    elif k == 1: b.insert(i, f"new {random.random()}\n")
    else: b[i] = f"changed {random.random()}\n"
open(sys.argv[1], "w").writelines(a); open(sys.argv[2], "w").writelines(b)
PY
t0=$(ahora); ours=$("$build/bench/diff_lineas" "$tmp/a.txt" "$tmp/b.txt"); t1=$(ahora)
gnu=$(diff --minimal "$tmp/a.txt" "$tmp/b.txt" | grep -c '^[<>]' || true); t2=$(ahora)
awk -v o="$(segundos_entre "$t0" "$t1")" -v g="$(segundos_entre "$t1" "$t2")" -v lo="$ours" -v lg="$gnu" 'BEGIN {
  printf "line diff, 100,000 lines, 1,000 edits: foreign_diff %.3f s (%d lines changed), diff --minimal %.3f s (%d), ratio %.2f\n", o, lo, g, lg, g / o }'
