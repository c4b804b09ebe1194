#!/usr/bin/env bash
# Translating a Caddyfile of 2,000 sites (a snippet, headers, compression, redirects, a proxy
# under handle_path, try_files, file_server, a log each): `keldo import caddyfile` against
# `caddy adapt` on the same file, best of RUNS wall times each, in one run; prints both and the
# ratio caddy/keldo (above 1.0 means keldo is faster). Offline: caddy's home is a temp folder.
#   bench/import-vs-caddy-adapt.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
runs=${RUNS:-5}
keldo="$build/bin/keldo"
requerir caddy
requerir_construido "$keldo"
carpeta_temporal tmp
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data

{
  printf '{\n\tadmin off\n\temail web@ejemplo.pe\n}\n(comun) {\n\tencode zstd gzip\n\theader -Server\n}\n'
  for i in $(seq 1 2000); do
    cat <<EOF
sitio$i.ejemplo.pe, www.sitio$i.ejemplo.pe {
	import comun
	root * /srv/sitio$i
	header X-Sitio "$i"
	redir /viejo /nuevo 301
	@api path /api/*
	handle_path /api/* {
		reverse_proxy 127.0.0.1:$((8000 + i % 1000))
	}
	handle {
		try_files {path} {path}/ /index.html
		file_server
	}
	log {
		output file /var/log/caddy/sitio$i.log {
			roll_size 50MiB
			roll_keep_for 720h
		}
	}
}
EOF
  done
} >"$tmp/Caddyfile"

# Best wall time in ms of RUNS runs of a command.
mejor() { ns_a_ms "$(mejor_de "$runs" /dev/null "$@" 2>/dev/null)"; }
"$keldo" import caddyfile "$tmp/Caddyfile" --out "$tmp/keldo.conf" 2>"$tmp/resumen"
grep -q "importados 2000 sitios" "$tmp/resumen" || { cat "$tmp/resumen" >&2; exit 1; }
caddy adapt --adapter caddyfile --config "$tmp/Caddyfile" >/dev/null
k=$(mejor "$keldo" import caddyfile "$tmp/Caddyfile" --out "$tmp/keldo.conf")
c=$(mejor caddy adapt --adapter caddyfile --config "$tmp/Caddyfile")
awk -v k="$k" -v c="$c" -v b="$(wc -c <"$tmp/Caddyfile")" 'BEGIN {
  printf "Caddyfile: 2000 sites, %.1f KiB\nkeldo import caddyfile: %d ms\ncaddy adapt:            %d ms\nratio caddy/keldo:      %.2f\n", b / 1024, k, c, c / k }'
