#!/usr/bin/env bash
# The entry editor's open-and-save round trip over a generated site of 2,000 posts: `pelmo
# panel`, signed in, against nginx passing editor.php to a php-fpm pool that does the same file
# work (reads and parses the front matter of every entry of the folder, renders the escaped form with the file's digest, and on
# save checks the digest, writes a temporary file and renames it over the entry). A round trip
# is GET of the editor, then POST of its form with the body changed, answered 303. Clients with
# one keep-alive connection each, every one editing its own entries in turn; one run; prints
# round trips/s, the p99 of a round trip and the ratio. PHP has no BLAKE3: its digest is SHA-256.
#   PANEL_CPUS (default 0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5), FPM_CPUS (6-7), DURATION (10),
#   ENTRIES (2000), CLIENTS (4)
#   bench/panel-editor.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
preparar_panel_php "$BUILD"
ENTRIES=${ENTRIES:-2000}
CLIENTS=${CLIENTS:-4}
requerir nginx taskset curl python3 "$FPM"

trabajo_panel_php panel-editor
python3 - "$WORK/sitio/content/post" "$ENTRIES" <<'PY'
import sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open("%s/p%04d.md" % (d, i), "w") as f:
        f.write('+++\nslug = "p%04d"\ntitle = "Entrada <%d> & \\"más\\""\nstate = "%s"\ndate = 2025-%02d-%02d\n'
                'description = "Resumen de la entrada %d."\ntags = ["uno", "dos"]\n+++\n%s'
                % (i, i, ("draft", "published")[i % 2], i % 12 + 1, i % 28 + 1, i, "Un párrafo de la entrada.\n\n" * 20))
PY

cat >"$WORK/php/editor.php" <<'PHP'
<?php
// The same file work as the panel's editor: every entry of the folder read, the declared fields
// of the type from the site file, the escaped form with the file's digest; a save checks the
// digest, writes the new text beside the file and renames it over.
$d = getenv('EDITOR_DIR') . '/sitio';
$e = fn($s) => htmlspecialchars($s, ENT_QUOTES, 'UTF-8');
$clave = $_GET['k'] ?? '';
if (!preg_match('/^[a-z0-9_-]+$/', $clave)) { http_response_code(400); exit; }
$sitio = file_get_contents("$d/pelmo.toml");
$campos = [];
foreach (array_slice(explode('[[types]]', $sitio), 1) as $bloque)
  if (preg_match('/^name = "post"/m', $bloque)) { preg_match_all('/\{ name = "(\w+)", kind = "(\w+)"/', $bloque, $m, PREG_SET_ORDER); $campos = $m; }
$leer = function ($texto) {
  $fin = strpos($texto, "\n+++", 3);
  $v = [];
  foreach (explode("\n", substr($texto, 4, $fin - 4)) as $linea)
    if (preg_match('/^(\w+) = (.*)$/', $linea, $m)) $v[$m[1]] = $m[2][0] === '"' ? json_decode($m[2]) : ($m[2][0] === '[' ? implode(', ', json_decode($m[2])) : $m[2]);
  return [$v, substr($texto, $fin + 5)];
};
// Every entry read and its front matter parsed, as the panel reads the whole folder.
$entradas = [];
foreach (glob("$d/content/*/*.md") as $archivo) { $t = file_get_contents($archivo); $entradas[$archivo] = [$t, $leer($t)]; }
$ruta = "$d/content/post/$clave.md";
if (!isset($entradas[$ruta])) { http_response_code(404); exit; }
$huella = hash('sha256', $entradas[$ruta][0]);
if ($_SERVER['REQUEST_METHOD'] === 'POST') {
  if (($_POST['huella'] ?? '') !== $huella) { http_response_code(409); exit; }
  $t = "+++\nslug = " . json_encode($_POST['slug'] ?? '', JSON_UNESCAPED_UNICODE) . "\n";
  foreach ($campos as [, $n, $k]) {
    $x = str_replace("\r\n", "\n", $_POST["f.$n"] ?? '');
    if ($x === '') continue;
    if ($k === 'date') $t .= "$n = $x\n";
    elseif ($k === 'tags') $t .= "$n = " . json_encode(array_values(array_filter(array_map('trim', explode(',', $x)), 'strlen')), JSON_UNESCAPED_UNICODE) . "\n";
    else $t .= "$n = " . json_encode($x, JSON_UNESCAPED_UNICODE) . "\n";
  }
  $t .= 'state = ' . json_encode($_POST['state'] ?? 'draft') . "\n+++\n" . str_replace("\r\n", "\n", $_POST['body'] ?? '');
  file_put_contents("$ruta.tmp", $t);
  rename("$ruta.tmp", $ruta);
  header("Location: /editor.php?k=$clave&saved=1", true, 303);
  exit;
}
[$v, $cuerpo] = $entradas[$ruta][1];
$out = '<!doctype html><title>' . $e($clave) . '</title><h1>' . $e($clave) . ' <small>post · es</small></h1><form method=post action="/editor.php?k=' . $e($clave)
  . '"><input type=hidden name=csrf value="' . str_repeat('c', 64) . '"><input type=hidden name=huella value="' . $huella
  . '"><label for=slug>Address (slug)</label><input type=text name=slug id=slug value="' . $e($v['slug'] ?? '') . '">';
