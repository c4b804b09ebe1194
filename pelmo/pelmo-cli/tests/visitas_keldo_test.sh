#!/usr/bin/env bash
# The visits page over a real `keldo serve` JSON access log: keldo rotates it past 1 MB and
# gzips the rotated piece; `pelmo panel --access-log` counts the gzip piece and the live file,
# the site's host with its port as the client sent it, the same again from the piece cache,
# and keeps counting while keldo rotates and prunes under page loads.
# Usage: visitas_keldo_test.sh <pelmo program> <keldo program>
set -euo pipefail
pelmo=$1
keldo=$2
tmp=$(mktemp -d)
servidor= panel=
fin() {
  local rc=$?
  for p in $servidor $panel; do { kill "$p" && wait "$p"; } 2>/dev/null || true; done
  rm -rf "$tmp"
  exit "$rc"
}
trap fin EXIT
falla() { echo "FAIL: $*"; cat "$tmp"/*.err 2>/dev/null || true; exit 1; }
libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf

pweb=$(libre)
cat >"$tmp/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$pweb")],
 sites: [(names: ["*"], tls: Off, log: Some("a"), routes: [(actions: [Respond(status: 200, body: Some("hola"))])])],
 logs: [(name: "a", file: "$tmp/logs/access.json", roll_mb: 1, roll_keep: 3)])
CONF
"$keldo" serve --config "$tmp/keldo.conf" --control "$tmp/control.sock" --no-acme >/dev/null 2>"$tmp/keldo.err" &
servidor=$!
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$pweb") 2>/dev/null && break; sleep 0.05; done
web=http://127.0.0.1:$pweb

# Views of t.pe until keldo has rotated and compressed one piece: one curl per 1000 URLs on one
# connection, so the count stays exact.
vistas=0
for _ in $(seq 20); do
  curl -s -o /dev/null -H "Host: t.pe:$pweb" -A "Mozilla/5.0" "$web/p[1-1000]/"
  vistas=$((vistas + 1000))
  ls "$tmp/logs" | grep -q '^access-.*\.json\.gz$' && break
done
for _ in $(seq 200); do ls "$tmp/logs" | grep -q '^access-.*\.json\.gz$' && break; sleep 0.05; done
ls "$tmp/logs" | grep -q '^access-.*\.json\.gz$' || falla "no gzip piece: $(ls "$tmp/logs")"
curl -s -o /dev/null -H "Host: www.t.pe" -A "Mozilla/5.0" "$web/"
curl -s -o /dev/null -H "Host: t.pe" -A "Googlebot/2.1" "$web/"
curl -s -o /dev/null -H "Host: otro.pe" -A "Mozilla/5.0" "$web/"
curl -s -o /dev/null -I -H "Host: t.pe" -A "Mozilla/5.0" "$web/"
vistas=$((vistas + 1))
# The writer thread appends on its own time: wait until the last line is on disk.
for _ in $(seq 200); do grep -q '"method":"HEAD"' "$tmp/logs/access.json" 2>/dev/null && break; sleep 0.05; done

"$pelmo" new "$tmp/sitio" >/dev/null 2>&1
sed -i 's|^url = .*|url = "https://www.t.pe/"|' "$tmp/sitio/pelmo.toml"
printf 'contrasena-larga\n' | "$pelmo" user add --role editor --users "$tmp/users.toml" ana >/dev/null 2>&1
ppanel=$(libre)
"$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree site --listen "127.0.0.1:$ppanel" \
  --insecure-cookies --access-log "$tmp/logs/access.json" 2>"$tmp/panel.err" &
panel=$!
base=http://127.0.0.1:$ppanel
for _ in $(seq 200); do curl -s -o /dev/null "$base/_/login" && break; sleep 0.05; done
pre=$(curl -s -i "$base/_/login" | tr -d '\r' | sed -n 's/^set-cookie: pelmo-pre=\([0-9a-f]*\);.*/\1/p')
galleta=$(curl -s -i -b "pelmo-pre=$pre" --data "user=ana&password=contrasena-larga&pre=$pre" "$base/_/login" |
  tr -d '\r' | sed -n 's/^set-cookie: \(pelmo=[0-9a-f]*\);.*/\1/p')
[[ -n $galleta ]] || falla "no session"

for vez in fria tibia; do
  pagina=$(curl -s -H 'Accept-Language: en' -b "$galleta" "$base/_/visits?days=7")
  grep -q "<strong>$vistas page views</strong>" <<<"$pagina" || falla "$vez: not $vistas views: $(grep -o '<p class=resumen>.*</p><p class=nota>They' <<<"$pagina")"
  grep -q "Not counted: 1 requests from robots that say so; 0 log lines could not be read." <<<"$pagina" ||
    falla "$vez: discarded: $(grep -o 'Not counted[^<]*' <<<"$pagina")"
  ! grep -q "127.0.0" <<<"$pagina" || falla "$vez: a client address on the page"
done

# Rotation and pruning under page loads: every page counts every view (roll_keep 3 prunes only
# pieces older than the ones holding this run's lines, which the panel has cached or reads
# again), never an error page.
for ronda in 1 2 3; do
  curl -s -o /dev/null -H "Host: t.pe" -A "Mozilla/5.0" "$web/q[1-3000]/" &
  cliente=$!
  for _ in $(seq 10); do
    pagina=$(curl -s -H 'Accept-Language: en' -b "$galleta" "$base/_/visits?days=7")
    grep -q "<p class=resumen>" <<<"$pagina" || falla "round $ronda: $(grep -o '<p class=error>[^<]*' <<<"$pagina")"
    n=$(grep -o '<strong>[0-9]* page views' <<<"$pagina" | grep -o '[0-9]*')
    ((n <= vistas + 3000)) || falla "round $ronda: $n views of at most $((vistas + 3000)): a line counted twice"
  done
  wait "$cliente"
  vistas=$((vistas + 3000))
done
echo "visitas_keldo_test: ok ($vistas views, $(ls "$tmp/logs" | wc -l) files)"
