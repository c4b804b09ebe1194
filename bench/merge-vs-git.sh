#!/usr/bin/env bash
# Three-way merge against `git merge-file -p --diff3`, best of three runs each, alternating:
# a 100,000-line text with ten edits per side through `dorsk-dev fusionar --lineas` (goal: at
# most git's time); prints both times and the ratio.
set -euo pipefail
build=${1:-build}
dev="$build/bin/dorsk-dev"
tmp=$(mktemp -d -p /dev/shm); trap 'rm -rf "$tmp"' EXIT

# Ten edits per side on lines of their own: left on lines ending in 1000, right on lines ending in 5000.
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "linea %d: el texto de siempre, sin cambios\n", i }' > "$tmp/base.txt"
awk '{ if (NR % 10000 == 1000) print "izquierda cambió " NR; else print }' "$tmp/base.txt" > "$tmp/izq.txt"
awk '{ if (NR % 10000 == 5000) print "derecha cambió " NR; else print }' "$tmp/base.txt" > "$tmp/der.txt"

tiempo() {  # nanoseconds of one run; a merge exits 0 when clean
  local start end
  start=$(date +%s%N); "$@" > "$tmp/salida"; end=$(date +%s%N)
  echo $((end - start))
}
mejor() {  # best of three runs of the command given by name
  local best=999999999999 t
  for _ in 1 2 3; do t=$(tiempo "$@"); [ "$t" -lt "$best" ] && best=$t; done
  echo "$best"
}
ours=$(mejor "$dev" fusionar "$tmp/base.txt" "$tmp/izq.txt" "$tmp/der.txt" --lineas)
cp "$tmp/salida" "$tmp/nuestra"
git=$(mejor git merge-file -p --diff3 -L izquierda -L base -L derecha "$tmp/izq.txt" "$tmp/base.txt" "$tmp/der.txt")
cmp -s "$tmp/nuestra" "$tmp/salida" || { echo "the merged texts differ" >&2; exit 1; }
awk -v o="$ours" -v g="$git" 'BEGIN {
  printf "lines: 100000, ten edits per side\ngit merge-file:          %.1f ms\ndorsk-dev fusionar --lineas: %.1f ms\nratio git/ours:          %.2f\n",
         g / 1e6, o / 1e6, g / o }'
