#!/usr/bin/env bash
# Agents, work requests and proposals in Chromium against a `pelmo panel` with a history, the
# agent's commits and proposals made with `dorsk-dev`. With fixtures/navegador/propuestas.mjs
# (the default): an admin delegates to the agent, an editor asks for work, the agent's proposal
# names the request's code, the editor approves it, the site folder changes and the request
# goes; a revoked agent's proposal is refused with a 403 page. With fusion.mjs and the editor
# "ed": proposals that grew from an older site keep ed's later edit or are refused by name, and
# the entry's history pane credits the edit to ed. Screenshots go to SCREENSHOT_DIR.
# Usage: propuestas_navegador.sh PATH/TO/pelmo PATH/TO/dorsk-dev REPO_ROOT NPM_DIR SCREENSHOT_DIR [FIXTURE EDITOR]
set -euo pipefail
pelmo=$1 dorsk=$2 raiz=$3 npm=$4 capturas=$5 guion=${6:-propuestas.mjs} editor=${7:-eva}
aqui=$(cd "$(dirname "$0")" && pwd)
. "$aqui/panel_comun.sh"
preparar

sitio_con_admin
agregar_usuario "$editor" editor
printf 'clave-del-bot\n' >"$tmp/pase"
bot=$("$dorsk" clave nueva "$tmp/bot.key" --pass-file "$tmp/pase")
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --history "$tmp/historia"
mkdir -p "$capturas"
navegar "$guion" "http://127.0.0.1:$puerto" "$dorsk" "$tmp" "$bot" "$capturas" ||
  { rc=$?; cat "$tmp"/panel.*.err >&2; exit "$rc"; }
