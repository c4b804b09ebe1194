#!/usr/bin/env bash
# An image bomb in a site: a 0.4 MB grey 20000 x 20000 PNG (1.2 GB once widened to RGB) shown
# by a post. `pelmo build` under a 1 GiB address-space cap ends well, names the image in a
# warning and publishes it as it is, with no narrower copy. Usage: imagen_enorme_test.sh PATH/TO/pelmo
set -euo pipefail
pelmo=$1
# Under AddressSanitizer the address-space cap would measure its shadow map: the cap goes.
tope=(prlimit --as=$((1024 * 1024 * 1024)) --)
if nm -D "$pelmo" 2>/dev/null | grep __asan_init >/dev/null; then tope=(); fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
falla() { echo "FAIL: $*" >&2; exit 1; }
export LANGUAGE=en_US XDG_CONFIG_HOME=$tmp/conf

"$pelmo" new "$tmp/sitio" >/dev/null
mkdir -p "$tmp/sitio/media"
python3 - "$tmp/sitio/media/gris.png" <<'PY'
import struct, sys, zlib
lado = 20000
def trozo(tipo, datos):
    return struct.pack('>I', len(datos)) + tipo + datos + struct.pack('>I', zlib.crc32(tipo + datos))
z = zlib.compressobj(9)
fila = b'\0' * (lado + 1)
idat = b''.join(z.compress(fila) for _ in range(lado)) + z.flush()
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + trozo(b'IHDR', struct.pack('>IIBBBBB', lado, lado, 8, 0, 0, 0, 0)) +
            trozo(b'IDAT', idat) + trozo(b'IEND', b''))
PY
printf '\n![gris](/media/gris.png)\n' >>"$tmp/sitio/content/post/hola.md"

"${tope[@]}" timeout 120 "$pelmo" build "$tmp/sitio" --out "$tmp/out" >"$tmp/salida" 2>&1 ||
  falla "build: $(cat "$tmp/salida")"
grep -q "/media/gris.png: .*too large to decode" "$tmp/salida" || falla "no warning: $(cat "$tmp/salida")"
cmp -s "$tmp/sitio/media/gris.png" "$tmp/out/media/gris.png" || falla "the image was not published as it is"
[[ -z $(find "$tmp/out" -name 'gris.pv*') ]] || falla "a variant was made"
echo ok
