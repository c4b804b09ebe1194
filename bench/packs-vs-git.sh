#!/usr/bin/env bash
# The version repository's pack store against git's object store, in one run, on two sets of the
# same blobs: 1 GiB of 1 MiB compressible pieces, and 100,000 records of 1 KiB. Writing and
# flushing: `dorsk-dev paquetes cargar` against `git fast-import`; reading every record back:
# `dorsk-dev paquetes volcar` against `git cat-file --batch-all-objects --batch`. Prints the rates
# and the ratios ours/git (above 1: ours is faster).
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
dev="$build/bin/dorsk-dev"
carpeta_temporal tmp

# Hex text of random bytes, with the piece's number in front: about 2:1 for zstd and zlib.
python3 - "$tmp" <<'PY'
import random, sys
tmp = sys.argv[1]
for nombre, cuantas, largo in (("grande", 1024, 1 << 20), ("chico", 100000, 1024)):
    with open(f"{tmp}/{nombre}.raw", "wb") as raw, open(f"{tmp}/{nombre}.fi", "wb") as fi:
        for i in range(cuantas):
            cabeza = f"pieza {i}\n".encode()
            pieza = (cabeza + random.Random(i).randbytes(largo // 2).hex().encode())[:largo]
            raw.write(pieza)
            fi.write(b"blob\ndata %d\n" % largo + pieza + b"\n")
PY

segundos() { ns_a_s "$(cronometrar /dev/null "$@")"; }

for conjunto in grande:1048576 chico:1024; do
  nombre=${conjunto%%:*}; largo=${conjunto##*:}
  mib=$(awk -v b=$(stat -c %s "$tmp/$nombre.raw") 'BEGIN { print b / 1048576 }')
  git init -q --bare "$tmp/$nombre.git"
  t_gw=$(segundos sh -c "git -C '$tmp/$nombre.git' fast-import --quiet < '$tmp/$nombre.fi'")
  t_dw=$(segundos sh -c "'$dev' paquetes cargar '$tmp/$nombre.dorsk' --largo $largo < '$tmp/$nombre.raw' > /dev/null")
  t_gr=$(segundos sh -c "git -C '$tmp/$nombre.git' cat-file --batch-all-objects --batch > /dev/null")
  t_dr=$(segundos sh -c "'$dev' paquetes volcar '$tmp/$nombre.dorsk' > /dev/null")
  awk -v n="$nombre" -v m="$mib" -v gw="$t_gw" -v dw="$t_dw" -v gr="$t_gr" -v dr="$t_dr" 'BEGIN {
    printf "%s (%.0f MiB): write ours %.0f MiB/s, git %.0f MiB/s, ratio %.2f; read ours %.0f MiB/s, git %.0f MiB/s, ratio %.2f\n",
           n, m, m / dw, m / gw, gw / dw, m / dr, m / gr, gr / dr }'
  du -sh "$tmp/$nombre.dorsk" "$tmp/$nombre.git" | sed 's|'"$tmp"'/||'
done
