#!/usr/bin/env bash
# `pelmo build` of a site with `semantic_search` on, against the stand-in embedding daemon: the
# .vec files decode with a reader of their own and hold the model's vector of each chunk; a
# rebuild asks only for the model; no daemon costs one warning and the .vec files, nothing else.
# Usage: sentido_test.sh PATH/TO/pelmo PATH/TO/verbo_falso.py
set -u
pelmo=$1
falso=$2
py=/usr/bin/python3

tmp=$(mktemp -d)
pid=
fin() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap fin EXIT
fallar() { echo "FAIL: $*"; exit 1; }

export LANGUAGE=en_US
sitio=$tmp/sitio
"$pelmo" new "$sitio" >/dev/null || fallar "pelmo new"
sed -i '0,/^author = /s//semantic_search = true\nauthor = /' "$sitio/pelmo.toml"
grep -q '^semantic_search = true' "$sitio/pelmo.toml" || fallar "could not turn semantic_search on"

export PELMO_EMBEDDER=$tmp/verbo.sock
"$py" "$falso" "$PELMO_EMBEDDER" --registro "$tmp/registro" --dim 16 >"$tmp/listo" &
pid=$!
for _ in $(seq 100); do [ -s "$tmp/listo" ] && break; sleep 0.05; done

"$pelmo" build "$sitio" --out "$tmp/out" 2>"$tmp/err" >/dev/null || { cat "$tmp/err"; fallar "pelmo build"; }
grep -q "semantic" "$tmp/err" && { cat "$tmp/err"; fallar "a warning about the meaning index with a daemon up"; }
ls "$tmp/out/pelmo-search/"*.vec >/dev/null 2>&1 || fallar "no .vec file"

# An independent reader: both files decode whole, their documents are the .idx's, and every
# vector is the stand-in model's vector of its chunk text.
"$py" - "$tmp/out/pelmo-search" "$falso" <<'EOF' || fallar "the .vec files do not say what they should"
import glob, importlib.util, os, struct, sys
carpeta, falso = sys.argv[1], sys.argv[2]
spec = importlib.util.spec_from_file_location("falso", falso)
f = importlib.util.module_from_spec(spec); spec.loader.exec_module(f)

class R:
    def __init__(s, b): s.b, s.i = b, 0
    def v(s):
        n, s.i = f.leer_varint(s.b, s.i); return n
    def t(s):
        x, s.i = f.leer_texto(s.b, s.i); return x
    def raw(s, n):
        x = s.b[s.i:s.i + n]; s.i += n; return x

def documentos(r):
    return [(r.t(), r.t(), r.t()) for _ in range(r.v())]

for vec in sorted(glob.glob(os.path.join(carpeta, "*.vec"))):
    r = R(open(vec, "rb").read())
    assert r.v() == 1
    idioma = r.t()
    nombre, dim = r.t(), r.v()
    assert r.raw(1) == b"\x00" and (nombre, dim) == ("mini", 16), (nombre, dim)
    docs = documentos(r)
    trozos = [(r.v(), r.t()) for _ in range(r.v())]
    n = r.v()
    assert n == len(trozos) and n > 0
    for k in range(n):
        assert r.v() == dim
        valores = struct.unpack("<%df" % dim, r.raw(4 * dim))
        esperado = f.vector_de(trozos[k][1], dim)
        assert all(abs(a - b) < 1e-6 for a, b in zip(valores, esperado)), trozos[k]
    assert r.i == len(r.b), "bytes after the last vector"
    assert [t[0] for t in trozos] == sorted(t[0] for t in trozos) and trozos[-1][0] < len(docs)
    idx = R(open(os.path.join(carpeta, idioma + ".idx"), "rb").read())
    assert idx.v() == 1 and idx.t() == idioma
    assert documentos(idx) == docs, "documents differ from the word index's"
    print(idioma, len(docs), "documents", n, "chunks")
EOF

# A rebuild finds every chunk in the cache: one Model exchange, no embedding request.
: >"$tmp/registro"
"$pelmo" build "$sitio" --out "$tmp/out2" 2>/dev/null >/dev/null || fallar "second build"
[ "$(cat "$tmp/registro")" = "0 0" ] || fallar "the rebuild asked for more than the model: $(tr '\n' ' ' <"$tmp/registro")"
cmp -s <(cat "$tmp/out/pelmo-search/"*.vec) <(cat "$tmp/out2/pelmo-search/"*.vec) || fallar "the rebuild's .vec differ"
[ -z "$(find "$sitio/.pelmo/sentido" -type f ! -name '*.f32')" ] || fallar "the cache holds partial files"

# No daemon: one warning naming the socket, exit 0, the word index but no .vec.
kill "$pid"; wait "$pid" 2>/dev/null; pid=
rm -f "$PELMO_EMBEDDER"
"$pelmo" build "$sitio" --out "$tmp/out3" 2>"$tmp/err" >/dev/null || fallar "the build failed without a daemon"
[ "$(grep -c 'no meaning index' "$tmp/err")" = 1 ] || { cat "$tmp/err"; fallar "expected one warning"; }
grep -q "$PELMO_EMBEDDER" "$tmp/err" || fallar "the warning does not name the socket"
ls "$tmp/out3/pelmo-search/"*.idx >/dev/null 2>&1 || fallar "the word index is gone"
ls "$tmp/out3/pelmo-search/"*.vec >/dev/null 2>&1 && fallar "a .vec file without a daemon"
echo "PASS"
