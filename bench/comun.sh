# shellcheck shell=bash
# What the comparison scripts in bench/ share; sourced at their top, never run on its own:
#   source "$(dirname "$0")/comun.sh"
# It sets a trap on exit that ends the processes started with `lanzar` (by their PIDs, nothing
# else) and removes the folders made with `carpeta_temporal` (BENCH_KEEP=1 keeps them to look
# at). Scripts keep their peers on 127.0.0.1 or ::1. Functions that fail end the script with a
# message that names it.

BENCH_NOMBRE=$(basename "$0" .sh)
BENCH_PIDS=()
BENCH_CARPETAS=()

bench_terminar() {
  local p
  for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "${BENCH_CARPETAS[@]}"
}
trap bench_terminar EXIT

fallar() { echo "$BENCH_NOMBRE: $*" >&2; exit 1; }

# requerir TOOL...: every tool is installed (a name in PATH or /usr/sbin, or a path).
requerir() {
  local t
  for t; do PATH=$PATH:/usr/sbin command -v "$t" >/dev/null || fallar "$t is missing (scripts/install-deps)"; done
}

# requerir_construido PROGRAM...: every program of this build is there.
requerir_construido() {
  local p
  for p; do [ -x "$p" ] || fallar "build $p first (make build)"; done
}

# carpeta_temporal VAR [mktemp options]: a new folder, named in VAR, removed on exit.
carpeta_temporal() {
  local d
  d=$(mktemp -d "${@:2}")
  BENCH_CARPETAS+=("$d")
  printf -v "$1" %s "$d"
}

# lanzar COMMAND...: starts it in the background, to be ended on exit; $! holds its PID.
# Redirections written after the call apply to the command.
lanzar() {
  "$@" &
  BENCH_PIDS+=($!)
}

# puertos_libres N [udp|ambos]: N distinct free ports of 127.0.0.1 (TCP unless udp; ambos: free
# for both, as an HTTP/3 listener takes the same port over TCP and UDP), on one line.
puertos_libres() {
  /usr/bin/python3 - "$1" "${2:-tcp}" <<'PY'
import socket, sys
n, modo = int(sys.argv[1]), sys.argv[2]
tipos = {"udp": [socket.SOCK_DGRAM], "ambos": [socket.SOCK_DGRAM, socket.SOCK_STREAM]}.get(modo, [socket.SOCK_STREAM])
tomados, puertos = [], []
for _ in range(100 * n):
    if len(puertos) == n: break
    primero = socket.socket(socket.AF_INET, tipos[0])
    primero.bind(("127.0.0.1", 0))
    puerto, juntos = primero.getsockname()[1], [primero]
    try:
        for tipo in tipos[1:]:
            juntos.append(socket.socket(socket.AF_INET, tipo))
            juntos[-1].bind(("127.0.0.1", puerto))
    except OSError:
        for s in juntos: s.close()
        continue
    tomados += juntos
    puertos.append(puerto)
if len(puertos) < n: sys.exit("no free ports")
print(*puertos)
PY
}

