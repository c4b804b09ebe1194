#!/usr/bin/env bash
# The panel's orders page and its CSV export over a checkout store of 20,000 orders (a tenth of
# them paid, a few with recorded changes): `pelmo panel` with --orders, signed in, against nginx
# passing orders.php to a php-fpm pool that decodes the same .kv file and state file into the
# same page rows and CSV lines. Nothing is cached on either side. wrk over HTTP/1.1 keep-alive
# with few connections (every answer is megabytes); one run; prints requests/s and the ratio.
#   PANEL_CPUS (default 0-1), NGINX_CPUS (2-3), LOAD_CPUS (4-5), FPM_CPUS (6-7), DURATION (10),
#   ORDERS (20000)
#   bench/orders-vs-php.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"

BUILD=${1:-build}
preparar_panel_php "$BUILD"
ORDERS=${ORDERS:-20000}
requerir nginx wrk taskset curl python3 "$FPM"

trabajo_panel_php orders-vs-php

python3 - "$WORK" "$ORDERS" "$(dirname "$0")/../scripts" <<'PY'
import json, sys
d, n = sys.argv[1], int(sys.argv[2])
sys.path.insert(0, sys.argv[3])
import almacen_kv
almacen, estados = {}, {}
for i in range(n):
    numero = "W-%05d" % i
    almacen["orden/%020d" % (1765000000000 + i)] = json.dumps({
        "numero": numero, "fecha_utc": "2026-12-14T10:%02d:%02dZ" % (i // 60 % 60, i % 60), "nombre": "Bea <%d>" % i,
        "email": "b%d@example.org" % i, "telefono": "+51 987 654 %03d" % (i % 1000), "total": 2500 + i,
        "decimales": 2, "moneda": "PEN", "nota": "ring, \"twice\"" if i % 7 == 0 else "",
        "lineas": [{"qty": 2, "name": "Mug \"Sol\" & <Luna>", "variant": "red", "subtotal": 2500 + i}],
        "idioma": "en"}, ensure_ascii=False)
    if i % 10 == 0:
        almacen["pago/" + numero] = json.dumps({"captura": "CAP-%d" % i, "fecha_utc": "2026-12-14T11:00:00Z"})
    if i % 50 == 0:
        estados[numero] = [{"estado": "shipped", "por": "eva", "cuando": 1765000000, "seguimiento": "T-%d" % i}]
almacen_kv.escribir(d + "/checkout.kv", almacen)
open(d + "/orders-state.json", "w", encoding="utf-8").write(json.dumps(estados, indent=2, ensure_ascii=False))
PY

cat >"$WORK/php/orders.php" <<'PHP'
<?php
// The same store and state file into the same rows: a .kv is a varint count, then
// varint-length-prefixed keys and values.
$d = getenv('ORDERS_DIR');
$kv = file_get_contents("$d/checkout.kv");
$i = 0; $n = strlen($kv);
$varint = function () use (&$kv, &$i) { $v = 0; $s = 0; do { $b = ord($kv[$i++]); $v |= ($b & 0x7F) << $s; $s += 7; } while ($b & 0x80); return $v; };
$cuenta = $varint(); $almacen = [];
for ($k = 0; $k < $cuenta; $k++) { $l = $varint(); $clave = substr($kv, $i, $l); $i += $l; $l = $varint(); $almacen[$clave] = substr($kv, $i, $l); $i += $l; }
ksort($almacen, SORT_STRING);
$estados = json_decode(@file_get_contents("$d/orders-state.json") ?: '{}', true) ?: [];
$t = fn($v) => $v === null ? '' : (is_string($v) ? $v : json_encode($v, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES));
$e = fn($s) => htmlspecialchars($s, ENT_QUOTES, 'UTF-8');
$monto = function ($o, $m) use ($t) { $d = $o['decimales'] ?? 2; $m = is_int($m) ? $m : 0; $s = (string)abs($m);
  if ($d > 0) { $s = str_pad($s, $d + 1, '0', STR_PAD_LEFT); $s = substr($s, 0, -$d) . '.' . substr($s, -$d); }
  return ($m < 0 ? '-' : '') . $s . ' ' . $t($o['moneda'] ?? null); };
$lineas = function ($o) use ($t, $monto) { $r = []; foreach (is_array($o['lineas'] ?? null) ? $o['lineas'] : [] as $l) {
  $x = $t($l['qty'] ?? null) . ' × ' . $t($l['name'] ?? null); if (($v = $t($l['variant'] ?? null)) !== '') $x .= ' · ' . $v;
  $r[] = $x . ' = ' . $monto($o, $l['subtotal'] ?? 0); } return implode("\n", $r); };
$ordenes = [];
foreach ($almacen as $k => $v) {
  if (strncmp($k, 'orden/', 6) !== 0) continue;
  $o = json_decode($v, true); if (!is_array($o)) continue;
  $num = $t($o['numero'] ?? null);
  if (isset($almacen["pago/$num"])) $o['_pago'] = json_decode($almacen["pago/$num"], true);
  $o['_estado'] = isset($estados[$num]) ? end($estados[$num])['estado'] : (isset($o['_pago']) ? 'paid' : 'new');
  $ordenes[] = $o;
}
$ordenes = array_reverse($ordenes);
$csv = fn($s) => strpbrk($s, ",\"\n\r") === false ? $s : '"' . str_replace('"', '""', $s) . '"';
if (isset($_GET['csv'])) {
  header('content-type: text/csv; charset=utf-8'); header('cache-control: no-store');
  header('content-disposition: attachment; filename="orders.csv"');
  $out = "\xEF\xBB\xBFnumero,fecha_utc,estado,nombre,email,telefono,lineas,total,nota\n";
  foreach ($ordenes as $o) $out .= implode(',', array_map($csv, [$t($o['numero'] ?? null), $t($o['fecha_utc'] ?? null), $o['_estado'],
    $t($o['nombre'] ?? null), $t($o['email'] ?? null), $t($o['telefono'] ?? null), $lineas($o), $monto($o, $o['total'] ?? 0), $t($o['nota'] ?? null)])) . "\n";
  echo $out; exit;
}
$csrf = '<input type=hidden name=csrf value="' . str_repeat('c', 64) . '">';
$out = '<!doctype html><h1>Orders (' . count($ordenes) . ')</h1><table class=envios>';
foreach ($ordenes as $o) {
  $num = $t($o['numero'] ?? null); $st = $o['_estado']; $acc = $e('/_/orders/' . rawurlencode($num));
  $c = []; foreach ([$t($o['email'] ?? null), $t($o['telefono'] ?? null)] as $x) if ($x !== '') $c[] = $e($x);
  $nota = $t($o['nota'] ?? null);
  $h = []; if (isset($o['_pago'])) $h[] = 'Paid · PayPal ' . $t($o['_pago']['captura'] ?? null) . ' · ' . $t($o['_pago']['fecha_utc'] ?? null);
  foreach ($estados[$num] ?? [] as $ch) $h[] = ucfirst($ch['estado']) . ' · ' . $ch['por'] . ' · ' . gmdate('Y-m-d', $ch['cuando']) . (($ch['seguimiento'] ?? '') !== '' ? ' · ' . $ch['seguimiento'] : '');
  $hist = implode("\n", $h); $ult = $h ? end($h) : '';
  $rap = ($st === 'new' || $st === 'paid') ? "<form method=post action=\"$acc\">$csrf<input type=hidden name=state value=shipped><input name=tracking aria-label=\"Tracking number (optional) " . $e($num) . "\" maxlength=100 size=16 placeholder=\"Tracking number (optional)\"> <button>Mark shipped</button></form>" : '';
  $ops = ''; foreach (['new', 'paid', 'shipped', 'cancelled'] as $s) $ops .= "<option value=$s" . ($s === $st ? ' selected' : '') . '>' . ucfirst($s) . '</option>';
  $out .= "<tr class=\"pedido estado-" . $e($st) . "\"><td style=white-space:nowrap><strong>" . $e($num) . '</strong></td><td>' . $e($t($o['fecha_utc'] ?? null))
    . '</td><td>' . $e($t($o['nombre'] ?? null)) . '<br><small>' . implode(' · ', $c) . '</small>' . ($nota !== '' ? '<br><em>' . $e($nota) . '</em>' : '')
    . '</td><td style=white-space:pre-line>' . $e($lineas($o)) . '</td><td style=white-space:nowrap><strong>' . $e($monto($o, $o['total'] ?? 0))
    . "</strong></td><td>$rap<form method=post action=\"$acc\">$csrf<select name=state aria-label=\"State " . $e($num) . "\">$ops</select> <button>Change</button></form><small style=white-space:pre-line title=\""
    . $e($hist) . '">' . $e($ult) . '</small></td></tr>';
}
echo $out . '</table>';
PHP

lanzar_panel_php ORDERS_DIR --orders "$WORK/checkout.kv"
esperar_url -f "http://127.0.0.1:$N_PORT/orders.php?csv=1"
for url in "http://127.0.0.1:$P_PORT/_/orders" "http://127.0.0.1:$N_PORT/orders.php"; do
  filas=$(curl -s -H "Cookie: $SESION" "$url" | grep -o '<tr class="pedido' | wc -l)
  [ "$filas" = "$ORDERS" ] || fallar "$url: $filas rows"
done

# wrk_rps URL [options]: requests/s with 4 connections and a generous timeout.
carga() {
  taskset -c "$LOAD_CPUS" wrk -t2 -c4 -d"${DURATION}s" --timeout 30s -H "Cookie: $SESION" "$1" |
    awk '/Requests\/sec:/ {print $2}'
}
printf "%-34s %12s %12s %8s\n" "case ($ORDERS orders)" "panel req/s" "php req/s" "ratio"
for caso in "page:/_/orders:/orders.php" "csv:/_/orders?csv=1:/orders.php?csv=1"; do
  IFS=: read -r nombre p n <<<"$caso"
  DURATION=2 carga "http://127.0.0.1:$P_PORT$p" >/dev/null
  DURATION=2 carga "http://127.0.0.1:$N_PORT$n" >/dev/null
  P=$(carga "http://127.0.0.1:$P_PORT$p")
  N=$(carga "http://127.0.0.1:$N_PORT$n")
  printf "%-34s %12.1f %12.1f %8s\n" "$nombre" "$P" "$N" "$(cociente "$P" "$N")"
done
