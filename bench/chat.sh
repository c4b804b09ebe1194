#!/usr/bin/env bash
# The chat clients' HTTP against curl: Debian's nginx on loopback answers every POST with a
# canned chat-completions reply; 2,000 `complete` calls on one client, one at a time and 64 at
# once, against one curl process posting the same body (keep-alive; --parallel for the second).
# Prints calls/s of each and the ratio (goal: at least 1.0x curl).
#   bench/chat.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
N=${N:-2000}
TOOL="$BUILD/bench/chat_llamadas"
requerir nginx curl python3
requerir_construido "$TOOL"

carpeta_temporal WORK /tmp/chat-bench-XXXXXX
PORT=$(puertos_libres 1)
nginx_conf "$WORK/nginx.conf" 2 <<CONF
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$PORT;
    location / {
      default_type application/json;
      return 200 '{"choices":[{"message":{"content":"hola"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}}';
    }
  }
CONF
lanzar_nginx "$(todas_las_cpus)" "$WORK/nginx.conf"
esperar_puerto "$PORT"
URL="http://127.0.0.1:$PORT/v1/chat/completions"
BODY='{"max_tokens":1024,"messages":[{"content":"hola","role":"user"}],"model":"m","temperature":0.20000000298023224}'
printf '%s' "$BODY" > "$WORK/body"
for _ in $(seq "$N"); do printf 'url = "%s"\ndata-binary = "@%s"\nheader = "content-type: application/json"\noutput = "/dev/null"\n' "$URL" "$WORK/body"; done > "$WORK/curl.cfg"

segundos() { ns_a_s "$(cronometrar /dev/null "$@")"; }
printf '%-28s %12s %12s %8s\n' "case" "fabel c/s" "curl c/s" "ratio"
for C in 1 64; do
  ours=$("$TOOL" "$URL" "$N" "$C")
  if [ "$C" = 1 ]; then theirs=$(segundos curl -s -K "$WORK/curl.cfg")
  else theirs=$(segundos curl -s --no-progress-meter --parallel --parallel-max "$C" -K "$WORK/curl.cfg" 2>/dev/null); fi
  python3 -c "n=$N; a=n/$ours; b=n/$theirs; print('%-28s %12.0f %12.0f %7.2fx' % ('$N calls, $C at once', a, b, a/b))"
done
