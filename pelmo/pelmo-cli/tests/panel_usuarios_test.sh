#!/usr/bin/env bash
# The users page against running `pelmo panel` processes that share one users file: Chromium
# with two browser contexts; curl through two panels (a revocation in one ends the session in
# the other, each counts its own sessions); 200 changes at once from two panels and parallel
# `pelmo user add` runs, every one kept, the file whole at every read; a read-only users folder.
# Usage: panel_usuarios_test.sh PATH/TO/pelmo RAIZ NPM_DIR
set -u
pelmo=$1
raiz=$2
npm=$3
. "$(dirname "$0")/panel_comun.sh"
preparar
chmod 755 "$tmp"  # the read-only check runs a panel as nobody
fallar() { echo "FAIL: $*"; for e in "$tmp"/panel.*.err; do echo "--- $e"; cat "$e"; done; exit 1; }

sitio=$tmp/site
mkdir -p "$sitio"
printf 'name = "T"\nurl = "https://t.example"\n[[languages]]\ncode = "es"\n' >"$sitio/pelmo.toml"
usuarios=$tmp/u/users.toml
mkdir -p "$tmp/u"
clave=contrasena-de-ana
agregar_usuario ana admin "$clave" "$usuarios" || fallar "user add ana"
agregar_usuario '<i>m</i>' author "$clave" "$usuarios" || fallar "user add with markup"

# Starts a panel over $1 (users file); sets $puerto.
arrancar() { arrancar_panel "$sitio" "$1" || fallar "panel on $puerto did not start"; }
arrancar "$usuarios"; p1=$puerto
arrancar "$usuarios"; p2=$puerto

# --- Chromium, two contexts, on the first panel.
png=$(dirname "$pelmo")/panel-usuarios-negativa.png
salida=$(navegar usuarios.mjs "http://127.0.0.1:$p1" "$clave" "$png" 2>&1)
codigo=$?
echo "$salida"
case $codigo in
  0) echo "screenshot of the refusal: $png" ;;
  77 | 78 | 79) fallar "the browser check could not run (status $codigo)" ;;
  *) fallar "browser check" ;;
esac

# --- curl: a session is a cookie jar and the token of its pages.
# entrar JAR PORT USER PASSWORD: signs in, keeps the token in JAR.csrf.
entrar() {
  curl -s -c "$1" -b "$1" "http://127.0.0.1:$2/_/login" -o /dev/null
  local pre
  pre=$(awk '$6 == "pelmo-pre" { print $7 }' "$1")
  [ "$(curl -s -c "$1" -b "$1" -o /dev/null -w '%{http_code}' --data-urlencode "user=$3" \
      --data-urlencode "password=$4" -d "pre=$pre" "http://127.0.0.1:$2/_/login")" = 303 ] || return 1
  curl -s -b "$1" "http://127.0.0.1:$2/_/" | grep -o 'name=csrf value="[0-9a-f]*"' | head -1 | cut -d'"' -f2 >"$1.csrf"
}
# enviar JAR PORT PATH [curl data options...]: POSTs with the token; prints the status.
enviar() {
  local jar=$1 puerto=$2 ruta=$3
  shift 3
  curl -s -b "$jar" -H 'accept-language: en' -o "$jar.cuerpo" -w '%{http_code}' -d "csrf=$(cat "$jar.csrf")" "$@" "http://127.0.0.1:$puerto$ruta"
}
# estado JAR PORT PATH: the status of a GET.
estado() { curl -s -b "$1" -H 'accept-language: en' -o "$1.cuerpo" -w '%{http_code}' "http://127.0.0.1:$2$3"; }

# ana's sessions in the browser ended; new ones, one per panel, and carla on both.
entrar "$tmp/ana1" "$p1" ana "$clave" || fallar "ana on panel 1"
entrar "$tmp/ana2" "$p2" ana "$clave" || fallar "ana on panel 2"
[ "$(enviar "$tmp/ana1" "$p1" /_/users --data-urlencode 'name=  carla ' -d role=editor \
  -d password=clave-de-carla)" = 303 ] || fallar "add carla (name with spaces around)"
entrar "$tmp/carla1" "$p1" carla clave-de-carla || fallar "carla on panel 1"
entrar "$tmp/carla2" "$p2" carla clave-de-carla || fallar "carla on panel 2"
entrar "$tmp/carla2b" "$p2" carla clave-de-carla || fallar "carla again on panel 2"
estado "$tmp/ana1" "$p1" /_/users >/dev/null
grep -q '<strong>carla</strong>.*<td>1 open in this panel <form method=post action="/_/users/carla/revoke"' "$tmp/ana1.cuerpo" ||
  fallar "panel 1 counts its own session of carla"
estado "$tmp/ana2" "$p2" /_/users >/dev/null
grep -q '<td>2 open in this panel <form method=post action="/_/users/carla/revoke"' "$tmp/ana2.cuerpo" ||
  fallar "panel 2 counts its own sessions of carla"
[ "$(enviar "$tmp/ana1" "$p1" /_/users/carla/rename)" = 404 ] && [ ! -s "$tmp/ana1.cuerpo" ] || fallar "rename: 404, empty"
[ "$(estado "$tmp/carla2" "$p2" /_/)" = 200 ] || fallar "carla signed in on panel 2"
[ "$(enviar "$tmp/ana1" "$p1" /_/users/carla/revoke)" = 303 ] || fallar "revoke carla on panel 1"
[ "$(estado "$tmp/carla2" "$p2" /_/)" = 303 ] || fallar "the revocation in panel 1 did not end carla's session in panel 2"
[ "$(estado "$tmp/carla1" "$p1" /_/)" = 303 ] || fallar "carla's session in panel 1"
echo "ok two panels: own session counts, a revocation in one ends the session in the other"

# --- 200 changes at once: two panels (two writers each) and parallel `pelmo user add` runs,
# while a reader parses the file as fast as it can.
python3 - "$usuarios" "$tmp/basta" >"$tmp/lecturas" 2>&1 <<'EOF' &
import os, sys, tomllib
ruta, basta = sys.argv[1:]
lecturas = malas = 0
while not os.path.exists(basta):
    try:
        with open(ruta, "rb") as f:
            tomllib.load(f)
    except Exception as e:
        malas += 1
        print("bad read:", e)
    lecturas += 1
print(lecturas, malas)
EOF
lector=$!
escritores=()
for escritor in 1a 1b 2a 2b; do
  (
    puerto=$p1 jar=$tmp/ana1
    case $escritor in 2*) puerto=$p2 jar=$tmp/ana2 ;; esac
    for i in $(seq 30); do
      enviar "$jar" "$puerto" /_/users -d "name=w$escritor-$i" -d role=author -d password=clave-larga-1 >"$tmp/s.$escritor.$i"
    done
  ) &
  escritores+=($!)
