#!/usr/bin/env bash
# Hostile files given to the real `keldo` under a memory cap: each must end within seconds with
# its own error, never abort on an exhausted memory or wait on a file without end.
# Usage: bombas_test.sh <keldo program>.
set -euo pipefail

keldo=$1
for herramienta in prlimit timeout python3; do
  command -v "$herramienta" >/dev/null || { echo "falta $herramienta (scripts/install-deps)" >&2; exit 1; }
done
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT
cd "$trabajo"
export HOME=$trabajo XDG_CONFIG_HOME=$trabajo/config XDG_DATA_HOME=$trabajo/data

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
  timeout 60 prlimit --as=$((512 << 20)) "$keldo" "$@" >salida.out 2>salida.err </dev/null || rc=$?
  [[ $rc == 1 ]] || falla "keldo $* terminó con $rc: $(head -c 2000 salida.err)"
  grep -qF -- "$espera" salida.err || falla "keldo $*: falta «$espera» en: $(head -c 2000 salida.err)"
}

# A 1 MiB snippet imported 100,000 times would copy 100 GiB.
python3 - <<'PY'
with open("bomba.caddyfile", "w") as f:
    f.write("(s) {\nrespond " + "x" * (1 << 20) + "\n}\na.pe {\n" + "import s\n" * 100_000 + "}\n")
PY
acotado "bomba.caddyfile: línea 68: los snippets importados pasan de 64 MiB" import caddyfile bomba.caddyfile

echo "bien"
