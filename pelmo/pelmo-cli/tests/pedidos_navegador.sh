#!/usr/bin/env bash
# The orders page in Chromium (fixtures/navegador/pedidos.mjs) against `pelmo panel` with a
# checkout store holding one paid order, and the mail client aimed at the recording stand-in
# (fixtures/correo_servidor.py) on 127.0.0.1: the editor marks the order shipped by keyboard
# and the buyer gets exactly one mail.
# Usage: pedidos_navegador.sh PATH/TO/pelmo REPO_ROOT NPM_DIR SCREENSHOT_DIR
# Exit 77: node or npm missing, playwright-core not installable, or Chromium not starting.
set -euo pipefail
pelmo=$1
raiz=$2
npm=$3
capturas=$4
aqui=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
panel=
correo=
fin() {
  local rc=$?
  [[ -n $panel ]] && { kill "$panel" && wait "$panel"; } 2>/dev/null || true
  [[ -n $correo ]] && { kill "$correo" && wait "$correo"; } 2>/dev/null || true
  rm -rf "$tmp"
  exit "$rc"
}
trap fin EXIT
export LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf
"$pelmo" new "$tmp/sitio" >/dev/null 2>&1
printf 'contrasena-larga\n' | "$pelmo" user add --role editor --users "$tmp/users.toml" eva >/dev/null 2>&1

# The checkout module's store: one paid order whose product name holds markup characters.
python3 - "$tmp/checkout.kv" <<'PY'
import json, sys
def varint(n):
    b = bytearray()
    while True:
        if n < 0x80:
            b.append(n)
            return bytes(b)
        b.append(n & 0x7F | 0x80)
        n >>= 7
def item(t):
    t = t.encode()
    return varint(len(t)) + t
orden = {"numero": "A-1042", "fecha_utc": "2026-12-14T18:30:00Z", "nombre": "Bea Quispe", "email": "bea@example.org",
         "telefono": "+51 987 654 321", "total": 5000, "decimales": 2, "moneda": "PEN", "idioma": "en",
         "lineas": [{"qty": 2, "name": "Mug \"Sol\" & <Luna>", "variant": "red", "subtotal": 5000}]}
entradas = {"orden/20261214183000-A-1042": json.dumps(orden), "pago/A-1042": json.dumps({"captura": "CAP-77", "fecha_utc": "2026-12-14T18:31:00Z"})}
datos = varint(len(entradas)) + b"".join(item(k) + item(v) for k, v in sorted(entradas.items()))
open(sys.argv[1], "wb").write(datos)
PY

coproc CORREO { exec python3 "$aqui/fixtures/correo_servidor.py" "$tmp/correo.jsonl"; }
correo=$CORREO_PID
read -r puerto_correo <&"${CORREO[0]}"
printf 'RESEND_API_KEY=k-1\nMAIL_FROM=shop@example.org\nRESEND_API=http://127.0.0.1:%s/ok\n' "$puerto_correo" >"$tmp/mail.secrets"

puerto=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "127.0.0.1:$puerto" \
  --orders "$tmp/checkout.kv" --mail "$tmp/mail.secrets" --insecure-cookies 2>"$tmp/panel.err" &
panel=$!
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$puerto/_/login" && break; sleep 0.05; done
mkdir -p "$capturas"
rc=0
sh "$raiz/scripts/navegador/ejecutar.sh" "$npm" "$aqui/fixtures/navegador/pedidos.mjs" \
  "http://127.0.0.1:$puerto" eva contrasena-larga "$capturas" || rc=$?
case $rc in 78 | 79) exit 77 ;; 0) ;; *) cat "$tmp/panel.err" >&2; exit "$rc" ;; esac

# Exactly one mail, to the buyer, with the lines and the tracking number.
python3 - "$tmp/correo.jsonl" "$tmp/orders-state.json" <<'PY'
import json, sys
cartas = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert len(cartas) == 1, cartas
c = json.loads(cartas[0]["body"])
assert c["to"] == ["bea@example.org"], c
assert c["subject"] == "Your order A-1042 is on its way", c
assert c["text"] == ("Hi Bea Quispe: your order A-1042 has shipped.\n2 × Mug \"Sol\" & <Luna> · red = 50.00 PEN\n"
                     "Tracking number: PE 123 456\nThank you for your purchase."), c["text"]
estado = json.load(open(sys.argv[2], encoding="utf-8"))
cambio = estado["A-1042"][-1]
assert cambio["estado"] == "shipped" and cambio["seguimiento"] == "PE 123 456" and cambio["correo_a"] == "bea@example.org", estado
PY
echo ok
