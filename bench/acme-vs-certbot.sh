#!/usr/bin/env bash
# Certificates from one local pebble (Debian's, on loopback, no validation sleeps, no nonce
# rejections): keldo's renewal pass for NAMES names on one `Auto` site against Debian's
# `certbot certonly --standalone`, one run per name after one `certbot register`. Prints the
# seconds per certificate of each, keldo's fixed 2 s polling pauses apart (counted from pebble's
# request log: every poll that did not end its wait is followed by one), and the ratio of
# keldo's own time (pauses aside) to certbot's.        bench/acme-vs-certbot.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
NAMES=${NAMES:-10}
KELDO="$BUILD/bin/keldo"
requerir pebble pebble-challtestsrv certbot openssl curl python3
requerir_construido "$KELDO"
KELDO=$(realpath "$KELDO")

carpeta_temporal WORK /tmp/acme-vs-certbot-XXXXXX
read -r DNS DNS_MGMT ACME MGMT HTTP TLS < <(puertos_libres 6)

cd "$WORK"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout pebble.key -out pebble.pem 2>/dev/null
cat >pebble.json <<CONF
{"pebble":{"listenAddress":"127.0.0.1:$ACME","managementListenAddress":"127.0.0.1:$MGMT",
 "certificate":"$WORK/pebble.pem","privateKey":"$WORK/pebble.key","httpPort":$HTTP,"tlsPort":$TLS}}
CONF
lanzar pebble-challtestsrv -dns01 "127.0.0.1:$DNS" -defaultIPv4 127.0.0.1 -defaultIPv6 "" -http01 "" -https01 "" \
  -tlsalpn01 "" -management "127.0.0.1:$DNS_MGMT" >challtestsrv.log 2>&1
PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 PEBBLE_AUTHZREUSE=0 \
  lanzar pebble -config pebble.json -dnsserver "127.0.0.1:$DNS" >pebble.log 2>&1
esperar_linea pebble.log "ACME directory available"

names=()
for i in $(seq 1 "$NAMES"); do names+=("n$i.example.com"); done

# keldo: one pass ordering every name, one after another.
mkdir -p www && echo hola >www/index.html
list=$(printf '"%s", ' "${names[@]}")
cat >keldo.conf <<CONF
(listen: [(address: "127.0.0.1:$HTTP"), (address: "127.0.0.1:$TLS", tls: true)],
 tls: (state_dir: "$WORK/estado", acme_directory: "https://127.0.0.1:$ACME/dir", acme_ca_root: Some("$WORK/pebble.pem")),
 sites: [(names: [${list%, }], routes: [(actions: [Files(root: "$WORK/www")])])])
CONF
antes=$(wc -l <pebble.log)
t0=$(ahora)
lanzar "$KELDO" serve --config keldo.conf --control "$WORK/control.sock" 2>keldo.log
KPID=$!
for _ in $(seq 1 $((NAMES * 200))); do
  [ "$(grep -c 'certificado nuevo' keldo.log)" -ge "$NAMES" ] && break
  { grep -q 'acme: n' keldo.log || ! kill -0 "$KPID" 2>/dev/null; } && { cat keldo.log >&2; exit 1; }
  sleep 0.05
done
t1=$(ahora)
kill "$KPID"
got=$(grep -c 'certificado nuevo' keldo.log || true)
[ "$got" -eq "$NAMES" ] || { cat keldo.log >&2; fallar "keldo obtained $got of $NAMES"; }
# Polls of keldo's pass: per order one look at the authorization, then polls until valid; every
# poll but the last of each wait is followed by one 2 s pause.
polls=$(tail -n +"$((antes + 1))" pebble.log)
authz=$(grep -c 'POST /authZ/' <<<"$polls" || true)
order=$(grep -c 'POST /my-order/' <<<"$polls" || true)
pauses=$((authz - 2 * NAMES + order - NAMES))

# certbot: the account once, then one certonly per name on the same HTTP port.
cb=(--config-dir "$WORK/cb" --work-dir "$WORK/cb" --logs-dir "$WORK/cb" --server "https://127.0.0.1:$ACME/dir"
  --non-interactive)
export REQUESTS_CA_BUNDLE="$WORK/pebble.pem"
certbot register "${cb[@]}" --agree-tos --register-unsafely-without-email >/dev/null 2>&1
t2=$(ahora)
for n in "${names[@]}"; do
  certbot certonly "${cb[@]}" --standalone --http-01-address 127.0.0.1 --http-01-port "$HTTP" -d "$n" \
    >>certbot.log 2>&1 || { cat certbot.log >&2; exit 1; }
done
t3=$(ahora)

python3 - "$t0" "$t1" "$t2" "$t3" "$NAMES" "$pauses" <<'PY'
import sys
t0, t1, t2, t3 = (int(t) / 1e9 for t in sys.argv[1:5]); n, pausas = int(sys.argv[5]), int(sys.argv[6])
keldo, certbot = (t1 - t0) / n, (t3 - t2) / n
propio = keldo - 2.0 * pausas / n
print(f"names: {n}")
print(f"keldo:   {keldo:.2f} s per certificate ({pausas} polling pauses of 2 s in all; {propio:.2f} s without them)")
print(f"certbot: {certbot:.2f} s per certificate")
print(f"keldo/certbot (pauses aside): {propio / certbot:.2f}")
PY
