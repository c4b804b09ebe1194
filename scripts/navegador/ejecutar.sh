#!/bin/sh
# Runs one browser test: installs playwright-core under <npm prefix> (once, shared by every
# browser test of the build) and runs <script.mjs> with node and the remaining arguments; the
# script opens Chromium through chromium.mjs beside this file.
# Exit 77: node or npm missing; 78: npm could not install; 79: Chromium did not start.
set -eu
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || exit 77
prefijo=$1
guion=$2
shift 2
mkdir -p "$prefijo"
(
  flock 9
  [ -d "$prefijo/node_modules/playwright-core" ] || npm install --silent --no-audit --no-fund --prefix "$prefijo" playwright-core >&2
) 9>"$prefijo/.instalando" || exit 78
NAVEGADOR_NPM=$prefijo exec node "$guion" "$@"
