#!/usr/bin/env bash
# BLAKE3 over 256 MiB: our hasher on a buffer in memory against `b3sum --num-threads 1` on a
# file in /dev/shm (memory too), in one run; prints both rates and the ratio.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
carpeta_temporal tmp -p /dev/shm
head -c $((256 << 20)) /dev/urandom > "$tmp/datos"
b3sum --num-threads 1 "$tmp/datos" >/dev/null  # warm
peer=$(awk -v s="$(ns_a_s "$(cronometrar /dev/null b3sum --num-threads 1 "$tmp/datos")")" 'BEGIN { print 256 / s }')
ours=$("$build/bench/blake3_bench" --benchmark_filter='BM_Blake3/268435456' --benchmark_format=csv 2>/dev/null \
       | awk -F, '/BM_Blake3/ { print $6 / 1048576 }')
awk -v p="$peer" -v o="$ours" 'BEGIN { printf "b3sum (1 thread): %.0f MiB/s\nours:             %.0f MiB/s\nratio ours/b3sum: %.2f\n", p, o, o / p }'
