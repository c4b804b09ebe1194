#!/usr/bin/env bash
# `keldo log stats` against goaccess on the same 10^6 requests: keldo reads its binary log,
# goaccess the same requests as JSON access-log lines (--log-format=CADDY), both single
# threaded, output to /dev/null. Prints wall seconds, records/s and goaccess/keldo.
#   N (default 1000000)   bench/log-stats-vs-goaccess.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
N=${N:-1000000}
requerir goaccess hyperfine
carpeta_temporal WORK /tmp/log-stats-XXXXXX
"$BUILD/bench/registros_generar" "$N" "$WORK/access.bin" "$WORK/access.json"
echo "log-stats-vs-goaccess: $N requests, binary $(du -h "$WORK/access.bin" | cut -f1), JSON $(du -h "$WORK/access.json" | cut -f1)"
hyperfine --warmup 1 --runs 3 --export-json "$WORK/h.json" \
  -n keldo "LANGUAGE=en-US $BUILD/bin/keldo log stats $WORK/access.bin >/dev/null" \
  -n goaccess "goaccess $WORK/access.json --log-format=CADDY -o $WORK/r.csv >/dev/null 2>&1" >/dev/null
python3 -c 'import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
for k, v in r.items(): print(f"{k:<9} {v:7.2f} s  {n / v:12.0f} records/s")
print("keldo is %.2fx goaccess" % (r["goaccess"] / r["keldo"]))' "$WORK/h.json" "$N"
