#!/usr/bin/env bash
# The tree commands end to end through the keldo program: a key, two publishes of one folder,
# history, rollback, gc, a replication to a second node's store, and publishing to a running
# server through its control socket, checking the printed lines and what is served.
# Usage: arboles_cli_test.sh <keldo program>.
set -euo pipefail

keldo=$1
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT
cd "$trabajo"

falla() {
  echo "FALLA: $*" >&2
  exit 1
}
# Runs keldo, checks its status and that its whole standard output matches a pattern.
espera() {
  local estado=$1 patron=$2
  shift 2
  local salida rc=0
  salida=$("$keldo" "$@" 2>error.txt) || rc=$?
  [[ $rc == "$estado" ]] || falla "keldo $* terminó con $rc (se esperaba $estado): $(cat error.txt)"
  [[ $salida =~ ^${patron}$ ]] || falla "keldo $*: salida «$salida», se esperaba /$patron/"
  printf '%s\n' "$salida"
}
h='[0-9a-f]{64}'

espera 0 "clave pública: ($h)"$'\n'"ponela en la config del servidor: trees: \\{ \"<árbol>\": \\[\"($h)\"\\] \\}" \
  keygen --out clave >claves.txt
clave=$(sed -n 's/^clave pública: //p' claves.txt)
[[ $(stat -c %a clave) == 600 ]] || falla "la semilla no es 0600"
[[ $(wc -c <clave) == 64 ]] || falla "la semilla no son 64 dígitos"
espera 1 "" keygen --out clave >/dev/null
grep -qx "keldo: clave ya existe: no lo piso" error.txt || falla "keygen pisó: $(cat error.txt)"

mkdir -p sitio/css
for i in $(seq 1 200); do echo "<p>párrafo $i de la casa de la sierra</p>"; done >sitio/index.html
echo "body{margin:0}" >sitio/css/a.css
primera=$(espera 0 "publicado blog $h \\(2 entradas, [0-9]+ blobs nuevos\\)" \
  publish sitio --tree blog --key clave --store S --note "la primera" | cut -d' ' -f3)
espera 0 "sin cambios: blog sigue en $primera" publish sitio --tree blog --key clave --store S >/dev/null

echo "nuevo" >sitio/nuevo.txt
segunda=$(espera 0 "publicado blog $h \\(3 entradas, 1 blobs nuevos\\)" \
  publish sitio --tree blog --key clave --store S --control /nada/control.sock | cut -d' ' -f3)

espera 0 "${segunda:0:16}  [0-9]+      3 entradas  "$'\n'"${primera:0:16}  [0-9]+      2 entradas  la primera" \
  history --tree blog --store S >/dev/null
espera 0 "" history --tree nunca --store S >/dev/null
espera 0 "blog vuelve a $primera" rollback --tree blog --store S >/dev/null
espera 1 "" rollback --tree blog --store S >/dev/null
grep -q "es la primera publicación" error.txt || falla "rollback de la primera: $(cat error.txt)"

# A second node allows the key in its configuration and takes the tree from this store.
cat >nodo2.conf <<EOF
(store: Some("$trabajo/S2"), trees: {"blog": ["$clave"]})
EOF
espera 0 "blog replicado: $primera" replicate --from S --tree blog --config nodo2.conf >/dev/null
[[ $(cat S2/sitios/blog) == "$primera" ]] || falla "el puntero replicado no es $primera"
echo '()' >sin-store.conf
espera 1 "" replicate --from S --tree blog --config sin-store.conf >/dev/null
grep -qx "keldo: la config no tiene store: no hay dónde replicar" error.txt || falla "$(cat error.txt)"

# The rolled-back publication is off the chain: gc takes its manifest, not its young blobs.
espera 0 "borrados 1 manifiestos y 0 blobs" gc --store S --keep 1 >/dev/null
espera 0 "borrados 0 manifiestos y 0 blobs" gc --store vacio >/dev/null
espera 0 "${primera:0:16}  [0-9]+      2 entradas  la primera" history --tree blog --store S >/dev/null

