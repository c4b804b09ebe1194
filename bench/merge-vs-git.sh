#!/usr/bin/env bash
# Three-way merge against `git merge-file -p --diff3`, best of three runs each, alternating:
# a 100,000-line text with ten edits per side through `dorsk-dev fusionar --lineas` (goal: at
# most git's time), and a 3,300-line Rust file with five functions edited per side through the
# structural merge of `dorsk-dev fusionar` (goal: under 200 ms), beside git's line merge of the
# same files. Prints the times and the ratios.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
dev="$build/bin/dorsk-dev"
carpeta_temporal tmp -p /dev/shm

# Ten edits per side on lines of their own: left on lines ending in 1000, right on lines ending in 5000.
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "linea %d: el texto de siempre, sin cambios\n", i }' > "$tmp/base.txt"
awk '{ if (NR % 10000 == 1000) print "izquierda cambió " NR; else print }' "$tmp/base.txt" > "$tmp/izq.txt"
awk '{ if (NR % 10000 == 5000) print "derecha cambió " NR; else print }' "$tmp/base.txt" > "$tmp/der.txt"

mejor() { mejor_de 3 "$tmp/salida" "$@"; }  # nanoseconds, the best of three runs
ours=$(mejor "$dev" fusionar "$tmp/base.txt" "$tmp/izq.txt" "$tmp/der.txt" --lineas)
cp "$tmp/salida" "$tmp/nuestra"
git=$(mejor git merge-file -p --diff3 -L izquierda -L base -L derecha "$tmp/izq.txt" "$tmp/base.txt" "$tmp/der.txt")
cmp -s "$tmp/nuestra" "$tmp/salida" || { echo "the merged texts differ" >&2; exit 1; }
awk -v o="$ours" -v g="$git" 'BEGIN {
  printf "lines: 100000, ten edits per side\ngit merge-file:          %.1f ms\ndorsk-dev fusionar --lineas: %.1f ms\nratio git/ours:          %.2f\n",
         g / 1e6, o / 1e6, g / o }'

# 150 functions of 20 lines; the left edits those whose index % 30 is 3, the right 17.
rust() {  # lado, k
  awk -v n=150 -v lado="$1" -v k="$2" 'BEGIN {
    print "use std::collections::HashMap;"; print ""
    for (f = 0; f < n; f++) {
      printf "/// Suma las partes de la entrada %d.\n", f
      printf "pub fn funcion_%d(entrada: &[i64], mapa: &mut HashMap<String, i64>) -> i64 {\n", f
      printf "    let mut total: i64 = 0;\n"
      for (i = 0; i < 12; i++) {
        if (k != "" && f % 30 == k && i == 5) printf "    total += entrada.len() as i64 * %d; // %s\n", i, lado
        else printf "    total += entrada.get(%d).copied().unwrap_or(%d) * %d;\n", i, f, i + 1
      }
      printf "    mapa.insert(\"funcion_%d\".to_string(), total);\n", f
      printf "    if total > %d {\n        return total - %d;\n    }\n    total\n}\n\n", f * 10, f
    }
  }'
}
rust "" "" > "$tmp/base.rs"; rust izquierda 3 > "$tmp/izq.rs"; rust derecha 17 > "$tmp/der.rs"
ours=$(mejor "$dev" fusionar "$tmp/base.rs" "$tmp/izq.rs" "$tmp/der.rs")
cp "$tmp/salida" "$tmp/nuestra"
git=$(mejor git merge-file -p --diff3 -L izquierda -L base -L derecha "$tmp/izq.rs" "$tmp/base.rs" "$tmp/der.rs")
cmp -s "$tmp/nuestra" "$tmp/salida" || { echo "the merged Rust files differ" >&2; exit 1; }
awk -v o="$ours" -v g="$git" -v n="$(wc -l < "$tmp/base.rs")" 'BEGIN {
  printf "\nRust lines: %d, five functions edited per side\ngit merge-file:          %.1f ms\ndorsk-dev fusionar (structural): %.1f ms\nratio git/ours:          %.2f\n",
         n, g / 1e6, o / 1e6, g / o }'
