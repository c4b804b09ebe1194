#!/usr/bin/env bash
# A shop order from the buyer's browser to the buyer's mailbox, in Chromium
# (fixtures/navegador/pedidos.mjs): `keldo serve` serves the built shop fixture and proxies
# /_shop/* to the checkout stand-in (fixtures/checkout_servidor.py); `pelmo panel` reads the
# stand-in's store with --orders and mails through the recording stand-in of the mail
# service (fixtures/correo_servidor.py). The buyer orders and pays; the editor marks the order
# shipped by keyboard; the buyer gets exactly one mail.
# Usage: pedidos_navegador.sh PATH/TO/pelmo PATH/TO/keldo REPO_ROOT NPM_DIR SCREENSHOT_DIR
set -euo pipefail
pelmo=$1 keldo=$2 raiz=$3 npm=$4 capturas=$5
aqui=$(cd "$(dirname "$0")" && pwd)
. "$aqui/panel_comun.sh"
preparar

kp=$(libre)
cp -r "$raiz/pelmo/pelmo-proyectar/tests/fixtures/sitios/tienda" "$tmp/sitio"
sed -i "s|^url = .*|url = \"http://127.0.0.1:$kp\"|" "$tmp/sitio/pelmo.toml"
"$pelmo" build "$tmp/sitio" --out "$tmp/pub" >/dev/null 2>&1
agregar_usuario eva editor

# A stand-in prints its port on its first line.
puerto_de() { for _ in $(seq 200); do [[ -s $1 ]] && { head -c 6 "$1" | tr -dc 0-9; return 0; }; sleep 0.05; done; return 1; }
python3 "$aqui/fixtures/checkout_servidor.py" "$tmp/checkout.kv" "$tmp/pub/shop/catalog.json" >"$tmp/tienda.puerto" &
pids+=($!)
python3 "$aqui/fixtures/correo_servidor.py" "$tmp/correo.jsonl" >"$tmp/correo.puerto" &
pids+=($!)
puerto_tienda=$(puerto_de "$tmp/tienda.puerto")
puerto_correo=$(puerto_de "$tmp/correo.puerto")
printf 'RESEND_API_KEY=k-1\nMAIL_FROM=shop@example.org\nRESEND_API=http://127.0.0.1:%s/ok\n' "$puerto_correo" >"$tmp/mail.secrets"

cat >"$tmp/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$kp")],
 sites: [(names: ["*"], tls: Off, routes: [
   (match: (path: ["/_shop/*"]), actions: [Proxy(to: ["127.0.0.1:$puerto_tienda"])]),
   (actions: [Files(root: "$tmp/pub")])])])
CONF
"$keldo" serve --config "$tmp/keldo.conf" --control "$tmp/control.sock" --no-acme >"$tmp/serve.out" 2>"$tmp/serve.err" &
pids+=($!)
esperar "http://127.0.0.1:$kp/en/cart/" || { cat "$tmp/serve.err" >&2; exit 1; }

arrancar_panel "$tmp/sitio" "$tmp/users.toml" --orders "$tmp/checkout.kv" --mail "$tmp/mail.secrets"
mkdir -p "$capturas"
navegar pedidos.mjs "http://127.0.0.1:$kp" "http://127.0.0.1:$puerto" eva contrasena-larga "$capturas" ||
  { rc=$?; cat "$tmp"/panel.*.err "$tmp/serve.err" >&2; exit "$rc"; }

# Exactly one mail, to the buyer, with the lines and the tracking number; the change recorded.
python3 - "$tmp/correo.jsonl" "$tmp/orders-state.json" <<'PY'
import json, sys
cartas = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert len(cartas) == 1, cartas
c = json.loads(cartas[0]["body"])
assert c["to"] == ["bea@example.org"], c
assert c["subject"] == "Your order W-0001 is on its way", c
assert c["text"] == ("Hi Bea Quispe: your order W-0001 has shipped.\n2 × Camisa \"Andes\" & <lana> · M = 60.00 PEN\n"
                     "Tracking number: PE 123 456\nThank you for your purchase."), c["text"]
cambio = json.load(open(sys.argv[2], encoding="utf-8"))["W-0001"][-1]
assert cambio["estado"] == "shipped" and cambio["seguimiento"] == "PE 123 456", cambio
assert cambio["correo_a"] == "bea@example.org", cambio
PY
echo ok
