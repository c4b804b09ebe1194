#!/usr/bin/env bash
# The panel's visits page against goaccess on the same access log: 10^6 keldo JSON lines, of
# which a third lies in each of two gzip rotated pieces and the rest in the live file (20 hosts,
# the site is one of them). pelmo: `/_/visits?days=90` cold (first load of a fresh panel: both
# pieces inflated and parsed) and warm (pieces from the cache, the live file parsed again);
# goaccess: its JSON report from the same lines (--log-format=CADDY, gzip through zcat). Median
# of 3 runs each; prints seconds and goaccess/pelmo for cold and warm.
#   N (default 1000000)   bench/visits-vs-goaccess.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
N=${N:-1000000}
requerir goaccess hyperfine curl zcat gzip
requerir_construido "$BUILD/bin/pelmo" "$BUILD/bench/registros_generar"
carpeta_temporal WORK /tmp/visits-XXXXXX
export LANGUAGE=en_US XDG_CONFIG_HOME=$WORK/conf
"$BUILD/bench/registros_generar" "$N" "$WORK/access.bin" "$WORK/todo.json"
# The generator's times are a year old: move them into the last 30 days (same digits after the
# 5th); its entry paths become pages ("/blog/entrada-N/") so that the site's 200s and 304s count.
prefijo=$((($(date +%s) - 30 * 86400) / 100000))
sed -i -e "s/\"ts\":17656/\"ts\":$prefijo/" -e 's|"uri":"\(/blog/entrada-[0-9]*\)"|"uri":"\1/"|' "$WORK/todo.json"
mkdir "$WORK/logs"
tercio=$((N / 3))
head -n "$tercio" "$WORK/todo.json" | gzip -6 >"$WORK/logs/access-2026-01-01T00-00-00.json.gz"
sed -n "$((tercio + 1)),$((2 * tercio))p" "$WORK/todo.json" | gzip -6 >"$WORK/logs/access-2026-01-02T00-00-00.json.gz"
tail -n +"$((2 * tercio + 1))" "$WORK/todo.json" >"$WORK/logs/access.json"
echo "visits-vs-goaccess: $N lines, live $(du -h "$WORK/logs/access.json" | cut -f1), pieces $(du -ch "$WORK"/logs/*.gz | tail -1 | cut -f1)"

"$BUILD/bin/pelmo" new "$WORK/sitio" >/dev/null 2>&1
sed -i 's|^url = .*|url = "https://sitio0.example/"|' "$WORK/sitio/pelmo.toml"
printf 'contrasena-larga\n' | "$BUILD/bin/pelmo" user add --role editor --users "$WORK/users.toml" ana >/dev/null 2>&1

# One fresh panel per run: cold, then warm, seconds of each on one line.
medir_panel() {
  local puerto base pre galleta frio tibio
  puerto=$(puertos_libres 1)
  lanzar "$BUILD/bin/pelmo" panel --source "$WORK/sitio" --users "$WORK/users.toml" --tree site \
    --listen "127.0.0.1:$puerto" --insecure-cookies --access-log "$WORK/logs/access.json" 2>/dev/null
  local pid=$!
  base=http://127.0.0.1:$puerto
  esperar_url "$base/_/login"
  pre=$(curl -s -i "$base/_/login" | tr -d '\r' | sed -n 's/^set-cookie: pelmo-pre=\([0-9a-f]*\);.*/\1/p')
  galleta=$(curl -s -i -b "pelmo-pre=$pre" --data "user=ana&password=contrasena-larga&pre=$pre" "$base/_/login" |
    tr -d '\r' | sed -n 's/^set-cookie: \(pelmo=[0-9a-f]*\);.*/\1/p')
  frio=$(curl -s -o "$WORK/pagina.html" -w '%{time_total}' -H 'Accept-Language: en' -b "$galleta" "$base/_/visits?days=90")
  grep -q '<p class=resumen>' "$WORK/pagina.html" || fallar "no visits page: $(head -c 300 "$WORK/pagina.html")"
  tibio=$(curl -s -o /dev/null -w '%{time_total}' -H 'Accept-Language: en' -b "$galleta" "$base/_/visits?days=90")
  kill "$pid" && wait "$pid" 2>/dev/null || true
  echo "$frio $tibio"
}
for _ in 1 2 3; do medir_panel; done >"$WORK/panel.txt"
vistas=$(grep -o '<strong>[0-9]* page views' "$WORK/pagina.html" | grep -o '[0-9]*')

hyperfine --warmup 1 --runs 3 --export-json "$WORK/h.json" -n goaccess \
  "zcat $WORK/logs/*.gz | cat - $WORK/logs/access.json | goaccess - --log-format=CADDY -o $WORK/r.json >/dev/null 2>&1" \
  >/dev/null
python3 -c 'import json, statistics, sys
g = json.load(open(sys.argv[1]))["results"][0]["median"]
filas = [tuple(map(float, l.split())) for l in open(sys.argv[2])]
frio = statistics.median(f for f, _ in filas)
tibio = statistics.median(t for _, t in filas)
print(f"pelmo cold {frio:7.3f} s   warm {tibio:7.3f} s   ({sys.argv[3]} views of sitio0.example)")
print(f"goaccess   {g:7.3f} s")
print("pelmo cold is %.2fx goaccess, warm %.2fx" % (g / frio, g / tibio))' "$WORK/h.json" "$WORK/panel.txt" "$vistas"
