// Shop orders in the panel: reading the checkout store, the amount and line texts, the orders
// page and its CSV export (read back by python3's csv module), and moving an order with the
// shipped mail through a recording stand-in sender.
#include "pelmo_panel/pedidos.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "base/prueba.hpp"
#include "keldo_core/funcion.hpp"
#include "pelmo_panel/csv.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using base::prueba::leer_todo;
using nlohmann::json;

// Copies the text byte for byte, so broken UTF-8 and control characters reach the store just as a
// test wrote them.
base::Bytes bytes(std::string_view t) { return base::Bytes(t.begin(), t.end()); }

// Records every message; fails with `error` when it is set.
class Buzon final : public pedidos::Cartero {
 public:
  // Owns its texts: enviar receives views that need not outlive the call, while the tests read the
  // letters after the request has ended.
  struct Carta {
    std::string para, asunto, texto;
  };
  // The letter is recorded before `error` is looked at, so a refused mail counts in cartas() too.
  // The failure test relies on this: it reads the subject and text of the refused mail, then
  // expects the count to stay at 2 when the next order has no address.
  base::Resultado<void, std::string> enviar(std::string_view para, std::string_view asunto,
                                            std::string_view texto) const override {
    std::lock_guard<std::mutex> l(m_);
    cartas_.push_back({std::string(para), std::string(asunto), std::string(texto)});
    // An empty `error` means the mail is accepted; otherwise its text is the reason handed back to
    // the panel, which records it with the change.
    if (!error.empty()) return base::fallo(error);
    return {};
  }
  // Refuses without recording, so a newsletter could not be mistaken for an order mail in
  // cartas().
  base::Resultado<void, std::string> enviar_boletin(std::string_view, std::string_view, std::string_view,
                                                    std::string_view) const override {
    return base::fallo(std::string("not here"));
  }
  // Returns a copy made under the lock, so the caller holds no reference into a vector that a
  // later enviar may reallocate.
  std::vector<Carta> cartas() const {
    std::lock_guard<std::mutex> l(m_);
    return cartas_;
  }
  // Not guarded by m_: set it between requests, while no enviar can be running.
  std::string error;

 private:
  // Mutable, like the letters below, because enviar is const in the interface it overrides and
  // recording has to change both.
  mutable std::mutex m_;
  mutable std::vector<Carta> cartas_;
};

// GoogleTest builds a new fixture for each test, so folder, store and mailbox start empty every
// time. A test writes the store with almacen or tres, makes a panel over it, sends requests with
// pedir or mover, and then looks at the response, the state file and the letters.
class Pedidos : public ::testing::Test {
 protected:
  // The host in `url`, tienda.example, is what an order's `sitio` is compared with.
  // TheStoreReadForThisSite removes this file later to show that without it no order is filtered
  // out.
  void SetUp() override {
    tmp_.escribir("site/pelmo.toml",
                  "name = \"T\"\nurl = \"https://tienda.example/\"\n[[languages]]\ncode = \"es\"\n[[languages]]\n"
                  "code = \"en\"\n[[types]]\nname = \"page\"\nroute = \"/{slug}/\"\ntemplate = \"page\"\n"
                  "fields = [{ name = \"title\", kind = \"text\" }]\n");
  }
  fs::path kv() const { return tmp_ / "checkout.kv"; }
  // panel() leaves Config::estado_pedidos alone, so this is the path the panel uses by default.
  // The tests both plant files here and read back what the panel wrote.
  fs::path estado() const { return tmp_ / "orders-state.json"; }
  // Replaces the whole store, encoded with keldo_core's own codec. The ASSERT returns from this
  // helper alone: if encoding fails the test is marked as failed, but its body goes on with the
  // previous file.
  void almacen(const std::vector<std::pair<std::string, std::string>>& entradas) const {
    keldo_core::funcion::Almacen a;
    // Assigning through the key means that a repeated key keeps its last value, which the random
    // test makes use of by drawing keys from a small range.
    for (const auto& [k, v] : entradas) a[bytes(k)] = bytes(v);
    const auto b = keldo_core::funcion::codificar_almacen(a);
    ASSERT_TRUE(b);
    tmp_.escribir("checkout.kv", base::como_texto(*b));
  }
  // Three orders: 1001 new, 1002 paid, 1003 shipped by a recorded change.
  void tres() const {
    // The three orders cover different paths. 1001 has no payment and no change, so it is new;
    // 1002 is paid through pago/1002 and carries markup, quotes and a line break; 1003 lacks date,
    // email and lines, and its name starts with "=". The keys rise from 0001 to 0003, so 1003 is
    // listed first.
    almacen({{"orden/0001", R"({"numero":"1001","fecha_utc":"2026-12-01T10:00:00Z","nombre":"Ana","email":"ana@x.example",
                             "total":900,"moneda":"USD","lineas":[{"qty":1,"name":"Cup","variant":"","subtotal":900}],
                             "sitio":"tienda.example","idioma":"en"})"},
             {"orden/0002", R"({"numero":"1002","fecha_utc":"2026-12-02T10:00:00Z","nombre":"<b>Bea</b> & \"co\"",
                             "email":"bea@x.example","telefono":"+51 987","nota":"ring twice, \"loud\"\nplease",
                             "total":2500,"decimales":2,"moneda":"PEN","idioma":"qu",
                             "lineas":[{"qty":2,"name":"Mug \" & <","variant":"red","subtotal":2500}]})"},
             {"orden/0003", R"({"numero":"1003","nombre":"=1+1","total":5,"moneda":"PEN"})"},
             {"pago/1002", R"({"captura":"CAP-9","fecha_utc":"2026-12-02T10:05:00Z"})"}});
    // The recorded mail address is not in order 1003 itself, so finding it on the page proves that
    // it came from this file. The time 1765000000 is in seconds and falls on 2025-12-06 in UTC.
    base::prueba::escribir(estado(), R"({"1003": [{"estado": "shipped", "por": "ana", "cuando": 1765000000,
                                          "seguimiento": "T-1", "correo_a": "x@y.example"}]})");
  }
  // With false no store is configured, which is a different case from a store that is configured
  // but can't be read. Each call makes a new panel over the same files, and they share one mailbox
  // through the shared_ptr.
  std::shared_ptr<Panel> panel(bool con_pedidos = true) {
    Config c = Config::nueva(tmp_ / "site", tmp_ / "users.toml", "site");
    if (con_pedidos) c.kv_pedidos = kv();
    c.cartero = buzon_;
    return Panel::nuevo(std::move(c));
  }
  // Builds the request by hand and routes it directly, with the session already in place, so no
  // login or cookie is involved. No CSRF field is added here: a POST sent through this helper is
  // expected to be refused unless the caller puts the token in `campos`.
  Respuesta pedir(Panel& panel, std::string metodo, std::string_view destino, forma::Campos campos = {},
                  auth::Rol rol = auth::Rol::Editor) {
    Pedido p;
    p.metodo = std::move(metodo);
    // Without a "?" q is npos, and substr(0, npos) takes the whole target as the path.
    const auto q = destino.find('?');
    p.ruta = std::string(destino.substr(0, q));
    if (q != std::string_view::npos) p.consulta = forma::campos(destino.substr(q + 1));
    p.forma = std::move(campos);
    // Fixes the page language, since the expected texts below are the English ones.
    p.idioma = "en-US";
    auth::Sesion s;
    // This name is what a recorded change must carry in `por`.
    s.usuario = "eva";
    s.rol = rol;
    s.csrf = std::string(64, 'c');
    p.sesion.emplace(std::string(64, 'b'), s);
    p.panel = &panel;
    return panel.rutear_sin_historia(p, std::nullopt);
  }
  // Adds the token that pedir puts in the session, so the request gets past the CSRF check.
  // `numero` goes into the path as it is: a number with a slash, a space or a non-ASCII letter
  // must be percent-encoded by the caller.
  Respuesta mover(Panel& panel, std::string_view numero, forma::Campos campos) {
    campos["csrf"] = std::string(64, 'c');
    return pedir(panel, "POST", "/_/orders/" + std::string(numero), std::move(campos));
  }
  // Flattens the orders to a list that one comparison can check for both content and order.
  // "+pago" marks an order to which ordenes attached its payment as `_pago`: number 17 with
  // pago/17 gives "17+pago".
  std::vector<std::string> numeros(const Panel& p) const {
    const auto l = pedidos::ordenes(p);
    // A store that can't be read fails the test here with its own error text, and the list comes
    // back empty instead of dereferencing a failed result.
    EXPECT_TRUE(l) << (l ? "" : l.error());
    std::vector<std::string> n;
    if (l)
      for (const auto& o : *l) n.push_back(pedidos::numero_de(o) + (o.contains("_pago") ? "+pago" : ""));
    return n;
  }

  base::prueba::CarpetaTemporal tmp_;
  std::shared_ptr<Buzon> buzon_ = std::make_shared<Buzon>();
};

