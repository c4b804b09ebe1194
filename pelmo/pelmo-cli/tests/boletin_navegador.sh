#!/usr/bin/env bash
# The newsletter from the reader's browser to the reader's mailbox, in Chromium
# (fixtures/navegador/boletin.mjs): `keldo serve` serves the built site and proxies
# /_newsletter/* to the stand-in of the newsletter module (fixtures/boletin_servidor.py);
# `pelmo panel` reads its store with --newsletter, publishes into a local store and mails through
# the recording stand-in of the mail service (fixtures/correo_servidor.py) with a cap of 2 a day.
# Three readers subscribe; the editor publishes a new post, follows the offer and sends it by
# keyboard; the English reader's mail leads to the English page and its unsubscribe link works.
# Usage: boletin_navegador.sh PATH/TO/pelmo PATH/TO/keldo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 keldo=$2 raiz=$3 npm=$4 capturas=$5
aqui=$(cd "$(dirname "$0")" && pwd)
. "$aqui/panel_comun.sh"
preparar
falla() { echo "FAIL: $*"; cat "$tmp"/*.err 2>/dev/null || true; exit 1; }

kp=$(libre)
web=http://127.0.0.1:$kp
"$pelmo" new "$tmp/sitio" >/dev/null 2>&1
sed -i "s|^url = .*|url = \"$web/\"\nnewsletter = true|" "$tmp/sitio/pelmo.toml"
cat >"$tmp/sitio/content/post/boletin.md" <<'MD'
+++
slug = "boletin-uno"
title = "Boletín <uno> & “dos”"
state = "published"
date = 2026-12-01
description = "Lo nuevo del mes."
+++
Cuerpo.
MD
cat >"$tmp/sitio/content/post/boletin.en.md" <<'MD'
+++
slug = "newsletter-one"
title = "Newsletter <one>"
description = "What is new this month."
+++
Body.
MD
"$pelmo" build "$tmp/sitio" --out "$tmp/pub" >/dev/null 2>&1 || falla "pelmo build"
agregar_usuario eva editor
head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$tmp/key"
chmod 600 "$tmp/key"

# A stand-in prints its port on its first line.
puerto_de() { for _ in $(seq 200); do [[ -s $1 ]] && { head -1 "$1"; return 0; }; sleep 0.05; done; return 1; }
python3 "$aqui/fixtures/boletin_servidor.py" "$tmp/newsletter.kv" >"$tmp/boletin.puerto" 2>"$tmp/boletin.err" &
pids+=($!)
python3 "$aqui/fixtures/correo_servidor.py" "$tmp/correo.jsonl" >"$tmp/correo.puerto" 2>"$tmp/correo.err" &
pids+=($!)
puerto_boletin=$(puerto_de "$tmp/boletin.puerto") || falla "the newsletter stand-in"
puerto_correo=$(puerto_de "$tmp/correo.puerto") || falla "the mail stand-in"
printf 'RESEND_API_KEY=k-1\nMAIL_FROM=news@example.org\nRESEND_API=http://127.0.0.1:%s/ok\n' "$puerto_correo" >"$tmp/mail.secrets"

cat >"$tmp/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$kp")],
 sites: [(names: ["*"], tls: Off, routes: [
   (match: (path: ["/_newsletter/*"]), actions: [Proxy(to: ["127.0.0.1:$puerto_boletin"])]),
   (actions: [Files(root: "$tmp/pub")])])])
CONF
"$keldo" serve --config "$tmp/keldo.conf" --control "$tmp/control.sock" --no-acme >/dev/null 2>"$tmp/keldo.err" &
pids+=($!)
esperar "$web/newsletter/" || falla "keldo did not start"

arrancar_panel "$tmp/sitio" "$tmp/users.toml" --newsletter "$tmp/newsletter.kv" --mail "$tmp/mail.secrets" \
  --newsletter-daily 2 --store "$tmp/store" --key "$tmp/key" || falla "the panel did not start"
panel=http://127.0.0.1:$puerto
mkdir -p "$capturas"

navegar boletin.mjs lectores "$web" "$capturas" || falla "the readers"
navegar boletin.mjs editor "$panel" "$capturas" eva contrasena-larga || falla "the editor"

# Two mails, in store order within the cap: ana (English) and beto (Spanish), each in its
# language, with both unsubscribe headers and an encoded token in the link.
baja=$(python3 - "$tmp/correo.jsonl" "$web" <<'PY'
import json, sys, urllib.parse
web = sys.argv[2]
cartas = {}
for l in open(sys.argv[1], encoding="utf-8"):
    c = json.loads(json.loads(l)["body"])
    cartas[c["to"][0]] = c
assert sorted(cartas) == ["ana@example.org", "beto@example.org"], sorted(cartas)
ana, beto = cartas["ana@example.org"], cartas["beto@example.org"]
assert ana["subject"] == "Newsletter <one>", ana["subject"]
assert ana["text"].startswith("Newsletter <one>\n\nWhat is new this month.\n\nRead it: " + web + "/en/blog/newsletter-one/\n"), ana["text"]
assert beto["subject"] == "Boletín <uno> & “dos”", beto["subject"]
assert beto["text"].startswith("Boletín <uno> & “dos”\n\nLo nuevo del mes.\n\n"), beto["text"]
assert ": " + web + "/blog/boletin-uno/\n" in beto["text"] and "Read it" not in beto["text"], beto["text"]
for c in (ana, beto):
    h = c["headers"]
    enlace = h["List-Unsubscribe"].strip("<>")
    assert h["List-Unsubscribe-Post"] == "List-Unsubscribe=One-Click", h
    assert enlace.startswith(web + "/_newsletter/unsubscribe?token="), enlace
    token = enlace.split("token=", 1)[1]
    assert token.endswith("%2B%2F%3D") and urllib.parse.quote(urllib.parse.unquote(token), safe="") == token, token
    assert enlace in c["text"], c["text"]
print(ana["headers"]["List-Unsubscribe"].strip("<>"))
PY
) || falla "the mails"

navegar boletin.mjs baja "$baja" "$capturas" "$panel" eva contrasena-larga || falla "the unsubscribe"
echo "boletin_navegador: ok"
