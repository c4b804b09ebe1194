#!/bin/sh
# Installs the CommonMark spec examples (npm package commonmark-spec) under $1 and writes them
# to $1/examples.bin as NUL-separated triples: number, Markdown, expected HTML (tabs restored).
# Exit 77 when node or npm is missing or the package cannot be installed.
set -eu
dir=$1
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || { echo "node/npm not installed" >&2; exit 77; }
mkdir -p "$dir"
if [ ! -f "$dir/node_modules/commonmark-spec/spec.txt" ]; then
  npm install --silent --no-audit --no-fund --prefix "$dir" commonmark-spec@0.31.2 >&2 || exit 77
fi
node -e '
  const spec = require(process.argv[1] + "/node_modules/commonmark-spec");
  const tab = (s) => s.replace(/\u2192/g, "\t");
  const out = [];
  for (const t of spec.tests) out.push(String(t.number), tab(t.markdown), tab(t.html));
  process.stdout.write(out.join("\0") + "\0");
' "$dir" > "$dir/examples.bin.tmp"
mv "$dir/examples.bin.tmp" "$dir/examples.bin"
