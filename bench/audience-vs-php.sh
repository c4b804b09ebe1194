#!/usr/bin/env bash
# The panel's audience pages against PHP doing the same file work: `pelmo panel`, signed in,
# against nginx passing a page to a php-fpm pool that reads the same site folder, store and state
# files into the same figures and rows (the public comments listing goes through `keldo serve`'s
# Proxy route to the panel, as a published site reaches it). Nothing is cached on either side. wrk over HTTP/1.1
# keep-alive with few connections; one run; prints requests/s, p99 and the ratio per row.
#
# A row is two functions: `preparar_<row>` writes its files and its PHP page into $WORK and adds
# the panel's options to PANEL_OPCIONES; `fila_<row>` checks both answers and calls `medir`. Add
# a row by writing the pair and naming it in FILAS.
#   PANEL_CPUS (default 0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5), FPM_CPUS (6-7), DURATION (10),
#   SUBSCRIBERS (50000), ENTRIES (200), PARAGRAPHS (40), COMMENTS (200), ROWS ("boletin comentarios")
#   bench/audience-vs-php.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
preparar_panel_php "$BUILD"
SUBSCRIBERS=${SUBSCRIBERS:-50000}
ENTRIES=${ENTRIES:-200}
PARAGRAPHS=${PARAGRAPHS:-40}
COMMENTS=${COMMENTS:-200}
KELDO="$BUILD/bin/keldo"
read -ra FILAS <<<"${ROWS:-boletin comentarios}"
requerir nginx wrk taskset curl python3 b3sum "$FPM"
requerir_construido "$KELDO"

trabajo_panel_php audience-vs-php
PANEL_OPCIONES=()