# contar_cpus LIST: how many CPUs a taskset list such as "0-1,4" names.
contar_cpus() {
  local n=0 parte IFS=,
  for parte in $1; do n=$((n + ${parte#*-} - ${parte%-*} + 1)); done
  echo "$n"
}

# cpus_de CPUS: each CPU of a taskset list ("0-1,4" gives 0 1 4), one per line.
cpus_de() {
  local parte IFS=,
  for parte in $1; do seq "${parte%-*}" "${parte#*-}"; done
}

# ocupar_cpus CPUS...: with CONTENDED=1, one busy loop of ordinary priority pinned on each CPU of
# the lists (once, however many lists name it), ended on exit like everything `lanzar` starts;
# nothing otherwise. Given both servers' CPUs, it shares them alike, as a server shares its
# machine with other work.
ocupar_cpus() {
  [ "${CONTENDED:-0}" = 1 ] || return 0
  local lista cpu
  for cpu in $(for lista in "$@"; do cpus_de "$lista"; done | sort -un); do
    lanzar taskset -c "$cpu" bash -c 'while :; do :; done'
  done
}

# reintentar COMMAND...: runs it every 0.1 s until it succeeds, for 10 s at most; fails after.
reintentar() {
  for _ in $(seq 100); do "$@" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# esperar_puerto PORT: something accepts connections on 127.0.0.1:PORT within 10 s.
esperar_puerto() {
  reintentar bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" || fallar "nothing listens on port $1"
}

# esperar_url CURL-ARGUMENTS...: curl gets an answer within 10 s (any status, unless -f).
esperar_url() {
  reintentar curl -s -o /dev/null "$@" || fallar "no answer from curl $*"
}

# esperar_texto TEXT CURL-ARGUMENTS...: curl gets TEXT as the whole body within 10 s.
esperar_texto() {
  reintentar cuerpo_es "$@" || fallar "curl ${*:2} does not answer $1"
}
cuerpo_es() { [ "$(curl -s "${@:2}")" = "$1" ]; }  # TEXT CURL-ARGUMENTS...: the body is TEXT

# esperar_linea FILE TEXT: TEXT shows in FILE within 10 s (FILE is shown when it does not).
esperar_linea() {
  reintentar grep -q -- "$2" "$1" || { cat "$1" >&2; fallar "no \"$2\" in $1"; }
}

# Peak resident memory in KiB of process PID and its children (say nginx's workers).
rss_pico() {
  local total=0 p
  for p in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Times. `ahora` is a stamp in nanoseconds; durations in nanoseconds become seconds or whole ms.
ahora() { date +%s%N; }
ns_a_s() { awk -v ns="$1" 'BEGIN { print ns / 1e9 }'; }
ns_a_ms() { echo $(($1 / 1000000)); }
segundos_entre() { ns_a_s $(($2 - $1)); }

# cronometrar OUT COMMAND...: nanoseconds one run takes, its standard output written to OUT.
cronometrar() {
  local salida=$1 a b; shift
  a=$(ahora); "$@" >"$salida"; b=$(ahora)
  echo $((b - a))
}

# mejor_de N OUT COMMAND...: the fewest nanoseconds of N runs (as `cronometrar`).
mejor_de() {
  local n=$1 salida=$2 mejor='' t; shift 2
  for _ in $(seq "$n"); do
    t=$(cronometrar "$salida" "$@")
    [[ -z $mejor || $t -lt $mejor ]] && mejor=$t
  done
  echo "$mejor"
}

# mejor_cpu COMMAND...: the least processor time (user + system, children included) of three
# runs, in seconds; on a shared machine wall times measure the neighbours more than the program.
mejor_cpu() {
  local tiempo mejor=''
  tiempo=$(mktemp)
  for _ in 1 2 3; do
    /usr/bin/time -o "$tiempo" -f "%U %S" "$@" >/dev/null 2>&1 || true
    mejor=$(awk -v b="$mejor" 'END { t = $(NF - 1) + $NF; print (b == "" || t < b + 0) ? t : b }' "$tiempo")
  done
  rm -f "$tiempo"
  echo "$mejor"
}

# a_ms LATENCY: a latency as wrk prints it (950.00us, 1.20ms, 2.00s, 1.00m) in milliseconds.
a_ms() {
  awk -v v="$1" 'BEGIN {
    f["us"] = 0.001; f["ms"] = 1; f["s"] = 1000; f["m"] = 60000
    u = v; sub(/^[0-9.]+/, "", u)
    s = sprintf("%.3f", v * f[u]); sub(/0+$/, "", s); sub(/\.$/, ".0", s); print s }'
}

# cociente A B: A/B with two decimals, or n/a when either is not a number or B is 0.
cociente() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = "^[0-9.]+$"
    if (a !~ n || b !~ n || b + 0 == 0) print "n/a"; else printf "%.2f\n", a / b }'
}

# The HTTP load generators, pinned to LOAD_CPUS for DURATION seconds (`DURATION=2 wrk_rps ...`
# for a warm-up); options such as -H "Host: x" follow the URL in the call.
# wrk and h2load run one thread per load CPU, so that the load generator is not what caps a row.
# wrk_rps URL [wrk options]: requests/s of wrk -c64 (CONNECTIONS connections when set).
wrk_rps() {
  local url=$1; shift
  taskset -c "$LOAD_CPUS" wrk -t"$(hilos_de_carga)" -c"${CONNECTIONS:-64}" -d"${DURATION}s" "$@" "$url" | awk '/Requests\/sec:/ {print $2}'
}

# wrk_rps_p99 URL [wrk options]: "requests/s p99-ms"; an answer outside 2xx and 3xx fails.
wrk_rps_p99() {
  local url=$1 salida; shift
  salida=$(taskset -c "$LOAD_CPUS" wrk -t"$(hilos_de_carga)" -c"${CONNECTIONS:-64}" -d"${DURATION}s" --latency "$@" "$url")
  if grep -q "Non-2xx" <<<"$salida"; then fallar "errors on $url: $salida"; fi
  echo "$(awk '/Requests\/sec:/ {print $2}' <<<"$salida") $(a_ms "$(awk '$1 == "99%" {print $2}' <<<"$salida")")"
}

# h2load_rps URL [h2load options]: requests/s of h2load -c16 -m32.
h2load_rps() {
  local url=$1; shift
  taskset -c "$LOAD_CPUS" h2load -c16 -m32 -t"$(hilos_de_carga)" -D "$DURATION" "$@" "$url" |
    awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i) ~ /req\/s/) {gsub(",", "", $(i-1)); print $(i-1)}}'
}

