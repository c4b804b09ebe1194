#!/usr/bin/env bash
# Hostile files given to the real `keldo` under a memory cap: each must end within seconds with
# its own error, never abort on an exhausted memory or wait on a file without end.
# Usage: bombas_test.sh <keldo program>.
set -euo pipefail

keldo=$1
# Under AddressSanitizer the address-space cap would measure its shadow map: the bounds stand,
# the cap goes.
tope=(prlimit --as=$((512 << 20)))
if nm -D "$keldo" 2>/dev/null | grep __asan_init >/dev/null; then tope=(); fi
for herramienta in prlimit timeout python3 mkfifo; do
  command -v "$herramienta" >/dev/null || { echo "falta $herramienta (scripts/install-deps)" >&2; exit 1; }
done
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT
cd "$trabajo"
export HOME=$trabajo XDG_CONFIG_HOME=$trabajo/config XDG_DATA_HOME=$trabajo/data
export LC_ALL=C.UTF-8  # the system texts in English

falla() {
  echo "FALLA: $*" >&2
  exit 1
}

# acotado <expected text on standard error> <command...>: the command, capped at 512 MiB of
# address space and 60 s, fails with status 1 and says the expected text.
acotado() {
  local espera=$1
  shift
  local rc=0
  timeout 60 "${tope[@]}" "$keldo" "$@" >salida.out 2>salida.err </dev/null || rc=$?
  [[ $rc == 1 ]] || falla "keldo $* terminó con $rc: $(head -c 2000 salida.err)"
  grep -qF -- "$espera" salida.err || falla "keldo $*: falta «$espera» en: $(head -c 2000 salida.err)"
}

# A 1 MiB snippet imported 100,000 times would copy 100 GiB.
python3 - <<'PY'
with open("bomba.caddyfile", "w") as f:
    f.write("(s) {\nrespond " + "x" * (1 << 20) + "\n}\na.pe {\n" + "import s\n" * 100_000 + "}\n")
PY
acotado "bomba.caddyfile: línea 68: los snippets importados pasan de 64 MiB" import caddyfile bomba.caddyfile

# Access logs whose one frame of run-length blocks would inflate to 1 GiB (32 KiB) or declares
# 4 GiB (128 KiB of blocks).
python3 - <<'PY'
import struct
def bomba(total, declarado):
    z = struct.pack("<I", 0xFD2FB528) + (bytes([0xC0, 0x38]) + struct.pack("<Q", total) if declarado else bytes([0x00, 0x38]))
    bloques = total // (128 << 10)
    for i in range(bloques):
        z += struct.pack("<I", ((128 << 10) << 3) | 2 | (1 if i == bloques - 1 else 0))[:3] + b"\0"
    return b"KLD2" + struct.pack("<I", len(z)) + z
with open("inflado.bin", "wb") as f:
    f.write(bomba(1 << 30, False))
with open("declarado.bin", "wb") as f:
    f.write(bomba(4 << 30, True))
# Ten frames each under the bound (127 MiB of zeros): damaged, not a log without requests.
with open("diez.bin", "wb") as f:
    f.write(bomba(127 << 20, False) * 10)
PY
for log in inflado.bin declarado.bin diez.bin; do
  espera="zstd: el marco pasa de 128 MiB descomprimido"
  [[ $log == diez.bin ]] && espera="bytes sobrantes al final"
  acotado "$espera" log stats "$log"
  acotado "$espera" log tail "$log"
  acotado "$espera" log export "$log"
done

# A function store and a ban file that are a link to /dev/zero or a FIFO nobody writes.
mkdir funciones
ln -s /dev/zero funciones/cero.kv
mkfifo funciones/fifo.kv
ln -s /dev/zero baneos-cero
mkfifo baneos-fifo
for modulo in cero fifo; do
  acotado "funciones/$modulo.kv: Invalid argument" kv --dir funciones "$modulo"
done
for lista in baneos-cero baneos-fifo; do
  acotado "$lista: Invalid argument" ban-list "$lista"
  acotado "$lista: Invalid argument" ban-list --nft "$lista"
done

echo "bien"