done
seq 80 | xargs -P 6 -I{} sh -c "printf 'clave-larga-2\n' | '$pelmo' user add c{} --role author --users '$usuarios' >/dev/null 2>&1 || echo c{} >>'$tmp/fallidos'"
wait "${escritores[@]}"
touch "$tmp/basta"
wait "$lector"
[ ! -e "$tmp/fallidos" ] || fallar "user add failed: $(cat "$tmp/fallidos")"
[ "$(cat "$tmp"/s.* | tr -d '\n')" = "$(printf '303%.0s' $(seq 120))" ] || fallar "a panel add was not a 303"
read -r lecturas malas <<<"$(tail -1 "$tmp/lecturas")"
[ "$malas" = 0 ] || fallar "the file did not parse at every read: $(cat "$tmp/lecturas")"
faltan=$(python3 - "$usuarios" <<'EOF'
import sys, tomllib
nombres = {u["name"] for u in tomllib.load(open(sys.argv[1], "rb"))["user"]}
esperados = {f"w{e}-{i}" for e in ("1a", "1b", "2a", "2b") for i in range(1, 31)} | {f"c{i}" for i in range(1, 81)}
print(len(esperados - nombres))
EOF
)
[ "$faltan" = 0 ] || fallar "$faltan of 200 changes lost"
[ "$(ls "$tmp/u")" = users.toml ] || fallar "left beside the users file: $(ls "$tmp/u")"
[ "$(stat -c %a "$usuarios")" = 600 ] || fallar "mode $(stat -c %a "$usuarios")"
echo "ok 200 changes at once from two panels and user add: all kept, $lecturas reads all whole"

# --- A read-only users folder: 422 with the write error, the file unchanged. Root writes
# anywhere, so as root the panel runs as nobody.
ro=$tmp/ro
mkdir -p "$ro"
cp "$usuarios" "$ro/users.toml"
como=""
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$ro"
  como="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
arrancar "$ro/users.toml"; p3=$puerto
entrar "$tmp/ana3" "$p3" ana "$clave" || fallar "ana on the read-only panel"
chmod 555 "$ro"
antes=$(sha256sum <"$ro/users.toml")
[ "$(enviar "$tmp/ana3" "$p3" /_/users -d name=zoe -d role=author -d password=clave-de-zoe-1)" = 422 ] ||
  fallar "a read-only folder: not 422"
grep -q '<h1>Users</h1><p class=error>.*Permission denied' "$tmp/ana3.cuerpo" || fallar "the write error is not shown"
[ "$(sha256sum <"$ro/users.toml")" = "$antes" ] || fallar "the file changed"
[ "$(ls "$ro")" = users.toml ] || fallar "left in the read-only folder: $(ls "$ro")"
chmod 755 "$ro"
echo "ok a read-only users folder: 422 with the write error, the file unchanged"

# --- A malformed users file: no session survives it, and the sign-in says why.
printf '[[user]]\nname = 1\n' >"$usuarios"
[ "$(estado "$tmp/ana1" "$p1" /_/users)" = 303 ] || fallar "a session survived a malformed file"
curl -s -c "$tmp/x" -b "$tmp/x" "http://127.0.0.1:$p1/_/login" -o /dev/null
pre=$(awk '$6 == "pelmo-pre" { print $7 }' "$tmp/x")
[ "$(curl -s -b "$tmp/x" -o "$tmp/x.cuerpo" -w '%{http_code}' -d "user=ana&password=$clave&pre=$pre" \
  "http://127.0.0.1:$p1/_/login")" = 500 ] || fallar "malformed file: sign-in not 500"
grep -q "^$usuarios: invalid type" "$tmp/x.cuerpo" || fallar "malformed file: $(cat "$tmp/x.cuerpo")"
echo "ok a malformed users file: 500 with {path}: {error}"
