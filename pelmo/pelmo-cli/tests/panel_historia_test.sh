#!/usr/bin/env bash
# `pelmo panel --history` end to end: the history folder at the first start and at a restart,
# the user's key at sign-in, a signed commit per change (checked with openssl), a release per
# publish, the key folder going read-only, and a kill -9 in the middle of a commit over 10,000
# files, after which the repository opens at the old or the new head and commits again.
# Usage: panel_historia_test.sh PATH/TO/pelmo PATH/TO/keldo PATH/TO/dorsk-dev
set -euo pipefail
pelmo=$1
keldo=$2
dorsk=$3
source "$(dirname "$0")/panel_comun.sh"
preparar
falla() { echo "FAIL: $*" >&2; exit 1; }

sitio_con_admin
agregar_usuario beto editor
"$keldo" keygen --out "$tmp/clave" >/dev/null 2>&1 || falla "keygen"
h=$tmp/h
opciones=(--history "$h" --store "$tmp/store" --key "$tmp/clave")

# First start: the history with its first commit, signed by the repository's own key "pelmo".
arrancar_panel "$tmp/sitio" "$tmp/users.toml" "${opciones[@]}" || falla "start"
base="http://127.0.0.1:$puerto"
err=$tmp/panel.$puerto.err
[[ -f $h/keypair && -e $h/repo ]] || falla "no history folder"
primero=$("$dorsk" resolver "$h") || falla "no first commit"
grep -qx "pelmo: el sitio tal como estaba al empezar la historia" <<<"$("$dorsk" mostrar "$h" "$primero")" ||
  falla "first message: $("$dorsk" mostrar "$h" "$primero")"
[[ $("$dorsk" nombres "$h" | cut -f1) == pelmo ]] || falla "names: $("$dorsk" nombres "$h")"

# A restart adds nothing.
kill "${pids[-1]}" && wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'
arrancar_panel "$tmp/sitio" "$tmp/users.toml" "${opciones[@]}" || falla "restart"
base="http://127.0.0.1:$puerto"
err=$tmp/panel.$puerto.err
[[ $("$dorsk" resolver "$h") == "$primero" ]] || falla "a restart committed"

# entrar USER [PASSWORD]: signs in; sets $galleta and $csrf.
entrar() {
  local pre respuesta
  pre=$(curl -s -i "$base/_/login" | tr -d '\r' | sed -n 's/^set-cookie: pelmo-pre=\([0-9a-f]*\);.*/\1/p')
  respuesta=$(curl -s -i -b "pelmo-pre=$pre" --data "user=$1&password=${2:-contrasena-larga}&pre=$pre" "$base/_/login" |
    tr -d '\r')
  galleta=$(sed -n 's/^set-cookie: \(pelmo=[0-9a-f]*\);.*/\1/p' <<<"$respuesta")
  [[ -n $galleta ]] || falla "sign-in of $1: $respuesta"
  csrf=$(curl -s -b "$galleta" "$base/_/" | grep -oE 'name=csrf value="[0-9a-f]{64}"' | grep -oE '[0-9a-f]{64}')
}
codigo() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
modo() { stat -c %a "$1"; }

# The first sign-in makes the key folder and ana's key, named after her; the next leaves it.
entrar ana
[[ $(modo "$tmp/keys") == 700 && $(modo "$tmp/keys/ana.key") == 600 && $(stat -c %s "$tmp/keys/ana.key") == 85 ]] ||
  falla "key files: $(ls -la "$tmp/keys")"
