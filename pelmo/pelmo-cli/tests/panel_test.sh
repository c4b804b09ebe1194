#!/usr/bin/env bash
# `pelmo panel` end to end with curl, on TCP and on a unix socket: the headers of every page,
# the body limit, sign-in and its refusals, the guards, the language return address, what is
# at the socket path, hostile clients, and the installed unit's command behind a `keldo serve`
# Proxy route, where the throttle keys on the address keldo appended.
# Usage: panel_test.sh PATH/TO/pelmo PATH/TO/keldo
set -euo pipefail
pelmo=$1
keldo=$2
tmp=$(mktemp -d)
pids=()
fin() {
  local rc=$?
  for p in "${pids[@]}"; do { kill "$p" && wait "$p"; } 2>/dev/null || true; done
  rm -rf "$tmp"
  exit "$rc"
}
trap fin EXIT
falla() { echo "FAIL: $*" >&2; exit 1; }
export LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf
libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

"$pelmo" new "$tmp/sitio" >/dev/null 2>&1 || falla "new"
printf 'contrasena-larga\n' | "$pelmo" user add --role admin --users "$tmp/users.toml" ana >/dev/null 2>&1 ||
  falla "user add"

# Refusals before anything listens.
salida=$("$pelmo" panel --source "$tmp/sitio" --users "$tmp/sitio/users.toml" --tree site --listen 127.0.0.1:1 2>&1) &&
  falla "a users file inside the site folder was taken"