TEST_F(Pedidos, TheStoreReadForThisSite) {
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::string, std::string>> entradas;
    // Compared as a sequence, so the order of the numbers counts too.
    std::vector<std::string> esperado;
  };
  // In the `sitio` case the expected list is 4, 3, 1. Order 1 matches because hosts compare
  // without regard to case, order 2 belongs to another host, and orders 3 and 4 stay because an
  // absent `sitio`, or one that is not text, does not tie the order to another site. The greater
  // key comes first, hence the descending order.
  const std::vector<Caso> casos = {
      {"no orden/ keys", {{"ordenes", "{}"}, {"pago/1", "{}"}}, {}},
      {"key orden ignored, orden/ read", {{"orden", R"({"numero":"a"})"}, {"orden/", R"({"numero":"b"})"}}, {"b"}},
      {"sitio in capitals, another host, absent, a number",
       {{"orden/1", R"({"numero":"1","sitio":"TIENDA.Example"})"},
        {"orden/2", R"({"numero":"2","sitio":"otra.example"})"},
        {"orden/3", R"({"numero":"3"})"},
        {"orden/4", R"({"numero":"4","sitio":17})"}},
       {"4", "3", "1"}},
      {"numero 17 pairs with pago/17",
       {{"orden/x", R"({"numero":17})"}, {"pago/17", R"({"captura":"C"})"}},
       {"17+pago"}},
      {"a payment that does not parse adds nothing",
       {{"orden/x", R"({"numero":"5"})"}, {"pago/5", "{oops"}},
       {"5"}},
      {"values not objects are skipped", {{"orden/a", "[1]"}, {"orden/b", "nope"}, {"orden/c", R"({"numero":"c"})"}}, {"c"}},
      {"greater key first", {{"orden/abc0", R"({"numero":"p"})"}, {"orden/abc1", R"({"numero":"q"})"}}, {"q", "p"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Overwrites the same file for each case; nothing is left from the case before.
    almacen(c.entradas);
    EXPECT_EQ(numeros(*panel()), c.esperado);
  }
  // Without a readable site folder no host filters.
  almacen({{"orden/1", R"({"numero":"1","sitio":"otra.example"})"}});
  // With the host gone, the order of otra.example, which the site filter dropped above, has to
  // appear.
  fs::remove(tmp_ / "site/pelmo.toml");
  EXPECT_EQ(numeros(*panel()), std::vector<std::string>{"1"});
  // A store that does not decode is the decoder's text; none configured is no orders.
  tmp_.escribir("checkout.kv", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff");
  // The failure must stay distinct from an empty list, because the page shows an error for one and
  // "No orders yet." for the other.
  EXPECT_FALSE(pedidos::ordenes(*panel()));
  EXPECT_TRUE(pedidos::ordenes(*panel(false))->empty());
}

TEST(PedidosTextos, AmountsAndLines) {
  struct Caso {
    const char* orden;
    const char* total;
    const char* lineas;
  };
  // Amounts are whole numbers of the smallest unit: 1250 with two decimals is 12.50. An absent,
  // negative or fractional `decimales` counts as 2, so 5 becomes 0.05. A `total` that is
  // fractional, text or beyond the signed 64-bit range counts as 0, and an absent `moneda` leaves
  // the separating space. In `lineas`, an object instead of a list gives no text, while the stray
  // 7 still gives a blank line of its own.
  const Caso casos[] = {
      {R"({"total":1250,"decimales":2,"moneda":"PEN"})", "12.50 PEN", ""},
      {R"({"total":1250,"moneda":"PEN"})", "12.50 PEN", ""},
      {R"({"total":1250,"decimales":0,"moneda":"PEN"})", "1250 PEN", ""},
      {R"({"total":12.5,"moneda":"PEN"})", "0.00 PEN", ""},
      {R"({"total":5,"decimales":-1,"moneda":"PEN"})", "0.05 PEN", ""},
      {R"({"total":5,"decimales":1.5})", "0.05 ", ""},
      {R"({"total":18446744073709551615,"moneda":"X"})", "0.00 X", ""},
      {R"({"total":"12","moneda":"X","lineas":{"qty":1}})", "0.00 X", ""},
      {R"({"decimales":2,"moneda":"USD","lineas":[{"qty":1,"name":"Cup","variant":"","subtotal":900}]})", "0.00 USD",
       "1 × Cup = 9.00 USD"},
      {R"({"moneda":"PEN","lineas":[{"qty":2,"name":"Mug","variant":"red","subtotal":2500},7,{"qty":"3","name":null}]})",
       "0.00 PEN", "2 × Mug · red = 25.00 PEN\n ×  = 0.00 PEN\n3 ×  = 0.00 PEN"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.orden);
    const auto o = json::parse(c.orden);
    EXPECT_EQ(pedidos::total_de(o), c.total);
    EXPECT_EQ(pedidos::lineas_de(o), c.lineas);
  }
}

TEST(PedidosTextos, TrackingNumbers) {
  // Outer white space goes, and each inner run of it, tabs and line breaks included, becomes one
  // space.
  EXPECT_EQ(pedidos::seguimiento_de("  AB\t12\n 34 "), "AB 12 34");
  EXPECT_EQ(pedidos::seguimiento_de(std::string(150, 'x')), std::string(100, 'x'));
  // Control characters vanish without leaving a space, the two-byte U+0085 among them. The literal
  // is split because a hex escape takes as many hex digits as follow: unsplit, "\x01B" would be a
  // single character.
  EXPECT_EQ(pedidos::seguimiento_de("A\x01" "B\x7f\xc2\x85" "C ñ"), "ABC ñ");
  // The limit of 100 counts characters, not bytes: 99 x and one ñ are 100 characters in 101 bytes,
  // and the second ñ is cut whole.
  EXPECT_EQ(pedidos::seguimiento_de(std::string(99, 'x') + "ññ"), std::string(99, 'x') + "ñ");
}

TEST(PedidosTextos, ShippedMail) {
  const auto o = json::parse(
      R"({"numero":"77","nombre":"Ana %order%","moneda":"PEN","lineas":[{"qty":1,"name":"Cup","subtotal":900}]})");
  // An empty tracking number leaves its line out altogether, with no blank line in its place.
  const auto [asunto, cuerpo] = pedidos::correo_enviado("en", o, "");
  EXPECT_EQ(asunto, "Your order 77 is on its way");
  // "%order%" in the name was put there after the order numbers went in: it stays.
  EXPECT_EQ(cuerpo, "Hi Ana %order%: your order 77 has shipped.\n1 × Cup = 9.00 PEN\nThank you for your purchase.");
  // The tracking line goes between the items and the thanks.
  EXPECT_EQ(pedidos::correo_enviado("en", o, "T-9").second,
            "Hi Ana %order%: your order 77 has shipped.\n1 × Cup = 9.00 PEN\nTracking number: T-9\nThank you for your "
            "purchase.");
  // The expected subject is built from the catalogue text, so rewording the translation does not
  // break the test. The 7 is the length of "%order%"; a text without that mark would make replace
  // throw and the test fail.
  EXPECT_EQ(pedidos::correo_enviado("qu", o, "").first,
            lokia_localize::t_en("qu-PE", "pelmo-order-shipped-mail-subject").replace(
                lokia_localize::t_en("qu-PE", "pelmo-order-shipped-mail-subject").find("%order%"), 7, "77"));
}

TEST(PedidosEstados, FileTextAndItsChecks) {
  pedidos::Estados e;
  EXPECT_EQ(pedidos::escribir_estados(e), "{}");
  // The members are state, user, time, tracking number, address mailed and mail error, in that
  // order. "b" goes in before "a" to show that the file is sorted by order number and not by
  // insertion.
  e["b"] = {{"paid", "ana", 5, "", "", ""}, {"shipped", "ñu \"x\"", 6, "T 1", "", std::string("err\x01", 4)}};
  e["a"] = {{"new", "eva", 0, "", "z@z", ""}};
  const std::string t = pedidos::escribir_estados(e);
  // Empty optional texts are left out, but `cuando` is written even when it is 0. Letters such as
  // ñ stay as they are, control characters are escaped, and the text ends without a line break.
  // StateChangesAndTheirGuards compares a written file with python's output, so these details
  // matter.
  EXPECT_EQ(t,
            "{\n  \"a\": [\n    {\n      \"estado\": \"new\",\n      \"por\": \"eva\",\n      \"cuando\": 0,\n      "
            "\"correo_a\": \"z@z\"\n    }\n  ],\n  \"b\": [\n    {\n      \"estado\": \"paid\",\n      \"por\": \"ana\",\n"
            "      \"cuando\": 5\n    },\n    {\n      \"estado\": \"shipped\",\n      \"por\": \"ñu \\\"x\\\"\",\n      "
            "\"cuando\": 6,\n      \"seguimiento\": \"T 1\",\n      \"correo_error\": \"err\\u0001\"\n    }\n  ]\n}");
  // Reading the text back restores the omitted members as empty strings.
  EXPECT_EQ(*pedidos::leer_estados(t), e);
  // One wrong shape at a time: no text, a list at the top, an object where the changes go, a
  // missing time, a negative one, a fractional one, and a state that is not text. They must be
  // errors and not skipped records, because a move rewrites the file from what was read.
  for (const char* malo : {"", "[]", R"({"a":{}})", R"({"a":[{"estado":"new","por":"x"}]})",
                           R"({"a":[{"estado":"new","por":"x","cuando":-1}]})",
                           R"({"a":[{"estado":"new","por":"x","cuando":1.5}]})", R"({"a":[{"estado":1,"por":"x","cuando":1}]})"})
    EXPECT_FALSE(pedidos::leer_estados(malo)) << malo;
}

TEST_F(Pedidos, ThePageFiltersAndOneRowExactly) {
  tres();
  auto p = panel();
  // "Paid" with a capital is not a known state, so the page falls back to the full list and marks
  // "All" as current.
  auto r = pedir(*p, "GET", "/_/orders?state=Paid");
  ASSERT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("<h1>Orders (3)</h1><p class=filtros><a href=\"/_/orders\" aria-current=page>All</a> · "
                          "<a href=\"/_/orders?state=new\">New</a> · <a href=\"/_/orders?state=paid\">Paid</a> · "
                          "<a href=\"/_/orders?state=shipped\">Shipped</a> · <a href=\"/_/orders?state=cancelled\">"
                          "Cancelled</a> · <a href=\"/_/orders?csv=1\">Download as CSV</a></p><table class=envios>"
                          "<tr><th>#</th><th>When (UTC)</th><th>Who</th><th>What</th><th>Total</th><th>State</th></tr>"),
            std::string::npos)
      << r.cuerpo;
  // Both forms of a row carry the token, so it is kept apart and inserted twice below.
  const std::string csrf = "<input type=hidden name=csrf value=\"" + std::string(64, 'c') + "\">";
  // The whole row of 1002 is compared as one string, so escaping, attribute order and spacing are
  // all fixed. It holds two forms: the quick one that marks the order shipped with a tracking
  // number, and the full choice with "paid" selected. That state comes from the payment, since the
  // state file has no change for 1002.
  const std::string fila =
      "<tr class=\"pedido estado-paid\"><td style=white-space:nowrap><strong>1002</strong></td><td>2026-12-02T10:00:00Z"
      "</td><td>&lt;b&gt;Bea&lt;/b&gt; &amp; &quot;co&quot;<br><small>bea@x.example · +51 987</small><br><em>ring "
      "twice, &quot;loud&quot;\nplease</em></td><td style=white-space:pre-line>2 × Mug &quot; &amp; &lt; · red = 25.00 "
      "PEN</td><td style=white-space:nowrap><strong>25.00 PEN</strong></td><td><form method=post "
      "action=\"/_/orders/1002\">" +
      csrf +
      "<input type=hidden name=state value=shipped><input name=tracking aria-label=\"Tracking number (optional) 1002\" "
      "maxlength=100 size=16 placeholder=\"Tracking number (optional)\"> <button>Mark shipped</button></form><form "
      "method=post action=\"/_/orders/1002\">" +
      csrf +
      "<select name=state aria-label=\"State 1002\"><option value=new>New</option><option value=paid selected>Paid"
      "</option><option value=shipped>Shipped</option><option value=cancelled>Cancelled</option></select> <button>"
      "Change</button></form><small style=white-space:pre-line title=\"Paid · PayPal CAP-9 · 2026-12-02T10:05:00Z\">"
      "Paid · PayPal CAP-9 · 2026-12-02T10:05:00Z</small></td></tr>";
  EXPECT_NE(r.cuerpo.find(fila), std::string::npos) << r.cuerpo;
  // Newest first; the quick form only for new and paid; the shipped one's history with its mail.
  EXPECT_LT(r.cuerpo.find("<strong>1003<"), r.cuerpo.find("<strong>1002<"));
  EXPECT_LT(r.cuerpo.find("<strong>1002<"), r.cuerpo.find("<strong>1001<"));
  // Cuts out the row of 1003: it runs from its own class to the class of 1002's row, which comes
  // next. This relies on the order checked just above.
  const auto f3 = r.cuerpo.substr(r.cuerpo.find("estado-shipped"), r.cuerpo.find("estado-paid") - r.cuerpo.find("estado-shipped"));
  EXPECT_EQ(f3.find("name=tracking"), std::string::npos);
  EXPECT_NE(f3.find("<option value=shipped selected>"), std::string::npos);
  // The leading ">" picks the visible text and not a `title` attribute. The recorded seconds are
  // shown as a date without the time.
  EXPECT_NE(f3.find(">Shipped · ana · 2025-12-06 · T-1 · mail to x@y.example</small>"), std::string::npos) << f3;
  EXPECT_NE(r.cuerpo.find("estado-new\">"), std::string::npos);
  // 1001 is the last row, so the rest of the page can stand for it in this search.
  EXPECT_NE(r.cuerpo.substr(r.cuerpo.find("estado-new")).find("name=tracking"), std::string::npos);

  // `filas` also gives the number expected in the heading. `actual` is the end of the link that
  // must be marked as current, and a null `csv` means that the export link is not checked.
  struct Filtro {
    const char* consulta;
    std::vector<const char*> filas;
    const char* actual;
    const char* csv;
  };
  // The export link keeps the filter of the page, with its "&" escaped in the attribute. An empty
  // `state` counts as no filter.
  for (const Filtro& f : std::vector<Filtro>{{"?state=paid", {"1002"}, "?state=paid\" aria-current", "?csv=1&amp;state=paid"},
                                             {"?state=shipped", {"1003"}, "?state=shipped\" aria-current", nullptr},
                                             {"?state=cancelled", {}, "?state=cancelled\" aria-current", nullptr},
                                             {"?state=", {"1003", "1002", "1001"}, "orders\" aria-current", "?csv=1\""}}) {
    SCOPED_TRACE(f.consulta);
    r = pedir(*p, "GET", std::string("/_/orders") + f.consulta);
    const auto i = r.cuerpo.find("<p class=filtros>");
    // Searches in the filter bar alone, so that text from the table can't satisfy the checks.
    const std::string filtros = r.cuerpo.substr(i, r.cuerpo.find("</p>", i) - i);
    EXPECT_NE(filtros.find(f.actual), std::string::npos);
    // The first and last hit being the same one means that exactly one link is current; the check
    // before it proved that there is one.
    EXPECT_EQ(filtros.find("aria-current"), filtros.rfind("aria-current"));
    EXPECT_NE(r.cuerpo.find("<h1>Orders (" + std::to_string(f.filas.size()) + ")</h1>"), std::string::npos);
    for (const char* n : f.filas) EXPECT_NE(r.cuerpo.find(std::string("<strong>") + n + "<"), std::string::npos);
    if (f.filas.empty()) {
      EXPECT_NE(r.cuerpo.find("<p>No orders yet.</p>"), std::string::npos);
    }
    if (f.csv) {
      EXPECT_NE(filtros.find(f.csv), std::string::npos);
    }
  }
}

TEST_F(Pedidos, RefusalsAndAnUnreadableStore) {
  tres();
  // The export goes through the same checks as the page, so it can't be used to read orders that
  // the page refuses to show.
  for (const char* destino : {"/_/orders", "/_/orders?csv=1"}) {
    SCOPED_TRACE(destino);
    auto sin = panel(false);
    auto r = pedir(*sin, "GET", destino);
    EXPECT_EQ(r.estado, 404);
    EXPECT_NE(r.cuerpo.find("<p>Not found</p>"), std::string::npos);
    r = pedir(*panel(), "GET", destino, {}, auth::Rol::Autor);
    EXPECT_EQ(r.estado, 403);
    EXPECT_NE(r.cuerpo.find("<p class=error>You are not allowed to do this</p>"), std::string::npos);
  }
  // The token is right here, so the 404 comes from the store that is not configured.
  EXPECT_EQ(mover(*panel(false), "1001", {{"state", "paid"}}).estado, 404);
  EXPECT_EQ(pedir(*panel(), "POST", "/_/orders/1001", {{"state", "paid"}}).estado, 403);  // no CSRF token
  // The store is configured but gone. The response is still a page with status 200 and the reason,
  // for the export too, so nobody saves an error as a CSV file. The apostrophe arrives escaped.
  fs::remove(kv());
  for (const char* destino : {"/_/orders", "/_/orders?csv=1"}) {
    const auto r = pedir(*panel(), "GET", destino);
    EXPECT_EQ(r.estado, 200);
    EXPECT_NE(r.cuerpo.find("<p class=error>The orders can&#39;t be read: " + kv().string() +
                            ": No such file or directory</p>"),
              std::string::npos)
        << r.cuerpo;
  }
}

// The export as python3's csv module reads it, one JSON array per row.
std::vector<std::vector<std::string>> leido_por_python(const fs::path& archivo) {
  // Opening with newline="" leaves line breaks to the csv module, so the one inside a quoted note
  // survives. Reading one character first both checks the byte order mark and keeps it out of the
  // first heading. The path goes to the shell unquoted, so it must not contain spaces.
  const auto e = base::prueba::ejecutar(
      "python3 -c 'import csv,json,sys\n"
      "f=open(sys.argv[1],encoding=\"utf-8\",newline=\"\")\n"
      "assert f.read(1)==\"\\ufeff\"\n"
      "print(json.dumps(list(csv.reader(f))))' " +
      archivo.string());
  EXPECT_EQ(e.codigo, 0) << e.salida;
  return json::parse(e.salida).get<std::vector<std::vector<std::string>>>();
}

TEST_F(Pedidos, TheCsvExport) {
  tres();
  auto p = panel();
  // An unknown state does not narrow the export either: the header and three orders make the 4
  // rows expected below.
  auto r = pedir(*p, "GET", "/_/orders?csv=1&state=Paid");
  ASSERT_EQ(r.estado, 200);
  EXPECT_EQ(r.cabecera("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.cabecera("cache-control"), "no-store");
  EXPECT_EQ(r.cabecera("content-disposition"), "attachment; filename=\"orders.csv\"");
  EXPECT_TRUE(r.cuerpo.ends_with("\n"));
  tmp_.escribir("todo.csv", r.cuerpo);
  const std::vector<std::vector<std::string>> todo = leido_por_python(tmp_ / "todo.csv");
  ASSERT_EQ(todo.size(), 4u);
  EXPECT_EQ(todo[0], (std::vector<std::string>{"numero", "fecha_utc", "estado", "nombre", "email", "telefono", "lineas",
                                               "total", "nota"}));
  // The state is the stored word "paid", not the label "Paid" of the page, and the texts are free
  // of HTML escapes. The phone starts with "+", so it is expected as celda_csv writes it.
  EXPECT_EQ(todo[2], (std::vector<std::string>{"1002", "2026-12-02T10:00:00Z", "paid", "<b>Bea</b> & \"co\"",
                                               "bea@x.example", celda_csv("+51 987"), "2 × Mug \" & < · red = 25.00 PEN",
                                               "25.00 PEN", "ring twice, \"loud\"\nplease"}));
  EXPECT_EQ(todo[1][0], "1003");
  EXPECT_EQ(todo[1][2], "shipped");
  // The name a spreadsheet could run goes out exactly as the shared cell writes it.
  EXPECT_NE(r.cuerpo.find("\n1003,,shipped," + celda_csv("=1+1") + ",,,,0.05 PEN,\n"), std::string::npos);
  EXPECT_EQ(todo[3][0], "1001");

  // The presence of `csv` is what asks for the export; its value may be empty. The known state
  // "paid" does filter here.
  r = pedir(*p, "GET", "/_/orders?state=paid&csv=");
  EXPECT_EQ(r.cabecera("content-disposition"), "attachment; filename=\"orders.csv\"");
  tmp_.escribir("pagados.csv", r.cuerpo);
  const auto pagados = leido_por_python(tmp_ / "pagados.csv");
  ASSERT_EQ(pagados.size(), 2u);
  EXPECT_EQ(pagados[1][0], "1002");

  // The panel made before this change sees the empty store, so each request reads the file again.
  almacen({});
  // With no orders the export is still a valid file: the byte order mark and the header row.
  EXPECT_EQ(pedir(*p, "GET", "/_/orders?csv=1").cuerpo,
            "\xEF\xBB\xBFnumero,fecha_utc,estado,nombre,email,telefono,lineas,total,nota\n");
  EXPECT_NE(pedir(*p, "GET", "/_/orders").cuerpo.find("<h1>Orders (0)</h1>"), std::string::npos);
}

TEST_F(Pedidos, StateChangesAndTheirGuards) {
  tres();
  auto p = panel();
  // "new" on an order with no change and no payment writes nothing.
  auto r = mover(*p, "1001", {{"state", "new"}});
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.cabecera("location"), "/_/orders");
  // tres() had written this file, so its presence after the first move proved nothing. With it
  // removed, the repeated move shows that no file is created.
  fs::remove(estado());
  r = mover(*p, "1001", {{"state", "new"}});
  EXPECT_FALSE(fs::exists(estado()));
  // "paid" on a paid order with no change records one; a tracking number with it is dropped.
  EXPECT_EQ(mover(*p, "1002", {{"state", "paid"}, {"tracking", "X-1"}}).estado, 303);
  auto e = pedidos::leer_estados(*p);
  // The payment had already made 1002 paid, yet confirming it by hand leaves a record of who did
  // it.
  ASSERT_EQ(e["1002"].size(), 1u);
  EXPECT_EQ(e["1002"][0].estado, "paid");
  EXPECT_EQ(e["1002"][0].por, "eva");
  EXPECT_EQ(e["1002"][0].seguimiento, "");
  EXPECT_GT(e["1002"][0].cuando, 1700000000u);
  // Unknown orders and states: the page with the notice, nothing written, nothing sent.
  const std::string antes = leer_todo(estado());
  // "10" is the beginning of all three stored numbers and must not match them. "Paid" and the
  // empty text are not state names: unlike the page filter, a move does not fall back to anything.
  for (const auto& [numero, estado_] : std::vector<std::pair<std::string, std::string>>{
           {"9999", "paid"}, {"1001", "Paid"}, {"1001", ""}, {"10", "paid"}}) {
    r = mover(*p, numero, {{"state", estado_}});
    EXPECT_EQ(r.estado, 200);
    EXPECT_NE(r.cuerpo.find("</h1><p class=error>Not found</p><p class=filtros>"), std::string::npos);
  }
  // A form without the `state` field is answered like an unknown state.
  EXPECT_EQ(mover(*p, "1001", {}).estado, 200);
  EXPECT_EQ(leer_todo(estado()), antes);
  EXPECT_TRUE(buzon_->cartas().empty());
  // Shipped twice: one mail, one change; the tracking number cleaned.
  EXPECT_EQ(mover(*p, "1002", {{"state", "shipped"}, {"tracking", "  AB\t12\n 34 "}}).estado, 303);
  // Repeating the state the order already has gives the same redirect as the first time, so a
  // double click looks like a success, but the second tracking number is dropped with it.
  EXPECT_EQ(mover(*p, "1002", {{"state", "shipped"}, {"tracking", "ZZ"}}).estado, 303);
  e = pedidos::leer_estados(*p);
  ASSERT_EQ(e["1002"].size(), 2u);
  EXPECT_EQ(e["1002"][1].seguimiento, "AB 12 34");
  // Set because the sender accepted the mail; a refusal leaves it empty and fills `correo_error`.
  EXPECT_EQ(e["1002"][1].correo_a, "bea@x.example");
  ASSERT_EQ(buzon_->cartas().size(), 1u);
  // "qu" on the order: the qu-PE texts.
  EXPECT_EQ(buzon_->cartas()[0].asunto.find("1002") != std::string::npos, true);
  EXPECT_EQ(buzon_->cartas()[0].asunto,
            pedidos::correo_enviado("qu-PE", json{{"numero", "1002"}}, "").first);
  // The mail is plain text, so the item goes out with its raw quote, "&" and "<".
  EXPECT_NE(buzon_->cartas()[0].texto.find("2 × Mug \" & < · red = 25.00 PEN"), std::string::npos);
  // Any move is allowed; a cancelled shipped order is recorded.
  EXPECT_EQ(mover(*p, "1002", {{"state", "cancelled"}}).estado, 303);
  EXPECT_EQ(pedidos::leer_estados(*p)["1002"].back().estado, "cancelled");
  // The page shows the change; the file is python's own indent=2 text of itself.
  const auto g = base::prueba::ejecutar(
      "python3 -c 'import json,sys\nt=open(sys.argv[1],encoding=\"utf-8\").read()\n"
      "sys.exit(0 if json.dumps(json.loads(t),indent=2,ensure_ascii=False)==t else 1)' " +
      estado().string());
  EXPECT_EQ(g.codigo, 0) << leer_todo(estado());
}

TEST_F(Pedidos, TheShippedMailLanguageAndItsFailure) {
  // The first number has a slash, a space and a non-ASCII letter, the three things its form
  // address has to encode. "pt" has no texts of its own here and gets the es-PE ones, and the
  // third order has no address.
  almacen({{"orden/1", R"({"numero":"A/1 ñ","email":"a@x.example","idioma":"pt","nombre":"Al"})"},
           {"orden/2", R"({"numero":"2","email":"b@x.example","idioma":"en"})"},
           {"orden/3", R"({"numero":"3","idioma":"en"})"}});
  auto p = panel();
  // The page sends any number back through its form address.
  const auto pagina = pedir(*p, "GET", "/_/orders").cuerpo;
  EXPECT_NE(pagina.find("action=\"/_/orders/A%2F1%20%C3%B1\""), std::string::npos);
  // Sends back what the page printed; the panel has to decode it to find "A/1 ñ" again.
  EXPECT_EQ(mover(*p, "A%2F1%20%C3%B1", {{"state", "shipped"}}).estado, 303);
  ASSERT_EQ(buzon_->cartas().size(), 1u);
  EXPECT_EQ(buzon_->cartas()[0].asunto, pedidos::correo_enviado("es-PE", json{{"numero", "A/1 ñ"}}, "").first);
  // A refused mail: its first 200 characters recorded, still the redirect.
  buzon_->error = "422: " + std::string(150, 'x') + std::string(145, 'n').replace(0, 2, "ñ");
  EXPECT_EQ(mover(*p, "2", {{"state", "shipped"}, {"tracking", std::string(150, 't')}}).estado, 303);
  auto e = pedidos::leer_estados(*p);
  EXPECT_EQ(e["2"][0].correo_error, pedidos::primeros(buzon_->error, 200));
  // "422: " and the 150 x are 155 characters, then come one ñ and 44 n to make 200. The ñ takes
  // two bytes, hence 201; a cut by bytes would give 200.
  EXPECT_EQ(e["2"][0].correo_error.size(), 201u);
  EXPECT_EQ(e["2"][0].correo_a, "");
  EXPECT_EQ(e["2"][0].seguimiento, std::string(100, 't'));
  EXPECT_EQ(buzon_->cartas().back().asunto, "Your order 2 is on its way");
  EXPECT_NE(buzon_->cartas().back().texto.find("Tracking number: " + std::string(100, 't')), std::string::npos);
  // No address, no mail; the change is still recorded.
  EXPECT_EQ(mover(*p, "3", {{"state", "shipped"}}).estado, 303);
  // The sender would still refuse, and it records refusals, so an unchanged count shows that it
  // was not called.
  EXPECT_EQ(buzon_->cartas().size(), 2u);
  EXPECT_EQ(pedidos::leer_estados(*p)["3"].size(), 1u);
  const auto historia = pedir(*p, "GET", "/_/orders").cuerpo;
  EXPECT_NE(historia.find(" · the mail did not go out: 422: xxx"), std::string::npos);
}

TEST_F(Pedidos, ADamagedStateFileIsNeverReplaced) {
  tres();
  // The first text is cut off in the middle of the JSON; the second parses but its record lacks
  // `por` and `cuando`. Both have to stop the move.
  for (const std::string danado : {"{\"1001\": [", "{\"1001\": [{\"estado\": \"paid\"}]}"}) {
    base::prueba::escribir(estado(), danado);
    auto p = panel();
    // "shipped" is tried because it sends a mail: the state file has to be read before that, since
    // a mail can't be taken back once the change turns out to be impossible to record.
    for (const char* s : {"shipped", "paid"}) {
      const auto r = mover(*p, "1001", {{"state", s}});
      EXPECT_EQ(r.estado, 200);
      EXPECT_NE(r.cuerpo.find("</h1><p class=error>" + estado().string() + ": "), std::string::npos) << r.cuerpo;
    }
    // The bytes stay as they were, so whoever repairs the file by hand still has the history in
    // it.
    EXPECT_EQ(leer_todo(estado()), danado);
    EXPECT_TRUE(buzon_->cartas().empty());
    // The page reads it as no changes.
    EXPECT_NE(pedir(*p, "GET", "/_/orders").cuerpo.find("estado-new"), std::string::npos);
  }
  // A state file that cannot be written: the notice with its path.
  fs::remove(estado());
  // Points the state file into a folder that does not exist. The move is to "paid", which sends no
  // mail, so this panel needs no sender.
  auto p = [&] {
    Config c = Config::nueva(tmp_ / "site", tmp_ / "users.toml", "site");
    c.kv_pedidos = kv();
    c.estado_pedidos = tmp_ / "no-such-folder" / "state";
    return Panel::nuevo(std::move(c));
  }();
  const auto r = mover(*p, "1001", {{"state", "paid"}});
  EXPECT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("<p class=error>" + (tmp_ / "no-such-folder" / "state").string() + ": "), std::string::npos);
}

TEST_F(Pedidos, ConcurrentMovesOfDifferentOrdersLoseNothing) {
  std::vector<std::pair<std::string, std::string>> entradas;
  for (int i = 0; i < 16; ++i)
    entradas.emplace_back("orden/" + std::to_string(100 + i), "{\"numero\":\"" + std::to_string(i) + "\"}");
  almacen(entradas);
  auto p = panel();
  std::vector<std::thread> hilos;
  for (int i = 0; i < 16; ++i)
    hilos.emplace_back([&, i] {
      // Each state differs from the one before, so each move is recorded: 16 orders with 3 changes
      // make 48 rewrites of one file. If two threads read the same old text, the later write would
      // drop the other's change.
      for (const char* s : {"paid", "cancelled", "paid"}) EXPECT_EQ(mover(*p, std::to_string(i), {{"state", s}}).estado, 303);
    });
  for (auto& h : hilos) h.join();
  const auto e = pedidos::leer_estados(*p);
  ASSERT_EQ(e.size(), 16u);
  for (const auto& [n, cambios] : e) EXPECT_EQ(cambios.size(), 3u) << n;
}

// A random JSON value of small depth, with the members the panel reads appearing often and
// holding any kind of value, texts with markup, controls and broken UTF-8 among them.
json azar(std::mt19937& g, int profundidad) {
  // The names come from orders, payments and state records alike, so a random value can look
  // partly right to each of the readers.
  static const char* const kMiembros[] = {"numero", "fecha_utc", "nombre", "email", "telefono", "lineas", "total",
                                          "decimales", "moneda", "nota", "sitio", "idioma", "_pago", "qty", "name",
                                          "variant", "subtotal", "captura", "estado", "por", "cuando", "seguimiento"};
  static const char* const kTextos[] = {"", "<b>x</b>", "\"&'", "=1+1", "a,b\n\"c\"", "tienda.example", "\x01\x7f",
                                        "\xc3\x28", "ñandú", "paid", "shipped", "en", "qu"};
  // At depth 0 the draw covers just the first six cases, which are scalars. Each nested call
  // lowers the depth by one, so the recursion ends.
  switch (g() % (profundidad > 0 ? 8 : 6)) {
    case 0: return nullptr;
    case 1: return g() % 2 == 0;
    // The product stays below 4.3e18, inside the signed 64-bit range, so the result is large and
    // of either sign without overflowing.
    case 2: return static_cast<std::int64_t>(g()) - static_cast<std::int64_t>(g()) * 1000000007LL;
    // Fills 64 bits, so about half of these values don't fit a signed integer.
    case 3: return static_cast<std::uint64_t>(g()) << 32 | g();
    // The exponent runs from -40 to 39, which keeps the number finite; JSON has no way to write
    // infinity.
    case 4: return std::ldexp(static_cast<double>(g()) / 7.0, static_cast<int>(g() % 80) - 40);
    case 5: return std::string(kTextos[g() % std::size(kTextos)]);
    case 6: {
      json a = json::array();
      for (unsigned n = g() % 4; n; --n) a.push_back(azar(g, profundidad - 1));
      return a;
    }
    default: {
      json o = json::object();
      // A name drawn twice overwrites the first value, so an object has at most 7 members and
      // often fewer.
      for (unsigned n = g() % 8; n; --n) o[kMiembros[g() % std::size(kMiembros)]] = azar(g, profundidad - 1);
      return o;
    }
  }
}

TEST_F(Pedidos, RandomOrdersPaymentsAndStateFiles) {
  // A fixed seed, so that a failing round can be run again; SCOPED_TRACE gives its number.
  std::mt19937 g(20261214);
  for (int vuelta = 0; vuelta < 60; ++vuelta) {
    std::vector<std::pair<std::string, std::string>> entradas;
    std::vector<std::string> numeros;
    for (unsigned n = g() % 6; n; --n) {
      json o = azar(g, 3);
      // Half of the objects get a number from 0 to 4, the same range as the payment keys and the
      // valid state records, so that they meet often.
      if (o.is_object() && g() % 2) o["numero"] = std::to_string(g() % 5);
      if (o.is_object()) numeros.push_back(pedidos::numero_de(o));
      const std::string k = "orden/" + std::to_string(g() % 50);
      // One value in eight is broken JSON. The replacing handler is needed because dump throws by
      // default on the broken UTF-8 that azar produces.
      entradas.emplace_back(k, g() % 8 ? o.dump(-1, ' ', false, json::error_handler_t::replace) : "{\"numero\":");
      entradas.emplace_back("pago/" + std::to_string(g() % 5), azar(g, 2).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    almacen(entradas);
    // About half of the rounds keep this random value, which seldom has the right shape; the
    // others get a valid record. Both branches of the check below are reached that way.
    json estados = azar(g, 4);
    if (g() % 2) estados = json{{std::to_string(g() % 5), json::array({{{"estado", "paid"}, {"por", "x"}, {"cuando", 1}}})}};
    base::prueba::escribir(estado(), estados.dump(-1, ' ', false, json::error_handler_t::replace));
    auto p = panel();
    SCOPED_TRACE(vuelta);
    for (const char* destino : {"/_/orders", "/_/orders?csv=1", "/_/orders?state=paid", "/_/orders?state=new&csv=1"})
      EXPECT_EQ(pedir(*p, "GET", destino).estado, 200);
    // Some of these numbers are not in the store, because their value was broken or their key was
    // written again. Such a move must end in a 200 with a notice, the others in a 200 or a 303.
    for (const auto& n : numeros) {
      // Read again for each move, since the one before may have written the file.
      const std::string antes = leer_todo(estado());
      const auto r = mover(*p, forma::codificar(n), {{"state", std::string(pedidos::kEstados[g() % 4])}, {"tracking", "T"}});
      ASSERT_TRUE(r.estado == 303 || r.estado == 200) << r.estado;
      const std::string despues = leer_todo(estado());
      // A file that did not read is never replaced; any file written reads back.
      if (!pedidos::leer_estados(antes)) {
        EXPECT_EQ(despues, antes);
      } else {
        EXPECT_TRUE(pedidos::leer_estados(despues)) << despues;
      }
    }
  }
}

}  // namespace
}  // namespace pelmo_panel
