#!/usr/bin/env bash
# Parse throughput of the syntax trees over the corpora the tests sample (all files here):
# `dorsk-dev sintaxis --comprobar` parses each file, builds its tree, prints it back and
# compares it with the file. The peer is Python's own parser (`ast.parse`, no printing) over the
# same Python files; best of three warm runs each, one process per corpus.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
dev="$build/bin/dorsk-dev"
carpeta_temporal tmp
stdlib=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')
npm=$(dirname "$(dirname "$(readlink -f "$(command -v npm)")")")
find "$stdlib" -name '*.py' -not -path '*/site-packages/*' | sort > "$tmp/python"
dpkg -L libc6-dev | grep '\.h$' | sort > "$tmp/c"
find /usr/share/cargo/registry -name '*.rs' | sort > "$tmp/rust"
find "$npm" -name '*.js' | sort > "$tmp/javascript"

mejor() { ns_a_s "$(mejor_de 3 /dev/null "$@")"; }  # seconds of the best of three runs

printf '%-11s %6s %8s %9s\n' corpus files MB 'MB/s'
for c in python c rust javascript; do
  mapfile -t archivos < "$tmp/$c"
  mb=$(cat "${archivos[@]}" | wc -c | awk '{ print $1 / 1e6 }')
  "$dev" sintaxis --comprobar "${archivos[@]}" > /dev/null   # warm, and must pass
  t=$(mejor "$dev" sintaxis --comprobar "${archivos[@]}")
  printf '%-11s %6d %8.1f %9.1f\n' "$c" "${#archivos[@]}" "$mb" "$(awk -v m="$mb" -v t="$t" 'BEGIN { print m / t }')"
  [ "$c" = python ] && { ours_py=$t; mb_py=$mb; }
done

cat > "$tmp/peer.py" <<'PY'
import ast, sys
for ruta in sys.argv[1:]:
    with open(ruta, 'rb') as f:
        try:
            ast.parse(f.read())
        except (SyntaxError, ValueError):
            pass
PY
mapfile -t archivos < "$tmp/python"
t=$(mejor /usr/bin/python3 "$tmp/peer.py" "${archivos[@]}")
awk -v m="$mb_py" -v o="$ours_py" -v p="$t" 'BEGIN {
  printf "python ast.parse: %.1f MB/s (%.2f s); dorsk-dev %.1f MB/s (%.2f s); ratio ours/python %.2f\n", m / p, p, m / o, o, p / o }'