espera 1 "" publish sitio --tree ../fuera --key clave --store S >/dev/null
grep -q "no es un nombre de árbol válido" error.txt || falla "$(cat error.txt)"
espera 1 "" publish no-existe --tree blog --key clave --store S >/dev/null
grep -qx "keldo: No such file or directory" error.txt || falla "publish de una carpeta que falta: $(cat error.txt)"
espera 1 "" history --tree blog --control /nada/control.sock >/dev/null
grep -q "¿está corriendo \`keldo serve\`?" error.txt || falla "$(cat error.txt)"
# A running server: what is published through its control socket is served by the next
# request, with no restart; a rollback likewise.
if command -v curl >/dev/null && command -v python3 >/dev/null; then
  puerto=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >vivo.conf <<EOF
(listen: [(address: "127.0.0.1:$puerto")], store: Some("$trabajo/V"), trees: {"blog": ["$clave"]},
 sites: [(names: ["*"], tls: Off, routes: [
   (match: (path: ["/secret.txt", "*.bak"]), actions: [Respond(status: 403)]),
   (actions: [Tree(tree: "blog")])])])
EOF
  "$keldo" serve --config vivo.conf --control "$trabajo/control.sock" --no-acme >serve.out 2>serve.err &
  servidor=$!
  trap 'kill $servidor 2>/dev/null; wait $servidor 2>/dev/null; rm -rf "$trabajo"' EXIT
  for _ in $(seq 100); do [[ -S control.sock ]] && break; sleep 0.05; done
  mkdir vivo
  echo "uno" >vivo/index.html
  espera 0 "publicado blog $h \\(1 entradas, 1 blobs nuevos\\)" \
    publish vivo --tree blog --key clave --control "$trabajo/control.sock" >/dev/null
  [[ $(curl -s "http://127.0.0.1:$puerto/") == uno ]] || falla "no sirve la primera publicación: $(cat serve.err)"
  echo "dos" >vivo/index.html
  espera 0 "publicado blog $h \\(1 entradas, 1 blobs nuevos\\)" \
    publish vivo --tree blog --key clave --control "$trabajo/control.sock" >/dev/null
  [[ $(curl -s "http://127.0.0.1:$puerto/") == dos ]] || falla "la nueva publicación no se sirve sin reiniciar"
  espera 0 "[0-9a-f]{16}  [0-9]+      1 entradas  "$'\n'"[0-9a-f]{16}  [0-9]+      1 entradas  " \
    history --tree blog --control "$trabajo/control.sock" >/dev/null
  espera 0 "blog vuelve a $h" rollback --tree blog --control "$trabajo/control.sock" >/dev/null
  [[ $(curl -s "http://127.0.0.1:$puerto/") == uno ]] || falla "el rollback no se sirve"

  # An escaped "?" is part of the path: deny routes hold, and a file named "a?b" is reached by
  # "/a%3Fb". `explain` prints the same lines from the file and from the running server.
  echo "secreto" >vivo/secret.txt
  echo "copia" >vivo/db.bak
  echo "pregunta" >"vivo/a?b"
  espera 0 "publicado blog $h \\(4 entradas, [0-9]+ blobs nuevos\\)" \
    publish vivo --tree blog --key clave --control "$trabajo/control.sock" >/dev/null
  for caso in "/secret.txt 403" "/secret.txt%3F 404" "/secret.txt%3F?x=1 404" "/db.bak%3Fx 404" \
    "/db.bak?x 403" "/a%3Fb 200" "/a?b 404" "/index.html 200" "/nada 404"; do
    ruta=${caso% *} estado=${caso#* }
    for http in --http1.1 --http2-prior-knowledge; do
      obtenido=$(curl -s -o /dev/null -w '%{http_code}' $http "http://127.0.0.1:$puerto$ruta")
      [[ $obtenido == "$estado" ]] || falla "$http $ruta: $obtenido, se esperaba $estado"
    done
    local_=$("$keldo" explain "http://a$ruta" --config vivo.conf)
    vivo_=$("$keldo" explain "http://a$ruta" --config vivo.conf --live --control "$trabajo/control.sock")
    [[ $local_ == "$vivo_" ]] || falla "explain $ruta: local «$local_», vivo «$vivo_»"
    [[ $local_ == *"→ $estado "* ]] || falla "explain $ruta no da $estado: $local_"
  done
else
  echo "sin curl o python3: no se prueba el servidor andando"
fi
echo "bien"
