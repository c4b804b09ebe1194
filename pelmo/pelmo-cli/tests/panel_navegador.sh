#!/usr/bin/env bash
# The panel in Chromium (fixtures/navegador/panel.mjs) against `pelmo panel` on a sample site.
# Usage: panel_navegador.sh PATH/TO/pelmo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 raiz=$2 npm=$3 capturas=$4
. "$(dirname "$0")/panel_comun.sh"
preparar
sitio_con_admin
printf '+++\nslug = "raro"\ntitle = "<b>Negrita</b> & más"\nstate = "review"\n+++\nx\n' \
  >"$tmp/sitio/content/page/raro.md"
arrancar_panel "$tmp/sitio" "$tmp/users.toml"
mkdir -p "$capturas"
navegar panel.mjs "http://127.0.0.1:$puerto" ana contrasena-larga "$capturas"
