#!/usr/bin/env bash
# The sign-in throttle and the unauthenticated body limit against `pelmo panel` on a unix
# socket, as behind keldo (the client address taken from X-Forwarded-For), with curl:
#   - a burst of 24 sign-ins after the penalty: exactly one password is checked;
#   - failures of a name from other addresses: the right password from a fresh address still
#     signs in; from the failing address it is refused;
#   - memory: 16 concurrent 30 MiB posts without a session, sign-ins with 8 MiB names and 200
#     failed sign-ins with 15 KiB names, each from its own address, keep the panel within
#     64 MB of its resident size at rest (peak during the posts, resident after the failures).
# Usage: panel_tope_test.sh PATH/TO/pelmo
set -euo pipefail
pelmo=$1
. "$(dirname "$0")/panel_comun.sh"
preparar
falla() { echo "FAIL: $*"; cat "$tmp/panel.err"; exit 1; }

sitio_con_admin
"$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "unix:$tmp/panel.sock" \
  --insecure-cookies 2>"$tmp/panel.err" &
panel=$!
pids+=("$panel")
for _ in $(seq 400); do [ -S "$tmp/panel.sock" ] && break; sleep 0.05; done
pedir() { curl -s --unix-socket "$tmp/panel.sock" "$@"; }
# entrar ADDRESS USER PASSWORD: the sign-in's status.
entrar() {
  pedir -o /dev/null -w '%{http_code}\n' -H "X-Forwarded-For: $1" -H 'Cookie: pelmo-pre=p' \
    --data-urlencode "user=$2" --data-urlencode "password=$3" --data 'pre=p' http://panel/_/login
}
kb() { awk -v c="$1:" '$1 == c { print $2 }' "/proc/$panel/status"; }
# juntos: waits for the requests started in the background since the last call.
curls=()
juntos() { local c; for c in "${curls[@]}"; do wait "$c" || true; done; curls=(); }

# A burst after the penalty: one check, the rest refused.
for _ in 1 2 3; do [ "$(entrar 10.1.0.1 ana mala-clave)" = 401 ] || falla "a failure was not 401"; done
[ "$(entrar 10.1.0.1 ana mala-clave)" = 429 ] || falla "the fourth attempt was not refused"
sleep 1.1  # the 1 s penalty runs out
for i in $(seq 24); do
  entrar 10.1.0.1 ana mala-clave >"$tmp/rafaga.$i" &
  curls+=($!)
done
juntos
[ "$(cat "$tmp"/rafaga.* | grep -c 401)" = 1 ] || falla "a burst after the penalty: $(cat "$tmp"/rafaga.* | sort | uniq -c)"
[ "$(entrar 10.1.0.1 ana contrasena-larga)" = 429 ] || falla "the failing address was let in"

# Another address's failures never keep the right password from a fresh address out.
for i in $(seq 6); do entrar "10.2.0.$i" ana mala-clave >/dev/null; done
[ "$(entrar 10.3.0.1 ana contrasena-larga)" = 303 ] || falla "the owner was kept out from a fresh address"

# Memory.
pedir -o /dev/null http://panel/_/login
base=$(kb VmRSS)
head -c $((30 << 20)) /dev/zero | tr '\0' a >"$tmp/grande"
echo 5 >"/proc/$panel/clear_refs"  # the peak starts over from here
for i in $(seq 16); do
  if [ $((i % 2)) = 0 ]; then tipo='Transfer-Encoding: chunked'; else tipo='X-Nada: 1'; fi
  pedir -o "$tmp/grande.$i" -w '%{http_code}\n' -H "$tipo" -H "X-Forwarded-For: 10.4.0.$i" -H 'Cookie: pelmo-pre=p' \
    --data-binary "@$tmp/grande" http://panel/_/login >"$tmp/grande.codigo.$i" &
  curls+=($!)
done
juntos
[ "$(cat "$tmp"/grande.codigo.* | sort -u)" = 413 ] || falla "large bodies without a session: $(cat "$tmp"/grande.codigo.*)"
pico=$(kb VmHWM)
{ printf 'pre=p&password=x&user='; head -c $((8 << 20)) /dev/zero | tr '\0' n; } >"$tmp/nombre"
for i in 1 2; do
  [ "$(pedir -o /dev/null -w '%{http_code}' -H 'Cookie: pelmo-pre=p' -H "X-Forwarded-For: 10.5.0.$i" \
    --data-binary "@$tmp/nombre" http://panel/_/login)" = 413 ] || falla "an 8 MiB name was read"
done
nombre=$(head -c 15000 /dev/zero | tr '\0' n)
for i in $(seq 200); do
  entrar "10.6.0.$i" "$nombre$i" mala-clave >"$tmp/largo.$i" &
  curls+=($!)
  [ $((i % 8)) != 0 ] || juntos
done
juntos
[ "$(cat "$tmp"/largo.* | sort -u)" = 401 ] || falla "failures with long names: $(cat "$tmp"/largo.* | sort | uniq -c)"
despues=$(kb VmRSS)
echo "resident at rest $base kB; peak during the large posts $pico kB; after the long names $despues kB"
[ $((pico - base)) -lt 65536 ] || falla "the large posts took $((pico - base)) kB"
[ $((despues - base)) -lt 65536 ] || falla "the long names took $((despues - base)) kB"
echo ok