foreach ($campos as [, $n, $k]) {
  $x = $e((string)($v[$n] ?? ''));
  $out .= "<label for=\"f.$n\">$n</label>" . ($k === 'long_text' || $k === 'html'
    ? "<textarea name=\"f.$n\" id=\"f.$n\" style=\"min-height:5em\">$x</textarea>" : "<input type=text name=\"f.$n\" id=\"f.$n\" value=\"$x\">");
}
$out .= '<label for=state>State</label><select name=state id=state>';
foreach (['draft', 'review', 'approved', 'published', 'archived'] as $s) $out .= "<option value=$s" . (($v['state'] ?? '') === $s ? ' selected' : '') . ">$s</option>";
echo $out . '</select><label for=body>Body</label><textarea name=body id=body>' . $e($cuerpo) . '</textarea><p><button>Save</button></form>';
PHP

# The client: CLIENTS threads, each with one keep-alive connection, open and save its own
# entries in turn for DURATION seconds; prints "round-trips/s p99-ms" (a save not answered 303
# ends it).
cat >"$WORK/cliente.py" <<'PY'
import html.parser, http.client, sys, threading, time, urllib.parse
puerto, ruta, clientes, entradas, segundos, galleta = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
class Forma(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.campos, self.dentro, self.opcion = {}, None, None
    def handle_starttag(self, tag, a):
        a = dict(a)
        if tag == "input" and "name" in a: self.campos[a["name"]] = a.get("value") or ""
        elif tag == "textarea": self.dentro, self.campos[a["name"]] = a["name"], ""
        elif tag == "select": self.opcion = a["name"]
        elif tag == "option" and self.opcion and "selected" in a: self.campos[self.opcion] = a["value"]
    def handle_endtag(self, tag):
        if tag == "textarea": self.dentro = None
        if tag == "select": self.opcion = None
    def handle_data(self, data):
        if self.dentro: self.campos[self.dentro] += data
tiempos, fallo = [], []
def cliente(n):
    c = http.client.HTTPConnection("127.0.0.1", int(puerto), timeout=60)
    h = {"Cookie": galleta, "Accept-Language": "en-US"}
    fin, i = time.monotonic() + segundos, n
    while time.monotonic() < fin and not fallo:
        url = ruta % ("p%04d" % (i % entradas))
        a = time.monotonic()
        c.request("GET", url, headers=h)
        r = c.getresponse()
        f = Forma()
        f.feed(r.read().decode())
        f.campos["body"] = "Vuelta %d.\n\n" % i + f.campos["body"][:4000]
        c.request("POST", url, urllib.parse.urlencode(f.campos), dict(h, **{"Content-Type": "application/x-www-form-urlencoded"}))
        r = c.getresponse()
        r.read()
        if r.status != 303: fallo.append("%s: %d" % (url, r.status))
        tiempos.append(time.monotonic() - a)
        i += clientes
hilos = [threading.Thread(target=cliente, args=(n,)) for n in range(clientes)]
a = time.monotonic()
for h in hilos: h.start()
for h in hilos: h.join()
if fallo: sys.exit(fallo[0])
tiempos.sort()
print("%.1f %.1f" % (len(tiempos) / (time.monotonic() - a), tiempos[int(len(tiempos) * 0.99)] * 1000))
PY

lanzar_panel_php EDITOR_DIR
esperar_url -f "http://127.0.0.1:$N_PORT/editor.php?k=p0000"

# vueltas PORT PATH-PATTERN SECONDS: the client against one side.
vueltas() { taskset -c "$LOAD_CPUS" python3 "$WORK/cliente.py" "$1" "$2" "$CLIENTS" "$ENTRIES" "$3" "$SESION"; }
vueltas "$P_PORT" "/_/e/post/%s?lang=es" 2 >/dev/null || fallar "the panel's round trip"
vueltas "$N_PORT" "/editor.php?k=%s" 2 >/dev/null || fallar "the PHP round trip"
read -r P PP < <(vueltas "$P_PORT" "/_/e/post/%s?lang=es" "$DURATION")
read -r N NP < <(vueltas "$N_PORT" "/editor.php?k=%s" "$DURATION")
printf "%-34s %13s %13s %10s %10s %8s\n" "case" "panel trips/s" "php trips/s" "panel p99" "php p99" "ratio"
printf "%-34s %13s %13s %8sms %8sms %8s\n" "open+save ($ENTRIES entries, $CLIENTS clients)" "$P" "$N" "$PP" "$NP" "$(cociente "$P" "$N")"