[[ $salida == *"lies inside --source"* ]] || falla "inside: $salida"
salida=$("$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen 127.0.0.1:1 \
  --history "$tmp/sitio/.h" 2>&1) && falla "a history inside the site folder was taken"
[[ $salida == *"--history $tmp/sitio/.h lies inside --source"* && ! -e $tmp/sitio/.h ]] || falla "--history inside: $salida"
mkdir "$tmp/ocupada" && : >"$tmp/ocupada/algo"
salida=$("$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen 127.0.0.1:1 \
  --history "$tmp/ocupada" 2>&1) && falla "a busy history folder was taken"
[[ $salida == "pelmo: $tmp/ocupada: "* ]] || falla "--history busy: $salida"
# Prepared before anything listens: a socket that cannot be bound fails after the history stands.
salida=$("$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "unix:$tmp/no/hay/s.sock" \
  --history "$tmp/h" 2>&1) && falla "a socket in a missing folder was bound"
[[ -f $tmp/h/keypair && -e $tmp/h/repo ]] || falla "no history prepared: $salida"
printf 'no soy un socket\n' >"$tmp/archivo.sock"
salida=$("$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "unix:$tmp/archivo.sock" 2>&1) &&
  falla "bound over a regular file"
[[ $(cat "$tmp/archivo.sock") == "no soy un socket" ]] || falla "the regular file at the socket path was touched"
[[ $salida == *"Address already in use"* ]] || falla "bind over a file said: $salida"

puerto=$(libre)
"$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "127.0.0.1:$puerto" \
  2>"$tmp/tcp.err" &
pids+=($!)
sock=$tmp/panel.sock
: >"$tmp/viejo"
python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$sock"  # a stale socket
"$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "unix:$sock" \
  --key /dev/null 2>"$tmp/key.err" && falla "a bad --key was taken"
"$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "unix:$sock" 2>"$tmp/unix.err" &
pids+=($!)
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$puerto/_/login" && curl -s -o /dev/null --unix-socket "$sock" http://p/_/login && break
  sleep 0.05
done
grep -q "pelmo: panel at http://127.0.0.1:$puerto/_/" "$tmp/tcp.err" || falla "tcp start line: $(cat "$tmp/tcp.err")"
grep -q "pelmo: panel at unix:$sock" "$tmp/unix.err" || falla "unix start line: $(cat "$tmp/unix.err")"

for modo in tcp unix; do
  # How curl reaches the panel, repeated after each --next of a curl that makes several requests.
  if [[ $modo == tcp ]]; then
    via=(-s --max-time 60)
    base="http://127.0.0.1:$puerto"
  else
    via=(-s --max-time 60 --unix-socket "$sock")
    base="http://panel"
  fi
  c() { curl "${via[@]}" "$@"; }
  codigo() { c -o /dev/null -w '%{http_code}' "$@"; }

  # Five headers and the content policy on every HTML answer, error pages included.
  cinco() {
    local cabeza
    cabeza=$(c -D - -o /dev/null "$@" | tr -d '\r')
    for h in "content-type: text/html; charset=utf-8" "cache-control: no-store" "x-frame-options: DENY" \
      "referrer-policy: same-origin" "x-content-type-options: nosniff" \
      "content-security-policy: default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"; do
      grep -qiF "$h" <<<"$cabeza" || falla "$modo $* lacks «$h»: $cabeza"
    done
  }
  cinco "$base/_/login"
  cinco -I "$base/_/login"
  cinco -X PUT "$base/_/login"

  # Without a session 16 KiB pass the intake (here to a refused sign-in); one byte more is the
  # panel's 413, decided before the body is read.
  head -c 16384 /dev/zero >"$tmp/16k"
  [[ $(codigo -H 'Content-Type: application/octet-stream' --data-binary @"$tmp/16k" "$base/_/login") == 403 ]] ||
    falla "$modo: 16 KiB did not reach the sign-in"
  printf 'x' >>"$tmp/16k"
  cuerpo=$(c -H 'Accept-Language: es' -H 'Content-Type: application/octet-stream' --data-binary @"$tmp/16k" \
    -w ' %{http_code}' "$base/_/login")
  [[ $cuerpo == "<!doctype html><meta charset=utf-8><p>El archivo pasa el límite de 16 KB</p> 413" ]] ||
    falla "$modo: one byte more: $cuerpo"
  rm -f "$tmp/16k"

  # Sign-in: no pre-login value is 403; three wrong passwords, then 429 with s = 1.
  pre=$(c -i "$base/_/login" | tr -d '\r' | sed -n 's/^set-cookie: __Host-pelmo-pre=\([0-9a-f]*\);.*/\1/p')
  [[ ${#pre} == 64 ]] || falla "$modo: pre-login value «$pre»"
  [[ $(codigo --data "user=ana&password=contrasena-larga" "$base/_/login") == 403 ]] || falla "$modo: no pre"
  # One curl, one connection: the fourth attempt comes within the second the third one started,
  # however slowly processes start on a loaded machine.
  mala=(-b "__Host-pelmo-pre=$pre" --data "user=zoe&password=no-es-esta-x&pre=$pre" -o /dev/null -w '%{http_code} '
    "$base/_/login" --next "${via[@]}")
  cuerpo=$(c "${mala[@]}" "${mala[@]}" "${mala[@]}" -H 'Accept-Language: en' -b "__Host-pelmo-pre=$pre" \
    --data "user=zoe&password=x&pre=$pre" -w ' %{http_code}' "$base/_/login")
  [[ $cuerpo == "401 401 401 "*"Too many attempts: wait 1 s"*" 429" ]] ||
    falla "$modo: three wrong passwords, then a fourth attempt: ${cuerpo: -80}"
  sleep 1.1  # the address waits its second out, then signs in
  respuesta=$(c -i -b "__Host-pelmo-pre=$pre" --data "user=ana&password=contrasena-larga&pre=$pre" "$base/_/login" |
    tr -d '\r')
  grep -q '^HTTP/1.1 303' <<<"$respuesta" || falla "$modo: sign-in: $respuesta"
  [[ $(grep -ci '^set-cookie:' <<<"$respuesta") == 2 ]] || falla "$modo: sign-in cookies: $respuesta"
  galleta=$(sed -n 's/^set-cookie: \(__Host-pelmo=[0-9a-f]*\);.*/\1/p' <<<"$respuesta")
  tablero=$(c -b "$galleta" "$base/_/")
  csrf=$(grep -oE 'name=csrf value="[0-9a-f]{64}"' <<<"$tablero" | grep -oE '[0-9a-f]{64}')
  [[ $tablero == *'<span class="estado published">'* ]] || falla "$modo: board: $tablero"
  for pedido in "/_/" "/_/publish/" "/_/publish"; do cinco -b "$galleta" "$base$pedido"; done
  # A signed-in user's 32 MiB pass the intake (here to the CSRF guard); one byte more is 413.
  head -c 33554432 /dev/zero >"$tmp/32m"
  [[ $(codigo -b "$galleta" -H 'Content-Type: application/octet-stream' --data-binary @"$tmp/32m" \
    "$base/_/media?json=1") == 403 ]] || falla "$modo: 32 MiB did not reach the panel"
  printf 'x' >>"$tmp/32m"
  cuerpo=$(c -b "$galleta" -H 'Accept-Language: en' -H 'Transfer-Encoding: chunked' --data-binary @"$tmp/32m" \
    -w ' %{http_code}' "$base/_/media?json=1")
  [[ $cuerpo == '{"error":"The file is over the 32 MB limit"} 413' ]] || falla "$modo: json 413: $cuerpo"
  rm -f "$tmp/32m"
  # Outside "/_" the site preview answers with the site's page and a policy of its own.
  cabeza=$(c -D - -o /dev/null -b "$galleta" "$base/" | tr -d '\r')
  for h in "HTTP/1.1 200" "content-type: text/html; charset=utf-8" "cache-control: no-store" \
    "content-security-policy: sandbox allow-scripts allow-same-origin allow-forms;"; do
    grep -qiF "$h" <<<"$cabeza" || falla "$modo: the preview lacks «$h»: $cabeza"
  done
  cinco -b "$galleta" -X DELETE "$base/_/"

  # The guards and the tables.
  [[ $(codigo -b "$galleta" --data "x=1" "$base/_/users") == 403 ]] || falla "$modo: POST without token"
  [[ $(codigo -b "$galleta" -X HEAD "$base/_/") == 405 ]] || falla "$modo: HEAD /_/"
  [[ $(codigo -b "$galleta" "$base/_/publish/") == 404 ]] || falla "$modo: GET /_/publish/"
  [[ $(codigo -b "$galleta" --data "csrf=$csrf" "$base/_/lang") == 405 ]] || falla "$modo: POST /_/lang"
  for back in "//x" "/%09/x" "https://x.example/" "/a%5Cb"; do
    [[ $(c -o /dev/null -w '%{redirect_url}' "$base/_/lang?to=qu&back=$back") == */_/ ]] || falla "$modo: back=$back"
  done
  # No HTTP/2 here, by its preface or by an upgrade; an oversized head is refused, and the
  # panel goes on answering.
  [[ $(codigo --http2-prior-knowledge "$base/_/login") != 200 ]] || falla "$modo: h2c with prior knowledge was served"
  [[ $(c -o /dev/null -w '%{http_version} %{http_code}' --http2 "$base/_/login") == "1.1 200" ]] ||
    falla "$modo: an h2c upgrade changed the protocol"
  [[ $(codigo -H "X-Grande: $(head -c 100000 /dev/zero | tr '\0' a)" "$base/_/login") != 200 ]] ||
    falla "$modo: a 100 KB head was served"
  [[ $(codigo -b "$galleta" --data "csrf=$csrf" "$base/_/logout") == 303 ]] || falla "$modo: sign-out"
  [[ $(codigo -b "$galleta" "$base/_/") == 303 ]] || falla "$modo: the session outlived sign-out"
done

# A client that sends half a head holds only its own connections, and at most 32 of them: its
# next one is refused while another address is served. Refusals ban nobody (a proxy in front is
# one address for all its readers): once the slow ones go, the address is served again.
python3 - "$puerto" <<'PY' || falla "slow heads from one address blocked others, or were not capped"
import http.client, socket, sys
puerto = int(sys.argv[1])
lentos = []
for _ in range(32):
    s = socket.create_connection(("127.0.0.1", puerto))
    s.sendall(b"GET /_/login HTTP/1.1\r\nHost: x\r\nX-Lento: ")
    lentos.append(s)
def estado(origen):
    c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=30, source_address=(origen, 0))
    try:
        c.request("GET", "/_/login")
        return c.getresponse().status
    except (ConnectionError, http.client.HTTPException):
        return None
assert estado("127.0.0.2") == 200
assert estado("127.0.0.1") is None
for _ in range(250):  # past keldo's default of 200 strikes before a ban
    estado("127.0.0.1")
for s in lentos:
    s.close()
import time
for _ in range(100):  # the server sees the closes in its own time
    if estado("127.0.0.1") == 200:
        break
    time.sleep(0.05)
else:
    raise AssertionError("127.0.0.1 stayed refused after its slow connections closed")
PY

# The installed unit's command, on scratch paths, behind keldo's Proxy route.
"$keldo" keygen --out "$tmp/site.key" >/dev/null 2>&1 || falla "keygen"
usock=$tmp/run/panel.sock
mkdir -p "$tmp/run"
"$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "unix:$usock" \
  --control "$tmp/control.sock" --key "$tmp/site.key" 2>"$tmp/unidad.err" &
pids+=($!)
kp=$(libre)
cat >"$tmp/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$kp")],
 sites: [(names: ["*"], tls: Off, routes: [(match: (path: ["/_/*", "/_"]), actions: [Proxy(to: ["unix:$usock"])])])])
CONF
"$keldo" serve --config "$tmp/keldo.conf" --control "$tmp/control.sock" --no-acme >"$tmp/serve.out" 2>"$tmp/serve.err" &
pids+=($!)
for _ in $(seq 200); do
  [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$kp/_/login") == 200 ]] && break
  sleep 0.05
done
[[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$kp/_/login") == 200 ]] ||
  falla "no /_/login through keldo: $(cat "$tmp/unidad.err" "$tmp/serve.err")"
# Whatever the client claims first, keldo's last element is the address that counts.
pre=$(curl -si "http://127.0.0.1:$kp/_/login" | tr -d '\r' | sed -n 's/^set-cookie: __Host-pelmo-pre=\([0-9a-f]*\);.*/\1/p')
# One curl, as above, so that the fourth attempt comes within the throttle's second.
malas=()
for n in 1 2 3; do
  malas+=(-s -o /dev/null -H "X-Forwarded-For: 198.51.100.$n" -b "__Host-pelmo-pre=$pre"
    --data "user=u$n&password=no-es-esta-x&pre=$pre" "http://127.0.0.1:$kp/_/login" --next)
done
[[ $(curl "${malas[@]}" -s -o /dev/null -w '%{http_code}' -H "X-Forwarded-For: 198.51.100.9" -b "__Host-pelmo-pre=$pre" \
  --data "user=u9&password=x&pre=$pre" "http://127.0.0.1:$kp/_/login") == 429 ]] ||
  falla "a forged first X-Forwarded-For element escaped the throttle"
echo "ok"