# h2load_rps_p99 URL [h2load options]: "requests/s p99-ms" (p99 from the per-request log).
h2load_rps_p99() {
  local url=$1 registro rps; shift
  registro=$(mktemp)
  rps=$(h2load_rps "$url" "$@" --log-file="$registro")
  echo "$rps $(awk '{print $3}' "$registro" | sort -n |
    awk '{a[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.3f", a[i]/1000}')"
  rm -f "$registro"
}

# The requests/s table of keldo against nginx, its case column WIDTH wide: `cabecera_rps WIDTH`,
# then a row per `comparar_rps WIDTH CASE LOAD KELDO-URL NGINX-URL [options]`, where LOAD
# (wrk_rps_p99 or h2load_rps_p99) runs with the options against each side. A row is RONDAS
# rounds (default 3) taken in turn, keldo first in one round and nginx first in the next, and
# shows each side's median: a neighbour's burst on this shared machine then spoils one round,
# not the row. With KELDO_PIDS and NGINX_PIDS set (process IDs; children count too), the row
# also shows the processor time each server spent per request, which neighbours move far less
# than requests/s.
cabecera_rps() {
  printf "%-${1}s %12s %12s %10s %10s %8s" "case" "keldo req/s" "nginx req/s" "keldo p99" "nginx p99" "ratio"
  [ -z "${KELDO_PIDS:-}" ] || printf " %11s %11s" "keldo us/req" "nginx us/req"
  echo
}
comparar_rps() {
  local ancho=$1 caso=$2 carga=$3 url_k=$4 url_n=$5 rondas=${RONDAS:-3} i lado
  shift 5
  local -A urls=([k]=$url_k [n]=$url_n) pids=([k]=${KELDO_PIDS:-} [n]=${NGINX_PIDS:-}) rps p99 cpu
  for ((i = 0; i < rondas; i++)); do
    for lado in $( ((i % 2)) && echo n k || echo k n); do
      local antes despues r p
      antes=$(ticks_de ${pids[$lado]})
      read -r r p < <("$carga" "${urls[$lado]}" "$@")
      despues=$(ticks_de ${pids[$lado]})
      rps[$lado]+="$r " p99[$lado]+="$p "
      cpu[$lado]+="$(us_por_pedido $((despues - antes)) "$r") "
    done
  done
  printf "%-${ancho}s %12.0f %12.0f %8sms %8sms %8s" "$caso" "$(mediana ${rps[k]})" "$(mediana ${rps[n]})" \
    "$(mediana ${p99[k]})" "$(mediana ${p99[n]})" "$(cociente "$(mediana ${rps[k]})" "$(mediana ${rps[n]})")"
  [ -z "${KELDO_PIDS:-}" ] || printf " %11s %11s" "$(mediana ${cpu[k]})" "$(mediana ${cpu[n]})"
  echo
}

