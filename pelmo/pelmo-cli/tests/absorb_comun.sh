# The scaffolding the absorb tests share; sourced after AQUI is set. A private temporary folder
# in $T (also TMPDIR), removed on exit with keldo ($KELDO_PID), nginx ($NGINX_PID) and the
# WordPress stand-in ($WP_PID) ended by PID when started; no proxy variables; English messages.
# shellcheck source=/dev/null
. "$AQUI/../../../keldo/keldo-cli/tests/nginx_prueba.sh"

T=$(mktemp -d)
chmod 755 "$T"
KELDO_PID=""
WP_PID=""
limpiar() {
  local p
  for p in "$KELDO_PID" "${NGINX_PID:-}" "$WP_PID"; do
    [ -n "$p" ] && { kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; }
  done
  rm -rf "$T"
}
trap limpiar EXIT
falla() { echo "FAIL: $*" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export LANGUAGE=en_US XDG_CONFIG_HOME=$T/conf
mkdir -p "$T/tmp" && export TMPDIR="$T/tmp"
