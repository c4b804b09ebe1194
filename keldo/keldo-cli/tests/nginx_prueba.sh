# Sourced by the tests that compare with a real nginx on loopback.
#
# nginx_arrancar DIR N BLOQUES: picks N free ports into the array PUERTOS, writes DIR/nginx.conf
# with the server blocks that the function BLOQUES prints (it reads PUERTOS), starts nginx and waits
# until the last port accepts, trying new ports when another process took one. Sets NGINX_PID, or
# returns 1. DIR must be readable by nginx's workers, which drop root.

puerto_libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

nginx_arrancar() {
  local dir=$1 n=$2 bloques=$3 nginx
  nginx=$(PATH=$PATH:/usr/sbin:/sbin command -v nginx)
  NGINX_PID=""
  for _ in 1 2 3 4 5; do
    PUERTOS=()
    for _ in $(seq "$n"); do PUERTOS+=("$(puerto_libre)"); done
    {
      cat <<CONF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  client_body_temp_path $dir/body; proxy_temp_path $dir/proxy; fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi; scgi_temp_path $dir/scgi;
  access_log off;
  keepalive_requests 1000000;
  types { text/html html; text/css css; text/plain txt; }
CONF
      "$bloques"
      echo "}"
    } >"$dir/nginx.conf"
    rm -f "$dir/nginx.pid"
    "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    NGINX_PID=$!
    for _ in $(seq 50); do
      [ -s "$dir/nginx.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/${PUERTOS[-1]}") 2>/dev/null && return 0
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  done
  return 1
}