# mediana NUMBER...: the middle one (the lower middle of an even count).
mediana() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ticks_de PID...: clock ticks of processor time (user + system) the processes and their
# children have spent so far; 0 without PIDs.
ticks_de() {
  local total=0 p
  for p in "$@" $( (($#)) && pgrep -d' ' -P "$(IFS=,; echo "$*")" || true); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# us_por_pedido TICKS RPS: microseconds of processor time per request, TICKS clock ticks spent
# over DURATION seconds at RPS requests/s.
us_por_pedido() {
  awk -v t="$1" -v r="$2" -v d="$DURATION" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (r > 0) printf "%.2f", t * 1e6 / hz / (r * d); else print "n/a" }'
}

# todas_las_cpus: every CPU of the machine as a taskset list ("0-7").
todas_las_cpus() { echo "0-$(($(nproc --all) - 1))"; }

# preparar_servidores BUILD DURATION [LOAD]: what the scripts that pit keldo against another
# server set first: KELDO ($BUILD/bin/keldo, which must be built), KELDO_CPUS 0-1, NGINX_CPUS the
# same, LOAD_CPUS 4-5 (or LOAD) and DURATION seconds, each kept when already set, and WORKERS,
# one nginx worker per NGINX_CPUS CPU. The servers take their turns on the same CPUs: this
# host's CPUs differ in speed (one program ran 10-20 % more processor time a request on 0-1
# than on 2-3, turn after turn), which would otherwise be measured as the servers' difference.
#
# PLACEMENT=free measures both as a user runs them instead: each server with its own defaults on
# every CPU (keldo as it places its loops, nginx with `worker_processes auto`) and the load
# generators unpinned beside them, with LOAD_THREADS threads (default 2).
preparar_servidores() {
  KELDO="$1/bin/keldo"
  requerir_construido "$KELDO"
  DURATION=${DURATION:-$2}
  if [ "${PLACEMENT:-pinned}" = free ]; then
    KELDO_CPUS=$(todas_las_cpus) NGINX_CPUS=$(todas_las_cpus) LOAD_CPUS=$(todas_las_cpus)
    LOAD_THREADS=${LOAD_THREADS:-2}
    WORKERS=auto
    return
  fi
  [ "${PLACEMENT:-pinned}" = pinned ] || fallar "PLACEMENT is pinned or free, not $PLACEMENT"
  KELDO_CPUS=${KELDO_CPUS:-0-1}
  NGINX_CPUS=${NGINX_CPUS:-$KELDO_CPUS}
  LOAD_CPUS=${LOAD_CPUS:-${3:-4-5}}
  WORKERS=$(contar_cpus "$NGINX_CPUS")
}

# hilos_de_carga: the load generators' threads: LOAD_THREADS, or one per LOAD_CPUS CPU.
hilos_de_carga() { echo "${LOAD_THREADS:-$(contar_cpus "$LOAD_CPUS")}"; }

# nginx_archivos: the http lines of an nginx serving files as fast as it can (for nginx_conf).
nginx_archivos() {
  printf '  %s\n' "sendfile on;" "tcp_nopush on;" "keepalive_requests 1000000;" "types { application/octet-stream bin; }"
}

# nginx_conf FILE WORKERS <<CONF ... CONF: a configuration for nginx in the foreground with
# WORKERS worker processes, its pid, error log and temporary files beside FILE, and the lines of
# its http block read from standard input (no access log unless they ask for one).
nginx_conf() {
  local dir http
  dir=$(dirname "$1")
  http=$(cat)
  cat >"$1" <<CONF
daemon off;
master_process on;
worker_processes $2;
user root;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
$(nginx_temporales "$dir")
$http
}
CONF
}

# nginx_php SOCKET: the location of an nginx server block that hands *.php to php-fpm on SOCKET.
nginx_php() {
  printf '%s\n' 'location ~ \.php$ { include /etc/nginx/fastcgi_params;' \
    '                     fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;' \
    "                     fastcgi_pass unix:$1; }"
}

# lanzar_nginx CPUS FILE: nginx on CPUS with the configuration FILE (see nginx_conf); $! holds
# its PID.
lanzar_nginx() {
  lanzar taskset -c "$1" "$(PATH=$PATH:/usr/sbin command -v nginx)" -c "$2" -e "$(dirname "$2")/error.log"
}

# lanzar_keldo CPUS CONFIG DIR: `keldo serve` ($KELDO) on CPUS with CONFIG, without ACME, its
# control socket and standard error (keldo-serve.err) in DIR; $! holds its PID.
lanzar_keldo() {
  lanzar taskset -c "$1" "$KELDO" serve --config "$2" --control "$3/control.sock" --no-acme \
    >/dev/null 2>"$3/keldo-serve.err"
}

# lanzar_fpm CPUS SOCKET [POOL-LINE...]: a static pool of 8 php-fpm children on the Unix SOCKET,
# with the extra lines of its pool section (say "env[DIR] = /tmp/x"), its configuration and log
# beside it; $! holds its PID.
FPM=/usr/sbin/php-fpm8.2
lanzar_fpm() {
  local dir
  dir=$(dirname "$2")
  {
    cat <<CONF
[global]
error_log = $dir/fpm.log
daemonize = no
[bench]
listen = $2
pm = static
pm.max_children = 8
clear_env = yes
CONF
    printf '%s\n' "${@:3}"
  } >"$dir/fpm.conf"
  lanzar taskset -c "$1" "$FPM" -F -R -y "$dir/fpm.conf" >/dev/null 2>&1
}

# nginx_temporales DIR: the lines of nginx's http block that keep its temporary files in DIR.
nginx_temporales() {
  local t
  for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/%s;\n' "$t" "$1" "$t"; done
}

# generar_notas DIR: 10,000 notes of 10 KB (a title and random hex) in 100 folders, the same
# every time: the tree the history scripts record.
generar_notas() {
/usr/bin/python3 - "$1" <<'PY'
import os, random, sys
raiz = sys.argv[1]
r = random.Random(7)
for i in range(10000):
    d = os.path.join(raiz, f"seccion{i % 100:03d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"entrada{i:05d}.md"), "w") as f:
        f.write(f"+++\ntitle = \"Entrada {i}\"\n+++\n" + r.randbytes(5000).hex())
PY
}

# medir_contra MEDIR PANEL-URL PEER-URL: two seconds of `MEDIR URL` against each to warm both,
# then one measured run each; sets P and P99 (the panel's requests/s and p99), N and N99 (the
# peer's). MEDIR prints "requests/s p99". With P_PIDS and N_PIDS set (process IDs; children
# count too), it also sets PUS and NUS, each side's processor time per request in µs.
medir_contra() {
  local antes
  DURATION=2 "$1" "$2" >/dev/null
  DURATION=2 "$1" "$3" >/dev/null
  antes=$(ticks_de ${P_PIDS:-})
  read -r P P99 < <("$1" "$2")
  PUS=$(us_por_pedido $(($(ticks_de ${P_PIDS:-}) - antes)) "$P")
  antes=$(ticks_de ${N_PIDS:-})
  read -r N N99 < <("$1" "$3")
  NUS=$(us_por_pedido $(($(ticks_de ${N_PIDS:-}) - antes)) "$N")
}

# entrar_panel BASE USER PASSWORD JAR: signs USER in to the panel at BASE with curl's cookie
# JAR (pre-login cookie, then the form) and prints the session's CSRF token from the board.
entrar_panel() {
  local pre csrf
  curl -s -c "$4" -b "$4" -o /dev/null "$1/_/login"
  pre=$(awk '$6 ~ /pelmo-pre$/ {print $7}' "$4")
  curl -s -c "$4" -b "$4" -o /dev/null -d "user=$2&password=$3&pre=$pre" "$1/_/login"
  csrf=$(curl -s -b "$4" "$1/_/" | grep -o 'name=csrf value="[0-9a-f]*"' | head -1 | grep -o '[0-9a-f]\{64\}')
  [ -n "$csrf" ] || fallar "could not sign $2 in at $1"
  echo "$csrf"
}

# galleta_panel JAR: the session cookie that `entrar_panel` left in JAR, as "pelmo=..." for a
# Cookie header.
galleta_panel() { awk '$6 ~ /(^|-)pelmo$/ {print "pelmo=" $7}' "$1"; }

# preparar_panel_nginx BUILD: what the scripts that pit the panel against nginx set first, each
# kept when already set: DURATION 10 s, PANEL_CPUS 0-1, NGINX_CPUS 2-3, LOAD_CPUS 4-5, and PELMO
# ($BUILD/bin/pelmo, which must be built).
preparar_panel_nginx() {
  DURATION=${DURATION:-10}
  PANEL_CPUS=${PANEL_CPUS:-0-1}
  NGINX_CPUS=${NGINX_CPUS:-2-3}
  LOAD_CPUS=${LOAD_CPUS:-4-5}
  PELMO="$1/bin/pelmo"
  requerir_construido "$PELMO"
}

# preparar_panel_php BUILD: the same for the scripts against nginx with php-fpm, and FPM_CPUS 6-7.
preparar_panel_php() {
  preparar_panel_nginx "$1"
  FPM_CPUS=${FPM_CPUS:-6-7}
}

# trabajo_panel_php NAME: the work folder WORK (/tmp/NAME-XXXXXX, open to php-fpm's user) of a
# script against PHP: a new site in $WORK/sitio, the editor eva (password "contrasena-larga") in
# $WORK/users.toml, and the folders php/ and nginx/.
trabajo_panel_php() {
  carpeta_temporal WORK "/tmp/$1-XXXXXX"
  chmod 755 "$WORK"
  export XDG_CONFIG_HOME=$WORK/conf
  mkdir -p "$WORK/php" "$WORK/nginx"
  "$PELMO" new "$WORK/sitio" >/dev/null 2>&1 || fallar "pelmo new"
  printf 'contrasena-larga\n' | "$PELMO" user add --role editor --users "$WORK/users.toml" eva >/dev/null 2>&1 ||
    fallar "pelmo user add"
}

# lanzar_panel_php VARIABLE [PANEL-OPTION...]: php-fpm on FPM_CPUS with VARIABLE = $WORK in its
# scripts' environment, nginx on NGINX_CPUS passing $WORK/php/*.php to it, and `pelmo panel` on
# PANEL_CPUS over $WORK/sitio with the options (standard error in $WORK/panel.err). Sets P_PORT
# and N_PORT, waits for both, signs eva in and sets SESION, her session cookie.
lanzar_panel_php() {
  local fpm_sock="$WORK/fpm.sock"
  read -r P_PORT N_PORT < <(puertos_libres 2)
  nginx_conf "$WORK/nginx/nginx.conf" "$(contar_cpus "$NGINX_CPUS")" <<CONF
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$N_PORT; root $WORK/php;
           location ~ \.php\$ { include /etc/nginx/fastcgi_params;
                                fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
                                fastcgi_buffers 64 64k; fastcgi_pass unix:$fpm_sock; } }
CONF
  lanzar_fpm "$FPM_CPUS" "$fpm_sock" "env[$1] = $WORK" "php_admin_value[memory_limit] = 1G"
  lanzar_nginx "$NGINX_CPUS" "$WORK/nginx/nginx.conf"
  lanzar taskset -c "$PANEL_CPUS" "$PELMO" panel --source "$WORK/sitio" --users "$WORK/users.toml" --tree site \
    --listen "127.0.0.1:$P_PORT" --insecure-cookies "${@:2}" 2>"$WORK/panel.err"
  esperar_url "http://127.0.0.1:$P_PORT/_/login"
  esperar_puerto "$N_PORT"
  entrar_panel "http://127.0.0.1:$P_PORT" eva contrasena-larga "$WORK/galletas" >/dev/null
  SESION=$(galleta_panel "$WORK/galletas")
}
