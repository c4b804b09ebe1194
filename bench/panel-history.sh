#!/usr/bin/env bash
# One change through the panel with its history on, against git: a generated site of 10,000
# files of 10 KB (100 folders under "notas/" beside a sample site), the history prepared at the
# panel's start. The timed POST puts one file back to its first version (POST /_/restore), and
# the panel answers once the change is committed and signed; git, on a copy of the site, gets
# the same file back and `git add -A && git commit`. One run of each, after one untimed change
# that warms both; prints the times and the ratio git/ours (above 1: ours is faster).
#   PANEL_CPUS (default 0-1), LAYOUT ("packs" for the table layout; the default layout else)
#   bench/panel-history.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
PANEL_CPUS=${PANEL_CPUS:-0-1}
PELMO="$BUILD/bin/pelmo"
requerir git curl taskset python3
requerir_construido "$PELMO"

carpeta_temporal WORK /tmp/panel-history-XXXXXX
export XDG_CONFIG_HOME=$WORK/conf
"$PELMO" new "$WORK/sitio" >/dev/null 2>&1 || fallar "pelmo new"
generar_notas "$WORK/sitio/notas"
touch -d '1 minute ago' $(find "$WORK/sitio" -type f)
ARCHIVO=notas/seccion042/entrada04242.md
cp "$WORK/sitio/$ARCHIVO" "$WORK/original"
cp -a "$WORK/sitio" "$WORK/git"
git -C "$WORK/git" init -q
git -C "$WORK/git" config user.name bench
git -C "$WORK/git" config user.email bench@localhost
(cd "$WORK/git" && git add -A && git commit -q -m primero) || fallar "git's first commit"
printf 'contrasena-larga\n' | "$PELMO" user add --role admin --users "$WORK/users.toml" ana >/dev/null 2>&1 ||
  fallar "pelmo user add"

read -r P_PORT < <(puertos_libres 1)
if [[ -n ${LAYOUT:-} ]]; then export DORSK_STORE_BACKEND=$LAYOUT; fi
lanzar taskset -c "$PANEL_CPUS" "$PELMO" panel --source "$WORK/sitio" --users "$WORK/users.toml" --tree site \
  --listen "127.0.0.1:$P_PORT" --insecure-cookies --history "$WORK/h" 2>"$WORK/panel.err"
P="http://127.0.0.1:$P_PORT"
# The first commit of 10,000 files comes before the panel listens.
for _ in $(seq 1200); do curl -s -o /dev/null "$P/_/login" && break; sleep 0.1; done
esperar_url "$P/_/login"
CSRF=$(entrar_panel "$P" ana contrasena-larga "$WORK/jar")
PRIMERO=$("$BUILD/bin/dorsk-dev" resolver "$WORK/h") || fallar "no first commit"

# restaurar PATH: POST /_/restore of the file from the first commit; 303 expected.
restaurar() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$WORK/jar" \
    --data "csrf=$CSRF&path=$1&commit=$PRIMERO" "$P/_/restore")" = 303 ] || fallar "restore"
}
cabeza() { "$BUILD/bin/dorsk-dev" resolver "$WORK/h"; }
git_commit() { (cd "$WORK/git" && git add -A && git commit -q -m "$1"); }

# Warm-up: the file changed outside, then recorded with a change that leaves it (the site file
# put back as it is); git the same.
for d in sitio git; do echo "cambio" >>"$WORK/$d/$ARCHIVO"; done
restaurar pelmo.toml
[ "$(cabeza)" != "$PRIMERO" ] || fallar "the warm-up left no commit"
git_commit cambio
ANTES=$(cabeza)

# The timed change: the file back to its first version, committed.
TP=$(cronometrar /dev/null restaurar "$ARCHIVO")
cmp -s "$WORK/sitio/$ARCHIVO" "$WORK/original" || fallar "the restore did not put the file back"
[ "$(cabeza)" != "$ANTES" ] || fallar "the timed change left no commit"
cp "$WORK/original" "$WORK/git/$ARCHIVO"
TG=$(cronometrar /dev/null git_commit restaurado)
[ "$(wc -l <"$WORK/panel.err")" = 1 ] || fallar "the panel said: $(cat "$WORK/panel.err")"

printf "%-52s %10s %10s %8s\n" "case (10,000 files, layout ${LAYOUT:-default})" "ours s" "git s" "ratio"
printf "%-52s %10.3f %10.3f %8s\n" "one file changed by a POST, committed" "$(ns_a_s "$TP")" "$(ns_a_s "$TG")" \
  "$(cociente "$(ns_a_s "$TG")" "$(ns_a_s "$TP")")"