clave_ana=$("$dorsk" nombres "$h" | awk -F'\t' '$1 == "ana" {print $2}')
[[ ${#clave_ana} == 64 ]] || falla "ana is not named: $("$dorsk" nombres "$h")"
[[ $(cat "$tmp/keys/ana.pub") == "$clave_ana" ]] || falla "ana.pub: $(cat "$tmp/keys/ana.pub")"
sellada=$(sha256sum <"$tmp/keys/ana.key")
galleta_primera=$galleta csrf_primero=$csrf
entrar ana
[[ $(sha256sum <"$tmp/keys/ana.key") == "$sellada" ]] || falla "a second sign-in changed the key file"

# ana's change: one commit, her message, signed by her key as openssl reads it.
printf 'otro\n' >"$tmp/sitio/otro.md"
[[ $(codigo -b "$galleta" --data "csrf=$csrf&path=pelmo.toml&commit=$primero" "$base/_/restore") == 303 ]] ||
  falla "restore"
segundo=$("$dorsk" resolver "$h")
[[ $segundo != "$primero" ]] || falla "no commit for ana's change"
"$dorsk" mostrar "$h" "$segundo" >"$tmp/mostrado"
[[ $(sed -n '/^$/,$p' "$tmp/mostrado" | sed 1d) == $'ana: restore\n\nPelmo-User: ana' ]] || falla "message: $(cat "$tmp/mostrado")"
grep -qx "autor $clave_ana" "$tmp/mostrado" || falla "author: $(cat "$tmp/mostrado")"
verificar() {  # verificar HEX_KEY HEX_MESSAGE HEX_SIGNATURE
  printf '302a300506032b6570032100%s' "$1" | xxd -r -p >"$tmp/pub.der"
  printf '%s' "$2" | xxd -r -p >"$tmp/msg"
  printf '%s' "$3" | xxd -r -p >"$tmp/sig"
  openssl pkeyutl -verify -pubin -keyform DER -inkey "$tmp/pub.der" -rawin -in "$tmp/msg" -sigfile "$tmp/sig" >/dev/null
}
firma=$(sed -n 's/^firma //p' "$tmp/mostrado")
verificar "$clave_ana" "$segundo" "$firma" || falla "openssl does not verify ana's commit"
verificar "$clave_ana" "$primero" "$firma" && falla "openssl verified a signature over another commit"

# The same save again: no commit. An unchanged folder's publish: one release on the tip.
[[ $(codigo -b "$galleta" --data "csrf=$csrf&path=pelmo.toml&commit=$primero" "$base/_/restore") == 303 ]] || falla "again"
[[ $("$dorsk" resolver "$h") == "$segundo" ]] || falla "an identical save committed"
[[ $(codigo -b "$galleta" --data "csrf=$csrf" "$base/_/publish") == 200 ]] || falla "publish"
[[ $("$dorsk" resolver "$h") == "$segundo" ]] || falla "an unchanged publish committed"
"$dorsk" releases "$h" >"$tmp/releases"
[[ $(wc -l <"$tmp/releases") == 1 ]] || falla "releases: $(cat "$tmp/releases")"
IFS=$'\t' read -r nombre commit autor nota <"$tmp/releases"
[[ $nombre =~ ^publicado-[0-9]+$ && $commit == "$segundo" && $autor == "$clave_ana" ]] ||
  falla "release: $(cat "$tmp/releases")"
[[ $nota =~ ^ana\ publicó\ el\ árbol\ [0-9a-f]{64}$ ]] || falla "release note: $nota"

# Outside edits, then a publish: a commit with them, the release on it.
sleep 1  # the next release gets its own second in its name
printf '\nde afuera\n' >>"$tmp/sitio/content/post/hola.md"
[[ $(codigo -b "$galleta" --data "csrf=$csrf" "$base/_/publish") == 200 ]] || falla "second publish"
tercero=$("$dorsk" resolver "$h")
[[ $tercero != "$segundo" ]] || falla "outside edits were not committed with the publish"
grep -qx "ana: publish" <<<"$("$dorsk" mostrar "$h" "$tercero")" || falla "publish message"
"$dorsk" releases "$h" >"$tmp/releases"
[[ $(wc -l <"$tmp/releases") == 2 ]] || falla "second release: $(cat "$tmp/releases")"
grep -qP "\t$tercero\t$clave_ana\t" "$tmp/releases" || falla "release not on the new commit: $(cat "$tmp/releases")"

# A session from before the key folder went read-only keeps working; a new key that cannot be
# written leaves the sign-in working and one line naming user and path. Root ignores modes, so
# the folder is made unwritable by replacing it with a file.
mv "$tmp/keys" "$tmp/keys.guardadas"
: >"$tmp/keys"
: >"$err"
entrar beto
[[ $(grep -c "no pude guardar la llave de beto en $tmp/keys/beto.key" "$err") == 1 ]] || falla "keyless line: $(cat "$err")"
printf 'de beto\n' >"$tmp/sitio/beto.md"
# An entry: an editor may restore it (the site file is an admin's).
[[ $(codigo -b "$galleta" --data "csrf=$csrf&path=content/post/hola.md&commit=$primero" "$base/_/restore") == 303 ]] ||
  falla "beto's restore"
grep -q "pelmo: beto guardó sin llave abierta" "$err" || falla "no keyless-commit line: $(cat "$err")"
[[ $("$dorsk" resolver "$h") == "$tercero" ]] || falla "a keyless change was committed"
rm "$tmp/keys"
mv "$tmp/keys.guardadas" "$tmp/keys"
galleta=$galleta_primera csrf=$csrf_primero

# kill -9 in the middle of commits over 10,000 files: the repository then opens at the old or
# the new head, and the next change commits.
for i in $(seq 0 99); do mkdir -p "$tmp/sitio/muchos/$i"; for j in $(seq 0 99); do printf '%s %s\n' "$i" "$j" \
  >"$tmp/sitio/muchos/$i/$j.txt"; done; done
antes=$("$dorsk" resolver "$h")
curl -s -o /dev/null --max-time 120 -b "$galleta" --data "csrf=$csrf&path=pelmo.toml&commit=$primero" "$base/_/restore" &
peticion=$!
sleep 0.3
kill -9 "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'
wait "$peticion" 2>/dev/null || true
despues=$("$dorsk" resolver "$h") || falla "the repository does not open after the kill"
if [[ $despues != "$antes" ]]; then
  grep -qx "ana: restore" <<<"$("$dorsk" mostrar "$h" "$despues")" || falla "head after the kill: $despues"
fi
"$dorsk" sacar "$h" "$despues" "$tmp/sacado" || falla "the head's tree cannot be read back"
arrancar_panel "$tmp/sitio" "$tmp/users.toml" "${opciones[@]}" || falla "start after the kill"
base="http://127.0.0.1:$puerto"
entrar ana
printf 'después\n' >"$tmp/sitio/despues.md"
[[ $(codigo -b "$galleta" --data "csrf=$csrf&path=pelmo.toml&commit=$primero" "$base/_/restore") == 303 ]] ||
  falla "restore after the kill"
ultimo=$("$dorsk" resolver "$h")
[[ $ultimo != "$despues" ]] || falla "no commit after the kill"
"$dorsk" sacar "$h" "$ultimo" "$tmp/ultimo"
[[ $(find "$tmp/ultimo/muchos" -type f | wc -l) == 10000 && -f $tmp/ultimo/despues.md ]] ||
  falla "the commit after the kill lacks files"
echo "ok"