# The newsletter page: $ENTRIES published posts (and as many drafts, archived and members-only
# ones around them), each with an English version; $SUBSCRIBERS readers of this site in
# newsletter.kv and a tenth as many of another; a state that served every tenth post to 2,000.
preparar_boletin() {
  rm "$WORK"/sitio/content/post/*.md
  python3 - "$WORK" "$SUBSCRIBERS" "$ENTRIES" "$(dirname "$0")/../scripts" <<'PY'
import json, os, sys
sys.path.insert(0, sys.argv[4])
import almacen_kv
d, n, entradas = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
posts = d + "/sitio/content/post"
for i in range(entradas * 2):
    estado = "published" if i % 2 == 0 else ("draft", "archived", "published")[i // 2 % 3]
    miembros = 'access = "members"\n' if i % 2 == 1 and i // 2 % 3 == 2 else ""
    fecha = "2025-%02d-%02d" % (i % 12 + 1, i % 28 + 1)
    with open("%s/p%04d.md" % (posts, i), "w") as f:
        f.write('+++\nslug = "p%04d"\ntitle = "Entrada <%d> & \\"más\\""\nstate = "%s"\ndate = %s\n%s'
                'description = "Resumen %d"\n+++\nCuerpo de la entrada %d.\n' % (i, i, estado, fecha, miembros, i, i))
    with open("%s/p%04d.en.md" % (posts, i), "w") as f:
        f.write('+++\nslug = "p%04d"\ntitle = "Post %d"\n+++\nBody %d.\n' % (i, i, i))
almacen = {}
for i in range(n):
    correo = "lector%06d@example.org" % i
    almacen["suscripto/ejemplo.org/" + correo] = json.dumps(
        {"email": correo, "idioma": ("es", "en", "")[i % 3], "baja": "%032x" % (i * 7919)})
for i in range(n // 10):
    almacen["suscripto/otro.example/x%06d@example.org" % i] = json.dumps({"email": "x", "baja": "y"})
almacen_kv.escribir(d + "/newsletter.kv", almacen)
enviados = {"post/p%04d" % i: sorted("lector%06d@example.org" % j for j in range(2000)) for i in range(0, entradas * 2, 20)}
estado = {"dia": 0, "hoy": 0, "enviados": dict(sorted(enviados.items()))}
open(d + "/newsletter-state.json", "w").write(json.dumps(estado, indent=2, ensure_ascii=False))
PY
  cat >"$WORK/php/newsletter.php" <<'PHP'
<?php
// The same folder, store and state into the same page: the site file's url, base language and
// dated types; every entry file's front matter; the store's records of this host; the state.
$d = getenv('AUDIENCE_DIR');
$e = fn($s) => htmlspecialchars($s, ENT_QUOTES, 'UTF-8');
$sitio = file_get_contents("$d/sitio/pelmo.toml");
preg_match('/^url = "([^"]*)"/m', $sitio, $m); $host = strtolower(parse_url($m[1], PHP_URL_HOST));
preg_match('/^code = "([^"]*)"/m', $sitio, $m); $base = $m[1];
$fechados = [];
foreach (array_slice(explode('[[types]]', $sitio), 1) as $bloque) {
  preg_match('/^name = "([^"]*)"/m', $bloque, $m);
  if (preg_match('/^dated = true/m', $bloque)) $fechados[$m[1]] = true;
}
$entradas = [];
foreach (glob("$d/sitio/content/*/*.md") as $archivo) {
  $texto = file_get_contents($archivo);
  $fin = strpos($texto, "\n+++", 3);
  $campos = [];
  foreach (explode("\n", substr($texto, 4, $fin - 4)) as $linea) {
    if (!preg_match('/^(\w+) = (.*)$/', $linea, $m)) continue;
    $campos[$m[1]] = $m[2][0] === '"' ? json_decode($m[2]) : $m[2];
  }
  $nombre = basename($archivo, '.md');
  if (strpos($nombre, '.') !== false) continue;  // a translation: the page reads the base only
  $tipo = basename(dirname($archivo));
  if (($campos['state'] ?? '') !== 'published' || ($campos['access'] ?? '') === 'members' || !isset($fechados[$tipo])) continue;
  $entradas[] = [$tipo, $nombre, $campos['title'] ?? $nombre, $campos['date'] ?? null, count($entradas)];
}
usort($entradas, fn($a, $b) => $a[3] === $b[3] ? $a[4] <=> $b[4] : ($a[3] === null ? 1 : ($b[3] === null ? -1 : strcmp($b[3], $a[3]))));
$kv = file_get_contents("$d/newsletter.kv");
$i = 0;
$varint = function () use (&$kv, &$i) { $v = 0; $s = 0; do { $b = ord($kv[$i++]); $v |= ($b & 0x7F) << $s; $s += 7; } while ($b & 0x80); return $v; };
$prefijo = "suscripto/$host/"; $largo = strlen($prefijo);
$correos = []; $idiomas = [];
for ($k = $varint(); $k > 0; $k--) {
  $l = $varint(); $clave = substr($kv, $i, $l); $i += $l; $l = $varint(); $valor = substr($kv, $i, $l); $i += $l;
  if (strncmp($clave, $prefijo, $largo) !== 0) continue;
  $r = json_decode($valor, true);
  if (!is_array($r) || !is_string($r['email'] ?? null) || !is_string($r['baja'] ?? null)) continue;
  $correos[] = $r['email'];
  $idioma = is_string($r['idioma'] ?? null) && $r['idioma'] !== '' ? $r['idioma'] : $base;
  $idiomas[$idioma] = ($idiomas[$idioma] ?? 0) + 1;
}
ksort($idiomas, SORT_STRING);
$estado = json_decode(@file_get_contents("$d/newsletter-state.json") ?: '{}', true) ?: [];
$hoy = ($estado['dia'] ?? 0) === intdiv(time(), 86400) ? ($estado['hoy'] ?? 0) : 0;
$total = count($correos);
$lista = []; foreach ($idiomas as $c => $n) $lista[] = "$c: $n";
$csrf = '<input type=hidden name=csrf value="' . str_repeat('c', 64) . '">';
$out = '<!doctype html><h1>Newsletter</h1><p>' . $e("$total confirmed subscribers (" . implode(', ', $lista) . ').') . '</p><p>'
  . $e("$hoy emails went out today, of 100 per day (the provider's cap).") . '</p><table><tr><th>Entry</th><th>Sent</th><th></th></tr>';
