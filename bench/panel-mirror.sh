#!/usr/bin/env bash
# A mirror site seen through the signed-in panel: one page and its 30 assets (stylesheets,
# scripts, images) of a generated 2,000-page mirror, every request carrying the session cookie,
# against Debian's nginx serving the same folder. HTTP/1.1 keep-alive, h2load cycling over the
# 31 addresses. One run; prints requests/s, p99 and the ratio (goal: at least 1.0x).
#   PANEL_CPUS (default 0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5), DURATION seconds (10)
#   bench/panel-mirror.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

preparar_panel_nginx "${1:-build}"
requerir nginx h2load taskset curl python3

carpeta_temporal WORK /tmp/panel-mirror-XXXXXX
export XDG_CONFIG_HOME=$WORK/conf
mkdir -p "$WORK/nginx"
python3 - "$WORK/sitio" <<'PY'
import os, sys
raiz = sys.argv[1]
www = os.path.join(raiz, "www")
def escribir(ruta, datos):
    os.makedirs(os.path.dirname(ruta), exist_ok=True)
    with open(ruta, "wb") as f: f.write(datos)
escribir(os.path.join(raiz, "pelmo.toml"),
         b'kind = "static"\nroot = "www"\nname = "Mirror"\nurl = "https://m.example"\n[[languages]]\ncode = "es"\n')
activos = []
for i in range(10):
    activos.append(f"/css/s{i}.css"); escribir(www + activos[-1], (f".c{i}{{color:#12345{i};margin:{i}px}}\n" * 300).encode())
    activos.append(f"/js/a{i}.js"); escribir(www + activos[-1], (f"var v{i}=function(x){{return x+{i};}};\n" * 250).encode())
    activos.append(f"/img/f{i}.png"); escribir(www + activos[-1], bytes((j * 7 + i) % 256 for j in range(20000)))
cabeza = "".join(f'<link rel=stylesheet href="{a}">' for a in activos if a.endswith(".css"))
pie = "".join(f'<script src="{a}"></script>' for a in activos if a.endswith(".js"))
imagenes = "".join(f'<img src="{a}" alt="">' for a in activos if a.endswith(".png"))
for n in range(2000):
    ruta = os.path.join(www, "index.html") if n == 0 else os.path.join(www, f"p/{n:04d}/index.html")
    cuerpo = "".join(f"<p>Paragraph {k} of page {n}.</p>" for k in range(40))
    escribir(ruta, f"<!doctype html><html><head><title>Page {n}</title>{cabeza}</head><body><h1>Page {n}</h1>"
                   f"{imagenes}{cuerpo}{pie}</body></html>".encode())
with open(os.path.join(os.path.dirname(raiz), "urls"), "w") as f:
    f.write("/p/1000/\n" + "".join(a + "\n" for a in activos))
PY
printf 'contrasena-larga\n' | "$PELMO" user add --role editor --users "$WORK/users.toml" ana >/dev/null 2>&1 ||
  fallar "pelmo user add"
read -r P_PORT N_PORT < <(puertos_libres 2)
WORKERS=$(contar_cpus "$NGINX_CPUS")

lanzar taskset -c "$PANEL_CPUS" "$PELMO" panel --source "$WORK/sitio" --users "$WORK/users.toml" --tree site \
  --listen "127.0.0.1:$P_PORT" --insecure-cookies 2>/dev/null
esperar_url "http://127.0.0.1:$P_PORT/_/login"
U="http://127.0.0.1:$P_PORT"
entrar_panel "$U" ana contrasena-larga "$WORK/jar" >/dev/null
COOKIE="cookie: $(galleta_panel "$WORK/jar")"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "$COOKIE" "$U/p/1000/")" = 200 ] || fallar "the mirror page does not answer"

nginx_conf "$WORK/nginx/nginx.conf" "$WORKERS" <<CONF
$(nginx_archivos)
  include /etc/nginx/mime.types;
  server { listen 127.0.0.1:$N_PORT; root $WORK/sitio/www; }
CONF
lanzar taskset -c "$NGINX_CPUS" nginx -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log"
esperar_url -f "http://127.0.0.1:$N_PORT/p/1000/"

# h2load over HTTP/1.1 cycling through the page and its assets: "requests/s p99-ms".
carga() {
  local registro salida
  registro=$(mktemp)
  salida=$(taskset -c "$LOAD_CPUS" h2load --h1 -c32 -m1 -t"$(contar_cpus "$LOAD_CPUS")" -D "$DURATION" \
    -i "$WORK/urls" -B "$1" -H "$COOKIE" --log-file="$registro")
  grep -q "0 failed, 0 errored" <<<"$salida" || fallar "errors against $1: $salida"
  grep -Eq "status codes: [0-9]+ 2xx, 0 3xx, 0 4xx, 0 5xx" <<<"$salida" || fallar "statuses against $1: $salida"
  echo "$(awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i) ~ /req\/s/) {gsub(",", "", $(i-1)); print $(i-1)}}' \
    <<<"$salida") $(awk '{print $3}' "$registro" | sort -n |
    awk '{a[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.3f", a[i]/1000}')"
  rm -f "$registro"
}
medir_contra carga "http://127.0.0.1:$P_PORT" "http://127.0.0.1:$N_PORT"
printf "%-44s %12s %10s %8s\n" "case (HTTP/1.1, a page and its 30 assets)" "req/s" "p99" "ratio"
printf "%-44s %12.0f %8sms\n" "nginx on the folder" "$N" "$N99"
printf "%-44s %12.0f %8sms %8s\n" "pelmo panel, signed in" "$P" "$P99" "$(cociente "$P" "$N")"
