#!/usr/bin/env bash
# What the pass check costs: `keldo serve` answering a 1 KiB file behind a Challenge route to
# requests that carry a valid pass cookie, against Debian's nginx serving the same file to the
# same requests (same Cookie header), over HTTP/1.1 keep-alive (wrk -t2 -c64). The pass comes
# from solving the page's challenge once (python3's SHA-256) and redeeming it. A second keldo site
# serves the same file without a challenge, so the pass check's own cost shows as well. Prints
# requests/s and the ratios from one run.
#   KELDO_CPUS (default 0-1), NGINX_CPUS (the same), LOAD_CPUS (4-5), DURATION seconds (10)
#   bench/challenge-vs-nginx.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
preparar_servidores "$BUILD" 10
requerir nginx wrk taskset curl python3

carpeta_temporal WORK /tmp/challenge-vs-nginx-XXXXXX

mkdir -p "$WORK/www" "$WORK/nginx"
head -c 1024 /dev/urandom >"$WORK/www/1k.bin"
read -r K_PORT N_PORT < <(puertos_libres 2)

nginx_conf "$WORK/nginx/nginx.conf" "$WORKERS" <<CONF
$(nginx_archivos)
  server { listen 127.0.0.1:$N_PORT; root $WORK/www; }
CONF
cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$K_PORT")], limits: (max_conns_per_ip: 0, max_inflight: 0),
 sites: [(names: ["pase.test"], tls: Off, routes: [(actions: [Challenge(bits: 8), Files(root: "$WORK/www")])]),
         (names: ["*"], tls: Off, routes: [(actions: [Files(root: "$WORK/www")])])])
CONF

lanzar_nginx "$NGINX_CPUS" "$WORK/nginx/nginx.conf"
lanzar_keldo "$KELDO_CPUS" "$WORK/keldo.conf" "$WORK"
for port in "$K_PORT" "$N_PORT"; do esperar_url "http://127.0.0.1:$port/1k.bin"; done

# Solve the page's challenge and redeem it for the pass.
RETO=$(curl -s -H "Host: pase.test" "http://127.0.0.1:$K_PORT/1k.bin" | sed -n 's/.*R="\([0-9a-f]\{64\}\)".*/\1/p')
NONCE=$(python3 -c 'import hashlib,sys
r=sys.argv[1]; b=int(r[16:18],16); n=0
def ceros(d):
  v=int.from_bytes(d,"big"); return 256-v.bit_length()
while ceros(hashlib.sha256((r+str(n)).encode()).digest())<b: n+=1
print(n)' "$RETO")
PASE=$(curl -s -D - -o /dev/null -H "Host: pase.test" "http://127.0.0.1:$K_PORT/.well-known/keldo-pass?reto=$RETO&nonce=$NONCE" |
  sed -n 's/^[Ss]et-[Cc]ookie: keldo-pass=\([0-9a-f]\{48\}\);.*/\1/p')
[ -n "$PASE" ] || fallar "no pass from the redemption"
COOKIE="Cookie: theme=dark; keldo-pass=$PASE"
[ "$(curl -s -H "Host: pase.test" -H "$COOKIE" "http://127.0.0.1:$K_PORT/1k.bin" | wc -c)" = 1024 ] ||
  fallar "the pass did not let the request by"

# wrk HOST URL: requests/s with the pass cookie
con_pase() { wrk_rps "$2" -H "Host: $1" -H "$COOKIE"; }
DURATION=2 con_pase pase.test "http://127.0.0.1:$K_PORT/1k.bin" >/dev/null
DURATION=2 con_pase pase.test "http://127.0.0.1:$N_PORT/1k.bin" >/dev/null
K=$(con_pase pase.test "http://127.0.0.1:$K_PORT/1k.bin")
N=$(con_pase pase.test "http://127.0.0.1:$N_PORT/1k.bin")
S=$(con_pase otro.test "http://127.0.0.1:$K_PORT/1k.bin")
printf "%-44s %12s %8s\n" "case (HTTP/1.1, 1 KiB, Cookie with a pass)" "req/s" "ratio"
printf "%-44s %12.0f\n" "nginx" "$N"
printf "%-44s %12.0f %8s\n" "keldo, Challenge route (pass checked)" "$K" "$(cociente "$K" "$N") of nginx"
printf "%-44s %12.0f %8s\n" "keldo, same file, no Challenge" "$S" "$(cociente "$S" "$N") of nginx"
printf "pass check: keldo with/without Challenge = %s\n" "$(cociente "$K" "$S")"