foreach ($entradas as [$tipo, $clave, $titulo]) {
  $servidos = array_flip($estado['enviados']["$tipo/$clave"] ?? []);
  $faltan = 0; foreach ($correos as $c) if (!isset($servidos[$c])) $faltan++;
  $form = $faltan > 0 ? '<form method=post action="' . $e('/_/newsletter/' . rawurlencode($tipo) . '/' . rawurlencode($clave)) . "\">$csrf<button>"
    . $e("Send to the $faltan left") . '</button></form>' : '';
  $out .= '<tr><td>' . $e($titulo) . '</td><td>' . $e('to ' . count($servidos) . " of $total") . "</td><td>$form</td></tr>";
}
echo $out . '</table>';
PHP
  PANEL_OPCIONES+=(--newsletter "$WORK/newsletter.kv" --newsletter-daily 100 --mail "$WORK/mail.secrets")
  printf 'RESEND_API_KEY=k-1\nMAIL_FROM=news@example.org\nRESEND_API=http://127.0.0.1:9/never\n' >"$WORK/mail.secrets"
}

fila_boletin() {
  local url cuerpo
  for url in "$PANEL/_/newsletter" "$PHP/newsletter.php"; do
    cuerpo=$(curl -s -H "Cookie: $SESION" -H "Accept-Language: en-US" "$url")
    grep -q "$SUBSCRIBERS confirmed subscribers" <<<"$cuerpo" || fallar "$url: no count of $SUBSCRIBERS"
    [ "$(grep -o '<tr><td>' <<<"$cuerpo" | wc -l)" = "$ENTRIES" ] || fallar "$url: not $ENTRIES rows"
  done
  medir "newsletter ($SUBSCRIBERS, $ENTRIES entries)" /_/newsletter /newsletter.php
}

