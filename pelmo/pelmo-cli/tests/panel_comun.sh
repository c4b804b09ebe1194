# The scaffolding the panel's browser tests share; sourced, it only defines functions.
# The caller sets $pelmo (the binary), $raiz (the repository) and $npm (where playwright-core
# goes), then calls `preparar`.

# A temporary folder in $tmp, removed on exit with every process listed in $pids ended by PID;
# the panel in English, its settings inside $tmp.
preparar() {
  tmp=$(mktemp -d)
  pids=()
  trap terminar EXIT
  export LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf
}

terminar() {
  local rc=$? p
  for p in "${pids[@]}"; do { kill "$p" && wait "$p"; } 2>/dev/null || true; done
  rm -rf "$tmp"
  exit "$rc"
}

libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# esperar URL: true once URL answers at all, false after about 20 s.
esperar() { for _ in $(seq 400); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done; return 1; }

# agregar_usuario NAME ROLE [PASSWORD [USERS]]: the password defaults to "contrasena-larga",
# the users file to $tmp/users.toml.
agregar_usuario() {
  printf '%s\n' "${3:-contrasena-larga}" | "$pelmo" user add "$1" --role "$2" --users "${4:-$tmp/users.toml}" >/dev/null 2>&1
}

# sitio_con_admin: a new sample site in $tmp/sitio and ana, admin, in $tmp/users.toml.
sitio_con_admin() {
  "$pelmo" new "$tmp/sitio" >/dev/null 2>&1
  agregar_usuario ana admin
}

# arrancar_panel SITE USERS [ARG...]: `pelmo panel` over SITE and USERS on a free port with the
# extra ARGs, run through $como when set (a command prefix); returns once it answers. Sets
# $puerto; its stderr goes to $tmp/panel.$puerto.err.
arrancar_panel() {
  local sitio=$1 usuarios=$2
  shift 2
  puerto=$(libre)
  ${como:-} "$pelmo" panel --source "$sitio" --users "$usuarios" --tree site --listen "127.0.0.1:$puerto" \
    --insecure-cookies "$@" 2>"$tmp/panel.$puerto.err" &
  pids+=($!)
  esperar "http://127.0.0.1:$puerto/_/login" || { cat "$tmp/panel.$puerto.err" >&2; return 1; }
}

# navegar FIXTURE [ARG...]: runs fixtures/navegador/FIXTURE in Chromium; its status is the
# browser test's (a browser that cannot start fails too).
navegar() {
  local guion=$1
  shift
  sh "$raiz/scripts/navegador/ejecutar.sh" "$npm" "$(dirname "${BASH_SOURCE[0]}")/fixtures/navegador/$guion" "$@"
}

# entrar_curl BASE USER [PASSWORD]: signs USER in to the panel at BASE with curl, its cookies in
# $tmp/galletas; prints the session's CSRF token (read from the board's sign-out form).
entrar_curl() {
  local pre
  rm -f "$tmp/galletas"
  pre=$(curl -s -c "$tmp/galletas" "$1/_/login" | grep -o 'name=pre value="[0-9a-f]*' | cut -d'"' -f2)
  curl -s -o /dev/null -b "$tmp/galletas" -c "$tmp/galletas" --data "pre=$pre&user=$2&password=${3:-contrasena-larga}" "$1/_/login"
  curl -s -b "$tmp/galletas" "$1/_/" | grep -o 'name=csrf value="[0-9a-f]*' | sed -n 1p | cut -d'"' -f2
}
