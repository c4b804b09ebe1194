#!/usr/bin/env bash
# `pelmo backup` / `restore` / `restore --check` on a generated installation (2,000 site
# files, 300 MB of blobs in a tree store) against `tar -cf`, `tar -xf` + `sync` of the same
# folders and `b3sum` of the backup file, in one run; prints MB/s and the ratios (>= 1: ours
# is at least as fast).
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
pelmo=$build/bin/pelmo
carpeta_temporal tmp
export LANGUAGE=en_US

"$pelmo" new "$tmp/sitio" >/dev/null
for i in $(seq 1 2000); do
  printf '+++\nslug = "e%d"\ntitle = "E %d"\ndate = 2026-01-01\n+++\n%s\n' "$i" "$i" "$(head -c 600 /dev/urandom | base64 -w0)" \
    >"$tmp/sitio/content/post/e$i.md"
done
mkdir -p "$tmp/sitio/media"
for i in $(seq 1 30); do head -c 10000000 /dev/urandom >"$tmp/sitio/media/m$i.bin"; done
printf '%064d\n' 7 >"$tmp/semilla"; chmod 600 "$tmp/semilla"
"$pelmo" publish "$tmp/sitio" --tree t --key "$tmp/semilla" --store "$tmp/store" >/dev/null 2>&1
rm -rf "$tmp/sitio/media"  # the blobs live in the store only
mb=$(du -sm "$tmp/sitio" "$tmp/store" | awk '{ s += $1 } END { print s }')
echo "installation: $(find "$tmp/sitio" -type f | wc -l) site files, $mb MB with the store"

ms() { ns_a_ms "$(cronometrar /dev/null "$@" 2>/dev/null)"; }
sync
nuestro_b=$(ms "$pelmo" backup "$tmp/sitio" "$tmp/r.bak" --store "$tmp/store" --tree t)
tar_c=$(ms bash -c "tar -cf '$tmp/r.tar' -C '$tmp' sitio store && sync -f '$tmp/r.tar'")
nuestro_r=$(ms "$pelmo" restore "$tmp/r.bak" "$tmp/vuelta")
mkdir "$tmp/tar-vuelta"
tar_x=$(ms bash -c "tar -xf '$tmp/r.tar' -C '$tmp/tar-vuelta' && sync -f '$tmp/tar-vuelta'")
nuestro_v=$(ms "$pelmo" restore "$tmp/r.bak" --check)
b3=$(ms b3sum "$tmp/r.bak")
diff -r "$tmp/sitio" "$tmp/vuelta/source" >/dev/null

fila() {  # name ours peer peer-name
  awk -v n="$1" -v o="$2" -v p="$3" -v q="$4" -v mb="$mb" 'BEGIN {
    printf "%-16s ours %6.0f MB/s (%5d ms)   %-12s %6.0f MB/s (%5d ms)   ratio %.2f\n",
           n, mb / (o / 1000), o, q, mb / (p / 1000), p, p / o }'
}
fila backup "$nuestro_b" "$tar_c" "tar -cf+sync"
fila restore "$nuestro_r" "$tar_x" "tar -xf+sync"
fila "restore --check" "$nuestro_v" "$b3" "b3sum"