# The public comments listing of one post: $PARAGRAPHS paragraphs in its article, published into
# a local tree store; $COMMENTS approved comments signed by 20 readers (python3's cryptography)
# and posted through the panel's own prepare and post. PHP reads the same page file, the same
# comments.json and the comments' texts exported beside it (it cannot read the repository), and
# hashes each paragraph with SHA3-256 where the panel uses BLAKE3.
preparar_comentarios() {
  mkdir -p "$WORK/web/blog/hola"
  python3 - "$WORK/web/blog/hola/index.html" "$PARAGRAPHS" <<'PY'
import sys
ruta, n = sys.argv[1], int(sys.argv[2])
ps = "".join("<p>Párrafo %d: <em>texto</em>   de prueba con &amp; y algo más de largo para que pese.</p>\n" % i for i in range(n))
open(ruta, "w").write("<!doctype html><meta charset=utf-8><title>Hola</title><header><p>Cabecera</p></header>"
                      "<article><h1>Hola</h1>\n" + ps + "</article>\n")
PY
  "$KELDO" keygen --out "$WORK/site.key" >/dev/null 2>&1 || fallar "keldo keygen"
  "$KELDO" publish "$WORK/web" --tree site --key "$WORK/site.key" --store "$WORK/store" >/dev/null 2>&1 ||
    fallar "keldo publish"
  cat >"$WORK/php/comments.php" <<'PHP'
<?php
// The same page file, state file and comment texts into the same listing.
$d = getenv('AUDIENCE_DIR');
$pagina = $_GET['page'] ?? '';
header('content-type: application/json; charset=utf-8');
header('cache-control: no-store');
$no = function () { http_response_code(404); echo '{"error":"page","ok":false}'; exit; };
if ($pagina === '' || $pagina[0] !== '/' || strpbrk($pagina, '?#') !== false || in_array('..', explode('/', $pagina), true)) $no();
$html = @file_get_contents("$d/web" . (substr($pagina, -1) === '/' ? $pagina . 'index.html' : $pagina));
if ($html === false) $no();
if (!preg_match('#<article\b[^>]*>(.*?)</article>#s', $html, $m) && !preg_match('#<main\b[^>]*>(.*?)</main>#s', $html, $m)
    && !preg_match('#<body\b[^>]*>(.*)#s', $html, $m)) $m = ['', $html];
preg_match_all('#<p\b[^>]*>(.*?)</p>#s', $m[1], $ps);
$parrafos = [];
foreach ($ps[1] as $p) {
  $t = trim(preg_replace('/\s+/u', ' ', html_entity_decode(strip_tags($p), ENT_QUOTES | ENT_HTML5, 'UTF-8')));
  if ($t !== '') $parrafos[] = $t;
}
$estado = json_decode(@file_get_contents("$d/comments.json") ?: '{}', true) ?: [];
$textos = json_decode(file_get_contents("$d/comentarios-textos.json"), true);
$lista = [];
foreach ($estado['comentarios'] ?? [] as $id => $r) {
  if ($r['pagina'] !== $pagina || $r['estado'] !== 'approved' || !isset($textos[$id])) continue;
  $c = $textos[$id];
  $lista[] = ['id' => $id, 'name' => $estado['llaves'][$c['autor']]['nombre'] ?? '', 'paragraph' => $r['parrafo'],
              'reply_to' => null, 'text' => $c['texto'], 'ts' => $c['ts']];
}
usort($lista, fn($a, $b) => $a['ts'] <=> $b['ts']);
$datos = [];
foreach ($parrafos as $n => $t) {
  preg_match('/^.{0,40}/us', $t, $inicio);
  $datos[] = ['alfa' => hash('sha3-256', $t), 'n' => $n, 'start' => $inicio[0]];
}
echo json_encode(['comments' => $lista, 'ok' => true, 'page' => $pagina, 'paragraphs' => $datos],
                 JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES);
PHP
  PANEL_OPCIONES+=(--history "$WORK/historia" --accounts "$WORK/accounts.kv" --store "$WORK/store")
}

