#!/usr/bin/env bash
# `pelmo panel` killed with SIGKILL while editors move orders: the state file under its final
# name always parses and holds every move the panel answered for before the kill.
# Usage: pedidos_matar_test.sh PATH/TO/pelmo
set -euo pipefail
pelmo=$1
tmp=$(mktemp -d)
panel=
fin() {
  local rc=$?
  [[ -n $panel ]] && { kill -9 "$panel" && wait "$panel"; } 2>/dev/null || true
  rm -rf "$tmp"
  exit "$rc"
}
trap fin EXIT
export LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf
"$pelmo" new "$tmp/sitio" >/dev/null 2>&1
printf 'contrasena-larga\n' | "$pelmo" user add --role editor --users "$tmp/users.toml" eva >/dev/null 2>&1
python3 - "$tmp/checkout.kv" "$(dirname "$0")/../../../scripts" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[2])
import almacen_kv
entradas = {"orden/%04d" % i: json.dumps({"numero": str(i), "total": i}) for i in range(40)}
almacen_kv.escribir(sys.argv[1], entradas)
PY

arrancar() {
  puerto=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "127.0.0.1:$puerto" \
    --orders "$tmp/checkout.kv" --insecure-cookies 2>>"$tmp/panel.err" &
  panel=$!
  for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$puerto/_/login" && break; sleep 0.05; done
  rm -f "$tmp/galletas"
  pre=$(curl -s -c "$tmp/galletas" "http://127.0.0.1:$puerto/_/login" | grep -o 'name=pre value="[0-9a-f]*' | cut -d'"' -f2)
  curl -s -o /dev/null -b "$tmp/galletas" -c "$tmp/galletas" --data "pre=$pre&user=eva&password=contrasena-larga" \
    "http://127.0.0.1:$puerto/_/login"
  csrf=$(curl -s -b "$tmp/galletas" "http://127.0.0.1:$puerto/_/orders" | grep -o 'name=csrf value="[0-9a-f]*' | sed -n 1p |
    cut -d'"' -f2)
  [[ ${#csrf} == 64 ]] || { echo "no session" >&2; exit 1; }
}

# Each round moves orders back and forth from four clients and kills the panel mid-way; the
# moves answered 303 before the kill must all be in the file.
: >"$tmp/hechos"
for ronda in 1 2 3 4 5; do
  arrancar
  for cliente in 1 2 3 4; do
    (
      for i in $(seq 0 200); do
        n=$(((i * 7 + cliente * 11) % 40))
        estado=$([[ $(((i + ronda) % 2)) == 0 ]] && echo paid || echo cancelled)
        codigo=$(curl -s -o /dev/null -w '%{http_code}' -b "$tmp/galletas" \
          --data "csrf=$csrf&state=$estado" "http://127.0.0.1:$puerto/_/orders/$n") || exit 0
        [[ $codigo == 303 ]] && echo "$ronda $cliente $n $estado" >>"$tmp/hechos.$cliente"
      done
    ) &
  done
  # Killed mid-way, once this round has had a move answered: on a loaded machine the clients
  # may take longer than any fixed pause to get their first answer.
  for _ in $(seq 400); do grep -qs "^$ronda " "$tmp"/hechos.* && break; sleep 0.05; done
  sleep 0.$((ronda))
  kill -9 "$panel"
  wait "$panel" 2>/dev/null || true
  panel=
  wait
  python3 - "$tmp" <<'PY'
import glob, json, sys
d = sys.argv[1]
estado = json.load(open(d + "/orders-state.json", encoding="utf-8"))
assert sum(1 for a in glob.glob(d + "/hechos.*") for _ in open(a)) > 0, "no move was answered"
for archivo in glob.glob(d + "/hechos.*"):
    ultimo = {}
    for l in open(archivo):
        ronda, cliente, n, e = l.split()
        ultimo[n] = e
    # A move answered 303 is in the file: the order's list holds a change to that state.
    for n, e in ultimo.items():
        assert any(c["estado"] == e for c in estado.get(n, [])), (n, e, estado.get(n))
for n, cambios in estado.items():
    for a, b in zip(cambios, cambios[1:]):
        assert a["estado"] != b["estado"], (n, cambios)
PY
done
echo ok
