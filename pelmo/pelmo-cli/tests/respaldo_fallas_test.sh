#!/usr/bin/env bash
# Backup and restore under faults: a restore killed with SIGKILL at random moments leaves its
# target absent, empty or whole, never partial; a backup and a restore onto a full file
# system name the file they could not write, leave nothing behind and keep an earlier backup.
# Usage: respaldo_fallas_test.sh PATH/TO/pelmo   (RESPALDO_MB sets the backup's size, 200 by default)
set -u
pelmo=$1
mb=${RESPALDO_MB:-200}
rondas=20

tmp=$(mktemp -d)
pid=
fin() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap fin EXIT
fallar() { echo "FAIL: $*"; exit 1; }
export LANGUAGE=en_US

# A site with $mb MB in a few files, and its backup.
sitio=$tmp/sitio
"$pelmo" new "$sitio" >/dev/null || fallar "pelmo new"
mkdir -p "$sitio/media"
for i in 1 2 3 4; do head -c $((mb * 1048576 / 4)) /dev/urandom >"$sitio/media/grande$i.bin"; done
"$pelmo" backup "$sitio" "$tmp/grande.bak" >/dev/null || fallar "backup"

inicio=$(date +%s%N)
"$pelmo" restore "$tmp/grande.bak" "$tmp/medida" >/dev/null || fallar "restore"
ms=$(( ($(date +%s%N) - inicio) / 1000000 ))
rm -rf "$tmp/medida"
echo "one restore of $mb MB: $ms ms"

enteros=0 ausentes=0
for ((r = 0; r < rondas; r++)); do
  destino=$tmp/r/destino
  mkdir -p "$tmp/r"
  [ $((r % 2)) -eq 0 ] && mkdir -p "$destino"  # half the rounds into an existing empty folder
  "$pelmo" restore "$tmp/grande.bak" "$destino" >/dev/null 2>&1 &
  pid=$!
  espera=$(( RANDOM % (ms * 12 / 10 + 1) ))
  sleep "$(printf '%d.%03d' $((espera / 1000)) $((espera % 1000)))"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
  if [ ! -e "$destino" ] || [ -z "$(ls -A "$destino")" ]; then
    ausentes=$((ausentes + 1))
  else
    diff -r "$sitio" "$destino/source" >/dev/null || fallar "round $r: a partial restore in $destino"
    [ "$(ls -A "$destino")" = source ] || fallar "round $r: unexpected entries in $destino"
    enteros=$((enteros + 1))
  fi
  rm -rf "$tmp/r"
done
echo "killed restores: $ausentes left no target, $enteros finished whole, none partial"

# A full file system, in a mount namespace of our own.
if ! unshare -Urm true 2>/dev/null; then fallar "unshare cannot make a mount namespace here"; fi
lleno=$tmp/lleno
mkdir -p "$lleno" "$tmp/chico"
"$pelmo" new "$tmp/chico/sitio" >/dev/null
head -c 3000000 /dev/urandom >"$tmp/chico/sitio/media.bin"
"$pelmo" backup "$tmp/chico/sitio" "$tmp/chico.bak" >/dev/null || fallar "small backup"
cat >"$tmp/lleno.sh" <<'SCRIPT'
set -u
pelmo=$1 tmp=$2 lleno=$3
mount -t tmpfs -o size=2m tmpfs "$lleno" || exit 90
echo anterior >"$lleno/b.bak"
mkdir "$lleno/vacio"
"$pelmo" backup "$tmp/chico/sitio" "$lleno/b.bak" >"$tmp/b.out" 2>"$tmp/b.err"
echo "backup=$?"
echo "previous=$(cat "$lleno/b.bak")"
"$pelmo" restore "$tmp/chico.bak" "$lleno/vacio" >"$tmp/r.out" 2>"$tmp/r.err"
echo "restore=$?"
echo "left=$(cd "$lleno" && ls -A | tr '\n' ' ')"
echo "inside=$(ls -A "$lleno/vacio" | wc -l)"
echo "used=$(du -sk "$lleno" | cut -f1)"
SCRIPT
salida=$(unshare -Urm bash "$tmp/lleno.sh" "$pelmo" "$tmp" "$lleno") || fallar "full tmpfs run: $salida"
echo "$salida"
grep -qx 'backup=1' <<<"$salida" || fallar "backup onto a full disk did not fail"
grep -qx 'previous=anterior' <<<"$salida" || fallar "the earlier backup was touched"
grep -qx 'restore=1' <<<"$salida" || fallar "restore onto a full disk did not fail"
grep -qx 'left=b.bak vacio ' <<<"$salida" || fallar "something was left behind"
grep -qx 'inside=0' <<<"$salida" || fallar "the target is not empty"
grep -q "^pelmo: Could not write $lleno/b.tmp-[0-9]*: No space left on device$" "$tmp/b.err" || fallar "backup error: $(cat "$tmp/b.err")"
grep -q "^pelmo: Could not write $lleno/vacio/source/media.bin: No space left on device$" "$tmp/r.err" ||
  fallar "restore error: $(cat "$tmp/r.err")"
echo "ok"