fila_comentarios() {
  local k_port url cuerpo
  python3 - "$PANEL" "$WORK" "$COMMENTS" "$PARAGRAPHS" "$(dirname "$0")/../scripts" <<'PY' || fallar "posting the comments"
import base64, hashlib, json, os, sys, time, urllib.request
sys.path.insert(0, sys.argv[5])
import almacen_kv
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
panel, d, total, parrafos = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
lectores, almacen, ahora = [], {}, int(time.time() * 1000)
for i in range((total + 9) // 10):
    token, email = os.urandom(32).hex(), "lector%d@example.org" % i
    almacen[b"sesion/" + hashlib.sha256(token.encode()).hexdigest().encode()] = json.dumps(
        {"email": email, "creada": ahora, "visto": ahora, "gen": 1}).encode()
    almacen[b"cuenta/" + email.encode()] = b'{"gen": 1}'
    lectores.append((token, Ed25519PrivateKey.generate()))
almacen_kv.escribir(d + "/accounts.kv", almacen)
def pedir(ruta, cuerpo, token):
    r = urllib.request.Request(panel + ruta, data=json.dumps(cuerpo).encode(), method="POST",
                               headers={"content-type": "application/json", "cookie": "__Host-lector=" + token})
    with urllib.request.urlopen(r, timeout=60) as s:
        return json.loads(s.read())
textos = {}
for i in range(total):
    token, llave = lectores[i // 10]
    pub = llave.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()
    if i % 10 == 0:
        pedir("/_comments/key", {"key": pub, "name": "Lector %d" % (i // 10)}, token)
    campos = {"key": pub, "page": "/blog/hola/", "paragraph": i % parrafos, "text": "Comentario %d: bien dicho, ¿no?" % i}
    p = pedir("/_comments/prepare", campos, token)
    firmas = {"sig_comment": llave.sign(base64.b64decode(p["comment"])).hex(),
              "sig_anchor": llave.sign(base64.b64decode(p["anchor"])).hex()}
    r = pedir("/_comments", dict(campos, ts=p["ts"], commit=p["commit"], **firmas), token)
    textos[r["id"]] = {"autor": pub, "texto": campos["text"], "ts": p["ts"]}
json.dump(textos, open(d + "/comentarios-textos.json", "w"), ensure_ascii=False)
e = json.load(open(d + "/comments.json"))
for r in e["comentarios"].values():
    r.update(estado="approved", por="eva", cuando=int(time.time()))
open(d + "/comments.json", "w").write(json.dumps(e, indent=2, ensure_ascii=False))
PY
  read -r k_port < <(puertos_libres 1)
  cat >"$WORK/keldo.conf" <<CONF
(listen: [(address: "127.0.0.1:$k_port")],
 sites: [(names: ["*"], tls: Off, routes: [
   (match: (path: ["/_comments", "/_comments/*"]), actions: [Proxy(to: ["127.0.0.1:$P_PORT"])])])])
CONF
  lanzar taskset -c "$NGINX_CPUS" "$KELDO" serve --config "$WORK/keldo.conf" --control "$WORK/control.sock" --no-acme \
    >/dev/null 2>"$WORK/keldo.err"
  esperar_puerto "$k_port"
  for url in "http://127.0.0.1:$k_port/_comments?page=/blog/hola/" "$PHP/comments.php?page=/blog/hola/"; do
    cuerpo=$(curl -s "$url")
    python3 -c 'import json,sys; j=json.loads(sys.argv[1]); assert len(j["comments"]) == int(sys.argv[2]) and len(j["paragraphs"]) == int(sys.argv[3]), sys.argv[1][:300]' \
      "$cuerpo" "$COMMENTS" "$PARAGRAPHS" || fallar "$url: not $COMMENTS comments over $PARAGRAPHS paragraphs"
  done
  medir "comments ($PARAGRAPHS paragraphs, $COMMENTS)" "/_comments?page=/blog/hola/" "/comments.php?page=/blog/hola/" \
    "http://127.0.0.1:$k_port"
}

# medir CASE PANEL-PATH PHP-PATH [PANEL-BASE]: one row, each side after a short warm-up; the
# panel side at PANEL-BASE when given (a server in front of it).
medir() {
  local p n pp np base=${4:-$PANEL}
  DURATION=2 carga "$base$2" >/dev/null
  DURATION=2 carga "$PHP$3" >/dev/null
  read -r p pp < <(carga "$base$2")
  read -r n np < <(carga "$PHP$3")
  printf "%-38s %12.1f %12.1f %10s %10s %8s\n" "$1" "$p" "$n" "${pp}ms" "${np}ms" "$(cociente "$p" "$n")"
}

# carga URL: "requests/s p99-ms" with 4 connections and a generous timeout; the panel answers in
# English, as the PHP pages do.
carga() {
  local salida
  salida=$(taskset -c "$LOAD_CPUS" wrk -t2 -c4 -d"${DURATION}s" --timeout 30s --latency -H "Cookie: $SESION" -H "Accept-Language: en-US" "$1")
  grep -q "Non-2xx" <<<"$salida" && fallar "errors on $1: $salida"
  echo "$(awk '/Requests\/sec:/ {print $2}' <<<"$salida") $(a_ms "$(awk '$1 == "99%" {print $2}' <<<"$salida")")"
}

for f in "${FILAS[@]}"; do "preparar_$f"; done

lanzar_panel_php AUDIENCE_DIR "${PANEL_OPCIONES[@]}"
PANEL=http://127.0.0.1:$P_PORT
PHP=http://127.0.0.1:$N_PORT

printf "%-38s %12s %12s %10s %10s %8s\n" "case" "panel req/s" "php req/s" "panel p99" "php p99" "ratio"
for f in "${FILAS[@]}"; do "fila_$f"; done
