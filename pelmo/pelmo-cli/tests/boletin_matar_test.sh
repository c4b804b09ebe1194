#!/usr/bin/env bash
# `pelmo panel` killed with SIGKILL while it mails the newsletter: newsletter-state.json under
# its final name always parses and lists every address the mail service accepted, but at most the
# one whose acceptance the kill cut short. Pressing the button again after each kill goes on
# from there; in the end everybody has the entry, each address mailed at most twice.
# Usage: boletin_matar_test.sh PATH/TO/pelmo
set -euo pipefail
pelmo=$1
raiz= npm=
. "$(dirname "$0")/panel_comun.sh"
preparar
aqui=$(cd "$(dirname "$0")" && pwd)

"$pelmo" new "$tmp/sitio" >/dev/null 2>&1
agregar_usuario eva editor
python3 - "$tmp/newsletter.kv" "$aqui/../../../scripts" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[2])
import almacen_kv
almacen = {"suscripto/ejemplo.org/l%02d@example.org" % i:
           json.dumps({"email": "l%02d@example.org" % i, "idioma": "es", "baja": "t%d" % i}) for i in range(30)}
almacen_kv.escribir(sys.argv[1], almacen)
PY
python3 "$aqui/fixtures/correo_servidor.py" "$tmp/correo.jsonl" >"$tmp/correo.puerto" &
pids+=($!)
for _ in $(seq 200); do [[ -s $tmp/correo.puerto ]] && break; sleep 0.05; done
printf 'RESEND_API_KEY=k-1\nMAIL_FROM=news@example.org\nRESEND_API=http://127.0.0.1:%s/ok\n' \
  "$(head -1 "$tmp/correo.puerto")" >"$tmp/mail.secrets"

# comprobar ALL-SENT: the state parses; the accepted addresses it lacks are at most one (none
# when ALL-SENT is 1, and then all 30 are in it); nobody got the entry more than twice.
comprobar() {
  python3 - "$tmp" "$1" <<'PY'
import collections, json, sys
d, fin = sys.argv[1], sys.argv[2] == "1"
aceptados = collections.Counter(json.loads(json.loads(l)["body"])["to"][0] for l in open(d + "/correo.jsonl"))
estado = json.load(open(d + "/newsletter-state.json", encoding="utf-8"))
servidos = set(estado["enviados"].get("post/hola", []))
assert servidos <= set(aceptados), servidos - set(aceptados)
falta = set(aceptados) - servidos
assert len(falta) <= (0 if fin else 1), falta
assert max(aceptados.values()) <= 2, aceptados
if fin:
    assert len(servidos) == 30, sorted(servidos)
PY
}

for ronda in 1 2 3 4; do
  arrancar_panel "$tmp/sitio" "$tmp/users.toml" --newsletter "$tmp/newsletter.kv" --mail "$tmp/mail.secrets" \
    --newsletter-daily 1000
  panel=${pids[-1]}
  csrf=$(entrar_curl "http://127.0.0.1:$puerto" eva)
  [[ ${#csrf} == 64 ]] || { echo "no session" >&2; exit 1; }
  antes=$(wc -l <"$tmp/correo.jsonl" 2>/dev/null || echo 0)
  curl -s -o "$tmp/respuesta" -b "$tmp/galletas" -H "Accept-Language: en-US" --data "csrf=$csrf" \
    "http://127.0.0.1:$puerto/_/newsletter/post/hola" &
  envio=$!
  if ((ronda < 4)); then
    # A few mails in, then the kill at a moment that moves from round to round.
    for _ in $(seq 400); do (($(wc -l <"$tmp/correo.jsonl") >= antes + 2 + ronda)) && break; sleep 0.05; done
    sleep "0.$((ronda * 17 % 6))"
    kill -9 "$panel"
    wait "$panel" 2>/dev/null || true
    wait "$envio" || true
    comprobar 0
  else
    wait "$envio"
    grep -q 'emails went out. 0 left.' "$tmp/respuesta" || { cat "$tmp/respuesta" >&2; exit 1; }
    comprobar 1
  fi
done
echo ok
