#!/usr/bin/env bash
# Has a real nginx on loopback write one access log per format (combined, combined with a
# leading virtual host, and JSON lines shaped like an access logger's) for a fixed series of
# requests, then runs the given reading checks (nginx_log.cpp) on those logs.
# Usage: nginx_test.sh <foreign_weblog_nginx_log program>. Exit 77 (skipped) without nginx or curl.
set -euo pipefail

pruebas=$1
nginx=$(PATH=$PATH:/usr/sbin:/sbin command -v nginx || true)
if [ -z "$nginx" ]; then
  echo "SKIPPED: nginx is not installed (Debian package nginx; scripts/install-deps installs it)"
  exit 77
fi
if ! command -v curl >/dev/null; then
  echo "SKIPPED: curl is not installed"
  exit 77
fi

dir=$(mktemp -d)
pid=""
terminar() {
  if [ -n "$pid" ]; then kill -QUIT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap terminar EXIT

ipv6=0
if [ -r /proc/net/if_inet6 ] && grep -q ' lo$' /proc/net/if_inet6; then ipv6=1; fi

escribir_config() {
  local puerto=$1 escucha6=""
  [ "$ipv6" = 1 ] && escucha6="listen [::1]:$puerto;"
  sed -e "s|@DIR@|$dir|g" -e "s|@PUERTO@|$puerto|g" -e "s|@ESCUCHA6@|$escucha6|g" >"$dir/nginx.conf" <<'CONF'
worker_processes 1;
daemon off;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log;
events { worker_connections 64; }
http {
  client_body_temp_path @DIR@/body;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  log_format vhost '$host $remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent"';
  log_format json escape=json '{"level":"info","ts":$msec,"logger":"http.log.access.nginx","msg":"handled request","request":{"remote_ip":"$remote_addr","proto":"$server_protocol","method":"$request_method","host":"$host","uri":"$request_uri","headers":{"User-Agent":["$http_user_agent"],"Referer":["$http_referer"]}},"duration":$request_time,"size":$body_bytes_sent,"status":$status}';
  access_log @DIR@/combined.log combined;
  access_log @DIR@/vhost.log vhost;
  access_log @DIR@/json.log json;
  server {
    listen 127.0.0.1:@PUERTO@;
    @ESCUCHA6@
    server_name default.example.test;
    location / { return 200 "hello\n"; }
    location = /post { return 201 "made\n"; }
    location = /missing { return 404; }
  }
}
CONF
}

puerto_libre() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo $((20000 + RANDOM % 20000))
}

# Readiness is probed with a bare connection, which nginx does not log.
# nginx writes its pid file only once its sockets are bound, so a bare connection cannot reach
# another program holding the same port.
escucha() { [ -s "$dir/nginx.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Another process may take the port between choosing and binding: try a few.
for _ in 1 2 3 4 5; do
  puerto=$(puerto_libre)
  escribir_config "$puerto"
  # A zone with a half-hour offset shows that the reader converts local times to UTC.
  TZ=XYZ-05:30 "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  pid=$!
  for _ in $(seq 50); do
    escucha "$puerto" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null && escucha "$puerto"; then break; fi
  kill -QUIT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  # A loopback with ::1 listed but not bindable: go on over IPv4 alone.
  if grep -q '\[::1\]' "$dir/error.log" 2>/dev/null; then ipv6=0; fi
done
if [ -z "$pid" ]; then
  echo "nginx did not start:" >&2
  cat "$dir/error.log" >&2 || true
  exit 1
fi

base="http://127.0.0.1:$puerto"
pedir() { curl -s -o /dev/null --noproxy '*' -H 'Host: www.example.test' "$@"; }

desde=$(date +%s)
# The same series, in the same order, as the table in nginx_test.cpp.
pedir -A 'Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0' -e 'https://ref.example/start' "$base/"
pedir "$base/a?b=1&c"
pedir "$base/a?"
pedir -I "$base/"
pedir -d 'x=1' "$base/post"
pedir "$base/missing"
pedir -A 'Quote "inside" agent' "$base/"
pedir -A '' "$base/caf%C3%A9"
curl -s -o /dev/null --noproxy '*' -H 'Host: Blog.Example.Test:8080' "$base/blog"
# A request line nginx cannot parse; it answers 400 and logs it with its default server name.
(exec 3<>"/dev/tcp/127.0.0.1/$puerto"; printf 'GARBAGE\r\n\r\n' >&3; cat <&3 >/dev/null)
if [ "$ipv6" = 1 ]; then pedir -g "http://[::1]:$puerto/v6"; fi
hasta=$(date +%s)

kill -QUIT "$pid"; wait "$pid" || true; pid=""

FOREIGN_WEBLOG_NGINX_DIR=$dir FOREIGN_WEBLOG_NGINX_DESDE=$desde FOREIGN_WEBLOG_NGINX_HASTA=$hasta \
FOREIGN_WEBLOG_NGINX_IPV6=$ipv6 "$pruebas" || {
  for f in combined vhost json; do echo "--- $f.log"; cat "$dir/$f.log"; done
  exit 1
}
