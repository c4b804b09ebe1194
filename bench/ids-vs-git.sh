#!/usr/bin/env bash
# Object ids of the same 10,000 files (about 100 MB, in /dev/shm) through
# `dorsk-dev objeto --stdin-paths` and `git hash-object --stdin-paths`, the best of three warm
# runs each, alternating; prints both rates and the ratio (goal: at least git's rate).
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
dev="$build/bin/dorsk-dev"
carpeta_temporal tmp -p /dev/shm
mkdir "$tmp/f"
head -c $((10000 * 10000)) /dev/urandom | split -b 10000 -a 4 -d - "$tmp/f/"
find "$tmp/f" -type f | sort > "$tmp/lista"
mb=$(du -sbL "$tmp/f" | awk '{ print $1 / 1e6 }')
tiempo() { cronometrar "$tmp/salida" "$@" < "$tmp/lista"; }  # nanoseconds, reading the list
"$dev" objeto --stdin-paths < "$tmp/lista" > /dev/null       # warm
git hash-object --stdin-paths < "$tmp/lista" > /dev/null
ours=999999999999; git=999999999999
for _ in 1 2 3; do
  t=$(tiempo "$dev" objeto --stdin-paths); [ "$t" -lt "$ours" ] && ours=$t
  [ "$(wc -l < "$tmp/salida")" -eq 10000 ]
  t=$(tiempo git hash-object --stdin-paths); [ "$t" -lt "$git" ] && git=$t
done
ours=$(ns_a_s "$ours"); git=$(ns_a_s "$git")
awk -v mb="$mb" -v o="$ours" -v g="$git" 'BEGIN {
  printf "files: 10000, %.0f MB\ngit hash-object:  %.0f MB/s (%.3f s)\ndorsk-dev objeto: %.0f MB/s (%.3f s)\nratio ours/git:   %.2f\n",
         mb, mb / g, g, mb / o, o, g / o }'
