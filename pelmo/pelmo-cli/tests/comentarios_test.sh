#!/usr/bin/env bash
# Reader comments through the panel's public interface, driven by a python3 client that signs
# with its own Ed25519 and lays out the signed records itself (fixtures/comentarios_cliente.py);
# the page comes from a tree `keldo publish` put in a local store, the readers from an accounts
# store written like the accounts module's. Then SIGKILL in the middle of a stream of key
# registrations leaves a comments.json that still parses.
# Usage: comentarios_test.sh PATH/TO/pelmo PATH/TO/keldo
set -euo pipefail
pelmo=$1 keldo=$2
. "$(dirname "$0")/panel_comun.sh"
preparar
fixtures=$(dirname "$0")/fixtures
falla() { echo "FAIL: $*"; cat "$tmp"/*.err 2>/dev/null || true; exit 1; }

mkdir -p "$tmp/web/blog/hola"
cat >"$tmp/web/blog/hola/index.html" <<'HTML'
<!doctype html><html lang=es><meta charset=utf-8><title>Hola</title>
<header><p>Cabecera fuera del artículo</p></header>
<article><h1>Hola</h1>
<p>Primer párrafo del artículo.</p>
<p>Segundo   párrafo, con <em>énfasis</em>
 y más texto.</p>
<p>   </p>
<blockquote><p>Tercero.</p></blockquote>
</article>
<footer><p>Pie</p></footer>
HTML
"$keldo" keygen --out "$tmp/site.key" >/dev/null 2>&1 || falla "keygen"
"$keldo" publish "$tmp/web" --tree site --key "$tmp/site.key" --store "$tmp/store" >/dev/null 2>"$tmp/publish.err" ||
  falla "publish"

sitio_con_admin
arrancar_panel "$tmp/sitio" "$tmp/users.toml" --history "$tmp/historia" --accounts "$tmp/accounts.kv" \
  --store "$tmp/store" || falla "the panel did not start"
python3 "$fixtures/comentarios_cliente.py" "http://127.0.0.1:$puerto" "$tmp/accounts.kv" "$tmp/comments.json" \
  "$tmp/web" "$keldo" "$tmp/store" "$tmp/site.key" || falla "the client"

# SIGKILL while key registrations rewrite comments.json: the file stays whole.
python3 - "http://127.0.0.1:$puerto" "$tmp/accounts.kv" "$fixtures" <<'PY' &
import json, os, sys, threading, urllib.request
sys.path.insert(0, sys.argv[3])
import cuentas
base, kv = sys.argv[1], sys.argv[2]
fichas = [cuentas.sesion(kv, "r%d@example.org" % i) for i in range(4)]
def registrar(f):
    for n in range(400):
        r = urllib.request.Request(base + "/_comments/key", method="POST",
                                   data=json.dumps({"key": os.urandom(32).hex(), "name": "n%d" % n}).encode(),
                                   headers={"content-type": "application/json", "cookie": "__Host-lector=" + f})
        try:
            urllib.request.urlopen(r, timeout=30).read()
        except Exception:
            return
for h in [threading.Thread(target=registrar, args=(f,)) for f in fichas]:
    h.start()
PY
cliente=$!
for _ in $(seq 200); do
  [[ $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["llaves"]))' "$tmp/comments.json") -gt 30 ]] && break
  sleep 0.05
done
{ kill -9 "${pids[-1]}" && wait "${pids[-1]}"; } 2>/dev/null || true
wait "$cliente" 2>/dev/null || true
python3 - "$tmp/comments.json" <<'PY' || falla "comments.json after SIGKILL"
import json, sys
e = json.load(open(sys.argv[1], encoding="utf-8"))
assert len(e["llaves"]) > 30 and len(e["comentarios"]) == 9, (len(e["llaves"]), len(e["comentarios"]))
PY
echo "comentarios: ok"
