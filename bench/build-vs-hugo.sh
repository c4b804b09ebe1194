#!/usr/bin/env bash
# Whole-site build: `pelmo build SITE --out DIR` against Hugo on the same Markdown files (posts
# in Spanish, each with an English translation; TOML front matter with title, date, tags and
# description; about 250 words of Markdown each), paginated listings, tag pages, feeds and
# sitemap on both sides. Two sizes: 10,000 and 100,000 entry files (ENTRIES to choose). Both
# programs run pinned to the same CPUs (CPUS, default 0-3) one after the other, each from a
# cold process into an empty folder, RUNS times (default 3); each run prints both wall times,
# peak memory and the ratios pelmo/hugo.
#   bench/build-vs-hugo.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
source "$(dirname "$0")/sitio_blog.sh"
build=${1:-build}
CPUS=${CPUS:-0-3}
RUNS=${RUNS:-3}
ENTRIES=${ENTRIES:-10000 100000}
pelmo="$build/bin/pelmo"
requerir hugo
requerir_construido "$pelmo"
carpeta_temporal tmp
# BENCH_KEEP=1 keeps the generated sites and outputs (their folder is printed) for profiling.
[ -z "${BENCH_KEEP:-}" ] || echo "sites in $tmp"

# medir OUT CMD...: runs CMD pinned to CPUS into an empty OUT; prints "wall_ms peak_kib".
# Standard error goes to a file: pelmo prints one warning line per translation of this site.
medir() {
  local salida=$1; shift
  rm -rf "$salida"
  /usr/bin/time -f '%e %M' -o "$tmp/tiempo" taskset -c "$CPUS" "$@" >/dev/null 2>"$tmp/errores"
  awk '{ printf "%d %d\n", $1 * 1000, $2 }' "$tmp/tiempo"
}

for n in $ENTRIES; do
  sitio="$tmp/$n"
  generar "$sitio" "$n"
  sync
  echo "== $n entries, CPUs $CPUS"
  for r in $(seq "$RUNS"); do
    read -r pw pm < <(medir "$sitio/pelmo-out" "$pelmo" build "$sitio/pelmo" --out "$sitio/pelmo-out")
    read -r hw hm < <(medir "$sitio/hugo-out" hugo --quiet --source "$sitio/hugo" --destination "$sitio/hugo-out")
    [ "$r" = 1 ] && echo "files: pelmo $(find "$sitio/pelmo-out" -type f | wc -l), hugo $(find "$sitio/hugo-out" -type f | wc -l)"
    awk -v r="$r" -v pw="$pw" -v hw="$hw" -v pm="$pm" -v hm="$hm" 'BEGIN {
      printf "run %d: pelmo %d ms %d MiB, hugo %d ms %d MiB; pelmo/hugo wall %.2f, memory %.2f\n",
             r, pw, pm / 1024, hw, hm / 1024, pw / hw, pm / hm }'
  done
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$sitio"
done
