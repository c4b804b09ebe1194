#!/usr/bin/env bash
# Agents, work requests and proposals in Chromium (fixtures/navegador/propuestas.mjs) against a
# `pelmo panel` with a history: an admin delegates to an agent whose key `dorsk-dev` made, an
# editor asks for work, the agent's proposal (a commit and a proposal made with `dorsk-dev`)
# names the request's code, the editor approves it, the site folder changes and the request
# goes; a revoked agent's proposal is refused with a 403 page. Screenshots go to
# SCREENSHOT_DIR.
# Usage: propuestas_navegador.sh PATH/TO/pelmo PATH/TO/dorsk-dev REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 dorsk=$2 raiz=$3 npm=$4 capturas=$5
aqui=$(cd "$(dirname "$0")" && pwd)
. "$aqui/panel_comun.sh"
preparar

sitio_con_admin
agregar_usuario eva editor
printf 'clave-del-bot\n' >"$tmp/pase"
bot=$("$dorsk" clave nueva "$tmp/bot.key" --pass-file "$tmp/pase")
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --history "$tmp/historia"
mkdir -p "$capturas"
navegar propuestas.mjs "http://127.0.0.1:$puerto" "$dorsk" "$tmp" "$bot" "$capturas" ||
  { rc=$?; cat "$tmp"/panel.*.err >&2; exit "$rc"; }
