// Reading and writing the configuration notation: what reads, what is refused and where.
#include "keldo_core/notacion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace keldo_core;
using notacion::leer_config;

std::string error_de(std::string_view texto) {
  // A text that reads by mistake gives a marker instead of a message, so the failed comparison
  // shows that it was accepted.
  auto r = leer_config(texto);
  return r ? std::string("(se leyó)") : notacion::mensaje(r.error());
}

modelo::Config leida(std::string_view texto) {
  auto r = leer_config(texto);
  EXPECT_TRUE(r.ok()) << texto << "\n" << (r ? "" : notacion::mensaje(r.error()));
  // A failed read is recorded but does not end the test; the caller goes on with a default Config.
  // Callers that use .at() then get an exception instead of an access out of range.
  return r ? *r : modelo::Config{};
}

std::string ruta_con(std::string_view ruta) {
  // The text put in front is 19 characters long, so a route starts at column 20. That is how the
  // positions expected below are worked out: in "Route()" the name fills columns 20 to 24 and the
  // error stands at 25, just after it.
  return "(sites: [(routes: [" + std::string(ruta) + "])])";
}

TEST(Notacion, RefusesMalformedTextsWithTheirPlaceAndCause) {
  struct Caso {
    std::string texto;
    std::string error;
  };
  // These two endings are shared by several cases. They list the field names in the reader's
  // order, so a new field has to be added here as well.
  const std::string kEscucha = "expected one of `address`, `tls`, `egress`, `http3` instead";
  const std::string kFiles = "expected one of `root`, `try`, `browse`, `index`, `on_missing`, `hidden` instead";
  // Positions are line:column, both from 1. Spaces and comments are skipped before a missing token
  // is reported, hence 2:16 for the text that is only comments. A wrong name is reported just
  // after it. A malformed number is reported where it starts, but one too large after its last
  // digit: 4294967296 fills columns 29 to 38 and the error is at 39. `routes` is another spelling
  // of `path`, so giving both is a duplicate, reported under the name `path`.
  const std::vector<Caso> casos = {
      {"", "1:1: Expected opening `(` for struct `Config`"},
      {"// nada\n/* tampoco */  ", "2:16: Expected opening `(` for struct `Config`"},
      {"config()", "1:7: Expected struct `Config` but found `config`"},
      {"(listen: [(adress: \"x\")])", "1:18: Unexpected field named `adress` in `Escucha`, " + kEscucha},
      {"(listen: [(address: \"a\", address: \"b\")])", "1:33: Unexpected duplicate field `address` in `Escucha`"},
      {"(listen: [()])", "1:13: Unexpected missing field `address` in `Escucha`"},
      {"(listen: [(address: \"a\" tls: true)])", "1:25: Expected comma"},
      {"(listen: [(address: \"a\"] )", "1:24: Expected closing `)`"},
      {"(listen [])", "1:9: Expected colon"},
      {"(listen: [(address: \"a\", tls: yes)])", "1:31: Expected boolean"},
      {"(listen: [Sitio(address: \"a\")])", "1:16: Expected struct `Escucha` but found `Sitio`"},
      {"(listen: {})", "1:10: Expected opening `[`"},
      {"(sites: [(tls: auto)])",
       "1:20: Unexpected variant named `auto` in enum `TlsSitio`, expected one of `Auto`, `Files`, `Internal`, "
       "`Off` instead"},
      {"(sites: [(tls: Files(cert: \"a\"))])", "1:32: Unexpected missing field `clave` in `Files`"},
      {"(sites: [(tls: Files(cert: \"a\", clave: \"b\", key: \"c\"))])",
       "1:48: Unexpected field named `key` in `Files`, expected either `cert` or `clave` instead"},
      {"(sites: [(tls: Files(cert: \"a\", cert: \"c\"))])", "1:37: Unexpected duplicate field `cert` in `Files`"},
      {"(sites: [(tls: Files)])", "1:21: Expected opening `(`"},
      {"(sites: [(names: [\"a\"; ])])", "1:22: Expected closing `]`"},
      {"(sites: [(names: [\"a\" \"b\"])])", "1:23: Expected comma"},
      {"(tls: (challenge: tlsalpn01))",
       "1:28: Unexpected variant named `tlsalpn01` in enum `DesafioAcme`, expected either `Http01` or `TlsAlpn01` "
       "instead"},
      {"(tls: (renew_days: -1))", "1:20: Expected integer"},
      {"(limits: (max_conns_per_ip: 4294967296))", "1:39: Integer is out of bounds"},
      {"(limits: (max_body_bytes: _1))", "1:27: Unexpected leading underscore in an integer"},
      {"(limits: (max_body_bytes: 0x_1))", "1:29: Unexpected leading underscore in an integer"},
      {"(limits: (max_body_bytes: 0b102))", "1:27: Expected integer"},
      {"(limits: (max_body_bytes: 0x))", "1:27: Expected integer"},
      {"(limits: (rate_per_ip: 5, bogus: 1))",
       "1:32: Unexpected field named `bogus` in `Limites`, expected one of `max_header_bytes`, `max_body_bytes`, "
       "`header_timeout`, `idle_timeout`, `max_conns_per_ip`, `max_h2_streams`, `drain_timeout`, `rate_per_ip`, "
       "`body_timeout`, `min_body_rate`, `max_inflight`, `ban_after`, `ban_secs`, `ban_file` instead"},
      {"(store: \"x\")", "1:9: Expected option"},
      {"(store: Some(\"x\" \"y\"))", "1:18: Expected closing `)`"},
      {"(store: Some(\"x\"", "1:17: Unexpected end of input"},
      {"(store: Some(1))", "1:14: Expected string"},
      {"(store: Some(\"x))", "1:18: Expected end of string"},
      {"(store: Some(r#\"x\"))", "1:21: Expected end of string"},
      {"(store: Some(\"\\q\"))", "1:16: Unknown escape character"},
      {"(store: Some(\"\\u1234\"))", "1:17: Missing { in Unicode escape"},
      {"(store: Some(\"\\u{}\"))", "1:18: Expected 1-6 digits, got 0 digits in Unicode escape"},
      {"(store: Some(\"\\u{1234\"))", "1:22: No } at the end of Unicode escape"},
      {"(store: Some(\"\\u{D800}\"))", "1:23: Not a valid char"},
      {"(store: Some(\"\\xZZ\"))", "1:17: Non-hex digit found"},
      {"(store: Some(\"a\xff\"))", "1:15: invalid utf-8 sequence of 1 bytes from index 1"},
      {"(store: Some(\"a\xc3\"))", "1:15: incomplete utf-8 byte sequence from index 1"},
      {"(trees: {\"a\" [\"k\"]})", "1:14: Expected colon"},
      {"(trees: [])", "1:9: Expected opening `{`"},
      {"(snippets: {a: []})", "1:13: Expected string"},
      {"(listen: [(address: \"a\")]) x", "1:28: Non-whitespace trailing characters"},
      {"(/x)", "1:3: Unexpected byte 'x'"},
      {"( /* a /* b */ ", "1:16: Unclosed block comment"},
      {"#[enable(implicit_some)] ()", "1:2: Expected an `#![enable(...)]` attribute"},
      {"#![enable(implicit_some) ()", "1:26: Expected closing `)]` after the enable attribute"},
      {"#![enable(bogus)] ()",
       "1:11: Unknown enable switch `bogus`, expected one of `implicit_some`, `unwrap_newtypes`, "
       "`unwrap_variant_newtypes`"},
      {"(lis.ten: [])", "1:2: Invalid identifier `lis.ten`, write it in raw form as `r#lis.ten`"},
      {"(r#lis.ten: [])",
       "1:11: Unexpected field named `r#lis.ten` in `Config`, expected one of `listen`, `sites`, `snippets`, "
       "`egress`, `tls`, `logs`, `limits`, `trusted_proxies`, `store`, `trees`, `functions`, `embedder` instead"},
      {ruta_con("(match: (header: [(\"a\")]))"),
       "1:43: Expected a tuple of size 2 but found one element instead"},
      {ruta_con("(match: (header: [()]))"), "1:40: Expected a tuple of size 2 but found zero elements instead"},
      {ruta_con("(match: (header: [(\"a\", \"b\", \"c\")]))"), "1:49: Expected closing `)`"},
      {ruta_con("(actions: [Files(status: 1)])"), "1:43: Unexpected field named `status` in `Files`, " + kFiles},
      {ruta_con("(actions: [Files(\"x\")])"), "1:37: Expected identifier"},
      {ruta_con("(actions: [Files])"), "1:36: Expected opening `(`"},
      {ruta_con("(actions: [Respond()])"), "1:40: Unexpected missing field `status` in `Respond`"},
      {ruta_con("(actions: [Files(root: \"/\", on_missing: continue)])"),
       "1:68: Unexpected variant named `continue` in enum `SiFalta`, expected either `NotFound` or `Continue` "
       "instead"},
      {ruta_con("(actions: [Jump()])"),
       "1:35: Unexpected variant named `Jump` in enum `Accion`, expected one of `Header`, `Rewrite`, `Encode`, "
       "`Use`, `Files`, `Tree`, `Proxy`, `FastCgi`, `Redirect`, `Respond`, `Function`, `Challenge` instead"},
      {ruta_con("(actions: [Challenge(bits: 256)])"), "1:50: Integer is out of bounds"},
      {ruta_con("(actions: [Function(module: \"m\", grants: (fuel: -1))])"), "1:68: Expected integer"},
      {ruta_con("(match: (path: [\"/a\"], routes: [\"/b\"]))"),
       "1:49: Unexpected duplicate field `path` in `Coincide`"},
      {ruta_con("(match: (pathx: []))"),
       "1:34: Unexpected field named `pathx` in `Coincide`, expected one of `path`, `routes`, `method`, "
       "`header`, `query`, `remote_ip`, `file`, `not`, `all` instead"},
      {ruta_con("(match: (file: Some((try: []))))"), "1:49: Unexpected missing field `root` in `Existe`"},
      {ruta_con("(match: (file: Some((root: Disk(\"/\")))))"),
       "1:51: Unexpected variant named `Disk` in enum `Raiz`, expected either `Dir` or `Tree` instead"},
      {ruta_con("(match: (remote_ip: [\"10.0.0.0/33\"]))"), "1:54: red inválida: 10.0.0.0/33"},
      {ruta_con("Route()"), "1:25: Expected struct `Ruta` but found `Route`"},
      {"(egress: Some(Egress(clients: [])))", "1:21: Expected struct `Salida` but found `Egress`"},
      {"(egress: Some((rules: [(who: None)])))", "1:35: Unexpected missing field `verdict` in `ReglaSalida`"},
      {"(egress: Some((default: Maybe)))",
       "1:30: Unexpected variant named `Maybe` in enum `Veredicto`, expected one of `Allow`, `Deny`, `Via` "
       "instead"},
      {"(egress: Some((rules: [(verdict: Allow, port: [])])))",
       "1:45: Unexpected field named `port` in `ReglaSalida`, expected one of `who`, `to`, `ports`, `networks`, "
       "`verdict` instead"},
      {"(egress: Some((rules: [(ports: [65536], verdict: Deny)])))", "1:38: Integer is out of bounds"},
      {"(egress: Some((clients: [(networks: [])])))", "1:40: Unexpected missing field `name` in `Cliente`"},
      {"(logs: [(name: \"a\", file: \"b\", format: json)])",
       "1:44: Unexpected variant named `json` in enum `Formato`, expected either `Json` or `Binary` instead"},
      {"(logs: [(name: \"a\")])", "1:20: Unexpected missing field `file` in `Registro`"},
  };
  // Guards against the list being cut down by accident.
  ASSERT_GE(casos.size(), 40u);
  for (const Caso& c : casos) EXPECT_EQ(error_de(c.texto), c.error) << c.texto;
}

TEST(Notacion, EmptyRecordGivesEveryDefault) {
  // The record name is optional at the top, and spaces and comments may stand between any of these
  // tokens.
  for (std::string_view texto : {"()", "Config()", " // c\n Config ( ) /* fin */"}) {
    const modelo::Config c = leida(texto);
    EXPECT_EQ(c, modelo::Config{}) << texto;
  }
  const modelo::Config c = leida("()");
  EXPECT_TRUE(c.listen.empty() && c.sites.empty() && c.snippets.empty() && c.logs.empty());
  EXPECT_TRUE(c.trusted_proxies.empty() && c.trees.empty());
  EXPECT_FALSE(c.egress || c.store || c.functions || c.embedder);
  const modelo::Limites& l = c.limits;
  // The fields differ in width, so they are widened to 64 bits to be compared in a single list. A
  // new default has to be changed here and in the written layout further down.
  EXPECT_EQ((std::vector<uint64_t>{l.max_header_bytes, l.max_body_bytes, l.header_timeout, l.idle_timeout,
                                   l.max_conns_per_ip, l.max_h2_streams, l.drain_timeout, l.rate_per_ip,
                                   l.body_timeout, l.min_body_rate, l.max_inflight, l.ban_after, l.ban_secs}),
            (std::vector<uint64_t>{65536, 10485760, 10, 120, 256, 128, 30, 0, 20, 500, 4096, 200, 600}));
  EXPECT_FALSE(l.ban_file);
  EXPECT_EQ(c.tls.state_dir, "/var/lib/keldo");
  // Only the length and the scheme are checked here; the written layout further down holds the
  // whole text.
  EXPECT_EQ(c.tls.acme_directory.size(), 54u);
  EXPECT_TRUE(c.tls.acme_directory.starts_with("https://"));
  EXPECT_EQ(c.tls.renew_days, 30u);
  EXPECT_EQ(c.tls.challenge, modelo::DesafioAcme::Http01);
  EXPECT_FALSE(c.tls.email || c.tls.acme_ca_root);
  // A section written empty must equal one left out, so the defaults have to come from the type
  // and not only from the top-level record.
  EXPECT_EQ(leida("(limits: ())").limits, l);
  EXPECT_EQ(leida("(tls: ())").tls, modelo::Tls::por_defecto());
}

TEST(Notacion, DefaultsFillWhatARecordLeavesOut) {
  // Comparing the whole struct shows that giving one field leaves all the others at their
  // defaults.
  modelo::Limites solo_tasa;
  solo_tasa.rate_per_ip = 5;
  EXPECT_EQ(leida("(limits: (rate_per_ip: 5))").limits, solo_tasa);

  // Fields are matched by name, so `clave` may come before `cert`; the expected value below takes
  // the certificate first.
  const modelo::Config c = leida(R"((
      listen: [(address: "[::]:443")],
      sites: [(), (tls: Files(clave: "k", cert: "c"))],
      logs: [(name: "a", file: "/var/log/a")],
      tls: (email: Some("yo@ejemplo.pe"), challenge: TlsAlpn01),
  ))");
  EXPECT_EQ(c.listen.at(0), (modelo::Escucha{"[::]:443", false, false, false}));
  // An empty record reads as a default Sitio, the same value a test gets by building one in code.
  EXPECT_EQ(c.sites.at(0), modelo::Sitio{});
  EXPECT_EQ(c.sites.at(1).tls, modelo::TlsSitio::archivos("c", "k"));
  EXPECT_EQ(c.logs.at(0), (modelo::Registro{"a", "/var/log/a", modelo::Privacidad::Truncated, 50, 14, 0,
                                            modelo::Formato::Json}));
  // Built from the type's own defaults, so a field of the section that lost its default on reading
  // would show up as a difference.
  modelo::Tls tls;
  tls.email = "yo@ejemplo.pe";
  tls.challenge = modelo::DesafioAcme::TlsAlpn01;
  EXPECT_EQ(c.tls, tls);
}

TEST(Notacion, ActionsTakeTheirDefaults) {
  // The checks below pick actions by position, so a new action belongs at the end of this list. An
  // empty `()` is allowed only where every field has a default, as for Challenge.
  const modelo::Config c = leida(ruta_con(R"((actions: [
      Challenge(), Files(root: "/srv"), FastCgi(to: "unix:/run/php.sock", root: "/srv"),
      Redirect(to: "/x"), Header(name: "X-A"), Function(module: "m"), Encode(with: []),
      Tree(tree: "t", on_missing: Continue), Proxy(to: ["127.0.0.1:8080"], policy: LeastConn),
      Respond(status: 204, type: Some("text/plain")), Rewrite(to: "/i{path}"), Use(snippet: "s"),
  ]))"));
  const std::vector<modelo::Accion>& a = c.sites.at(0).routes.at(0).actions;
  using namespace modelo::accion;
  // std::get throws when the action is of another kind, so a list out of step with these indexes
  // fails instead of reading the wrong type.
  EXPECT_EQ(std::get<Challenge>(a[0]), (Challenge{18, 86400}));
  const Files& f = std::get<Files>(a[1]);
  // The member is `try_` because `try` is a C++ keyword; in the notation the field has no
  // underscore. `not_` and `default_` follow the same rule.
  EXPECT_TRUE(f.try_.empty() && !f.browse && !f.hidden);
  EXPECT_EQ(f.index, std::vector<std::string>{"index.html"});
  EXPECT_EQ(f.on_missing, modelo::SiFalta::NotFound);
  EXPECT_EQ(std::get<FastCgi>(a[2]).index, "index.php");
  EXPECT_EQ(std::get<Redirect>(a[3]).status, 302);
  EXPECT_EQ(std::get<Header>(a[4]), (Header{"X-A", std::nullopt, modelo::Fase::Response}));
  EXPECT_EQ(std::get<Function>(a[5]).grants, modelo::Capacidades{});
  // An empty list that was written out stays empty and is not replaced by a default.
  EXPECT_TRUE(std::get<Encode>(a[6]).with.empty());
  EXPECT_EQ(std::get<Tree>(a[7]).on_missing, modelo::SiFalta::Continue);
  EXPECT_EQ(std::get<Proxy>(a[8]).policy, modelo::Reparto::LeastConn);
  EXPECT_EQ(std::get<Respond>(a[9]), (Respond{204, std::nullopt, "text/plain"}));
  EXPECT_EQ(std::get<Rewrite>(a[10]).to.texto(), "/i{path}");
  EXPECT_EQ(std::get<Use>(a[11]).snippet, "s");
}

TEST(Notacion, RoutesAndConditions) {
  // The three routes go from nothing, through an explicit but empty match, to a match that uses
  // nearly every condition. Record names such as Ruta and Existe may be written or left out, and a
  // tuple may end in a comma.
  const modelo::Config c = leida(ruta_con(R"((), Ruta(match: Coincide()), (match: (
      routes: ["/docs/*"], method: ["get"], header: [("User-Agent", "*bot*"), ("Accept", "*json*",)],
      remote_ip: ["10.0.0.0/8"], file: Some(Existe(root: Tree("blog"))),
      not: [(query: [("a", "1")])], all: [()],
  ), strip_prefix: Some("/api/*")))"));
  const auto& rutas = c.sites.at(0).routes;
  EXPECT_EQ(rutas.at(0), modelo::Ruta{});
  EXPECT_TRUE(rutas.at(1).match.es_todo());
  const modelo::Coincide& m = rutas.at(2).match;
  // The text said `routes`, which fills the same member as `path`.
  EXPECT_EQ(m.path, std::vector{modelo::Patron::de("/docs/*")});
  EXPECT_EQ(m.header.at(1).second, modelo::Patron::de("*json*"));
  EXPECT_EQ(m.file->root, (modelo::Raiz{modelo::Raiz::Tipo::Tree, "blog"}));
  EXPECT_TRUE(m.file->try_.empty());
  EXPECT_EQ(m.not_.at(0).query.at(0).first, "a");
  EXPECT_TRUE(m.all.at(0).es_todo());
  EXPECT_FALSE(m.es_todo());
  // es_todo asks whether any condition is present, not whether the conditions would let everything
  // through: a path of "*" matches every request and still gives false.
  modelo::Coincide solo_todo;
  solo_todo.path.push_back(modelo::Patron::de("*"));
  EXPECT_FALSE(solo_todo.es_todo());
}

TEST(Notacion, IntegersInFourBasesWithUnderscores) {
  // All six are the same number: 0xA00000 is 10 × 2^20 and 0o50000000 is 5 × 8^7, both 10485760.
  // Underscores may fall anywhere between digits, and hex digits may be in either case.
  for (std::string_view v : {"10_485_760", "0xA0_0000", "0xa00000", "10485760", "0o50_000_000",
                             "0b1010_0000_0000_0000_0000_0000"}) {
    EXPECT_EQ(leida("(limits: (max_body_bytes: " + std::string(v) + "))").limits.max_body_bytes, 10485760u) << v;
  }
  EXPECT_EQ(leida("(limits: (max_body_bytes: 18446744073709551615))").limits.max_body_bytes, UINT64_MAX);
  EXPECT_EQ(leida("(limits: (max_conns_per_ip: 4294967295))").limits.max_conns_per_ip, UINT32_MAX);
  // One above the largest 64-bit value must be refused, not wrapped round to 0. Its twenty digits
  // fill columns 27 to 46, so the error is at 47.
  EXPECT_EQ(error_de("(limits: (max_body_bytes: 18446744073709551616))"), "1:47: Integer is out of bounds");
}

TEST(Notacion, OptionsSwitchesAndTrailingCommas) {
  EXPECT_EQ(error_de("(egress: (clients: []))"), "1:10: Expected option");
  // With this switch a plain value may stand where Some(...) is otherwise required, as both the
  // log name and the `egress` record do here.
  const modelo::Config c = leida("#![enable(implicit_some)]\n(sites: [(log: \"accesos\")], egress: (),)");
  EXPECT_EQ(c.sites.at(0).log, "accesos");
  // The next line reads through the optional, so an empty one must stop the test.
  ASSERT_TRUE(c.egress);
  EXPECT_EQ(c.egress->default_, modelo::Veredicto::deny());
  // Switches may share one attribute or be spread over several, with spaces, comments and a final
  // comma among them. Some(...) is still accepted when implicit_some is on, so older texts keep
  // their meaning.
  const modelo::Config d = leida(
      " /* a */ #! [ enable ( unwrap_newtypes , implicit_some , ) ] // b\n"
      "#![enable(unwrap_variant_newtypes)] (store: Some(\"s\",), trees: {\"t\": [\"k\",],}, listen: [],)");
  EXPECT_EQ(d.store, "s");
  EXPECT_EQ(d.trees.at("t"), std::vector<std::string>{"k"});
  EXPECT_EQ(leida("(egress: Some(Salida(default: Via(\"p:3128\",))))").egress->default_,
            modelo::Veredicto::por("p:3128"));
}

TEST(Notacion, MapsKeepTheLaterOfTwoEqualKeys) {
  // A repeated key is not an error, unlike a repeated field of a record. The later value replaces
  // the earlier one as a whole: "b" ends as "3" alone, and "s" has the one route of its second
  // list.
  const modelo::Config c = leida(R"((trees: {"b": ["1"], "a": ["2"], "b": ["3"]},
      snippets: {"s": [], "s": [(actions: [Respond(status: 200)])]}))");
  EXPECT_EQ(c.trees.at("b"), std::vector<std::string>{"3"});
  EXPECT_EQ(c.trees.size(), 2u);
  EXPECT_EQ(c.snippets.at("s").size(), 1u);
}

TEST(Notacion, TextsIdentifiersAndComments) {
  // The first text uses each kind of escape. The second is raw: backslashes stay as written, and
  // since it opened with two '#', the `"#` inside does not close it. `r#store` is the raw spelling
  // of the plain field name.
  const modelo::Config c = leida(R"(/* a /* anidado */ sigue */ (
      r#store: Some("\"\'\\\n\r\t\0\x41\u{f1}\u{1F600}ñ"),
      functions: Some(r##"sin "escapes" \n"#"##),
      embedder: Some(r"x"),
  ))");
  // The length is given because the text contains a NUL. It adds up to 7 one-byte characters, the
  // A, 2 bytes for ñ, 4 for the emoji and 2 for the last ñ, 16 in all.
  EXPECT_EQ(*c.store, std::string("\"'\\\n\r\t\0Añ😀ñ", 16));
  EXPECT_EQ(*c.functions, "sin \"escapes\" \\n\"#");
  EXPECT_EQ(*c.embedder, "x");
}

// Coincide nesting: Config, sites, Sitio, routes, Ruta and match are six levels; each `not`
// adds a list and a record.
std::string anidado(int nots, bool lista_final) {
  std::string s = "(sites: [(routes: [(match: ";
  for (int i = 0; i < nots; ++i) s += "(not: [";
  // The innermost match is either an empty record or one holding an empty list; the list opens
  // exactly one level more, and so steps over a limit that the record only just meets.
  s += lista_final ? "(path: [])" : "()";
  for (int i = 0; i < nots; ++i) s += "])";
  return s + ")])])";
}

TEST(Notacion, NestingLimitOf128Levels) {
  // 6 + 2 × 61 = 128 levels, the deepest text that reads; the list in the next case opens level
  // 129.
  EXPECT_TRUE(leer_config(anidado(61, false)).ok());
  const std::string error = error_de(anidado(61, true));
  // Only the message is looked for, because the full text also carries a position that depends on
  // the length of the nested text.
  EXPECT_NE(error.find("Exceeded the nesting limit of 128 levels"), std::string::npos) << error;

  modelo::Config c = leida(anidado(61, false));
  EXPECT_TRUE(notacion::escribir_config(c).ok());
  // Goes down to the innermost match to add a path there. An empty path is left out when writing,
  // so before this the value takes 128 levels; with a pattern in it the writer has to open one
  // more.
  modelo::Coincide* m = &c.sites[0].routes[0].match;
  while (!m->not_.empty()) m = &m->not_[0];
  m->path.push_back(modelo::Patron::de("/"));
  auto escrito = notacion::escribir_config(c);
  ASSERT_FALSE(escrito.ok());
  // The writer applies the same limit as the reader, so it gives an error instead of a text that
  // could not be read back.
  EXPECT_EQ(escrito.error().mensaje, "Exceeded the nesting limit of 128 levels");
}

TEST(Notacion, WritesThePrettyLayout) {
  modelo::Config c;
  c.listen.push_back({"[::]:443", true, false, true});
  modelo::Sitio s;
  s.names = {"ñandú.pe"};
  s.tls = modelo::TlsSitio::archivos("c.pem", "k.pem");
  modelo::Ruta r;
  // The network must be written as it was given: neither turned into its IPv4 form nor with its
  // host bits cleared.
  r.match.remote_ip.push_back(*modelo::Red::from_str("::ffff:10.0.0.1/120"));
  r.match.header.push_back({"A", modelo::Patron::de("*x*")});
  r.actions.push_back(modelo::accion::Header{"X-T", "a\tb", modelo::Fase::Request});
  r.actions.push_back(modelo::accion::Respond{200, std::nullopt, std::nullopt});
  // The second route is all defaults. A route leaves out an empty match and an absent strip_prefix
  // but always writes its actions, whereas a site writes `log: None`. Both habits are part of the
  // layout checked below.
  s.routes = {r, modelo::Ruta{}};
  c.sites.push_back(s);
  c.trees["t"] = {};
  c.egress = modelo::Salida{};
  // The values follow the order of the fields: who, to, ports, networks, verdict.
  c.egress->rules.push_back({std::nullopt, {}, {443}, {}, modelo::Veredicto::por("p:1")});
  auto texto = notacion::escribir_config(c);
  ASSERT_TRUE(texto.ok());
  // The comparison is byte for byte: four spaces a level, a comma after every element, tuples kept
  // on one line and no line feed at the end. A new field in any of these types changes this text.
  const std::string esperado = R"((
    listen: [
        (
            address: "[::]:443",
            tls: true,
            egress: false,
            http3: true,
        ),
    ],
    sites: [
        (
            names: [
                "ñandú.pe",
            ],
            tls: Files(
                cert: "c.pem",
                clave: "k.pem",
            ),
            log: None,
            routes: [
                (
                    match: (
                        header: [
                            ("A", "*x*"),
                        ],
                        remote_ip: [
                            "::ffff:10.0.0.1/120",
                        ],
                    ),
                    actions: [
                        Header(
                            name: "X-T",
                            value: Some("a\tb"),
                            phase: Request,
                        ),
                        Respond(
                            status: 200,
                            body: None,
                            type: None,
                        ),
                    ],
                ),
                (
                    actions: [],
                ),
            ],
        ),
    ],
    snippets: {},
    egress: Some((
        clients: [],
        rules: [
            (
                who: None,
                to: [],
                ports: [
                    443,
                ],
                networks: [],
                verdict: Via("p:1"),
            ),
        ],
        default: Deny,
        users_file: None,
        log: None,
    )),
    tls: (
        state_dir: "/var/lib/keldo",
        acme_directory: "https://acme-staging-v02.api.letsencrypt.org/directory",
        email: None,
        renew_days: 30,
        challenge: Http01,
        acme_ca_root: None,
    ),
    logs: [],
    limits: (
        max_header_bytes: 65536,
        max_body_bytes: 10485760,
        header_timeout: 10,
        idle_timeout: 120,
        max_conns_per_ip: 256,
        max_h2_streams: 128,
        drain_timeout: 30,
        rate_per_ip: 0,
        body_timeout: 20,
        min_body_rate: 500,
        max_inflight: 4096,
        ban_after: 200,
        ban_secs: 600,
        ban_file: None,
    ),
    trusted_proxies: [],
    store: None,
    trees: {
        "t": [],
    },
    functions: None,
    embedder: None,
))";
  EXPECT_EQ(*texto, esperado);
  // The layout must also read back to an equal value, including the parts left out of it.
  EXPECT_EQ(leida(*texto), c);
}

TEST(Notacion, WriterEscapesWhatDoesNotPrint) {
  modelo::Config c;
  // The length counts bytes: 7 single ones up to the NUL, 2 for é, 2 for the combining accent, 3
  // for the zero-width space and 1 for DEL, 15 in all.
  c.store = std::string("q\"\\'\n\r\0é\u0301\u200b\x7f", 15);
  auto texto = notacion::escribir_config(c);
  ASSERT_TRUE(texto.ok());
  EXPECT_NE(texto->find(R"(store: Some("q\"\\\'\n\r\0é\u{301}\u{200b}\u{7f}"),)"), std::string::npos) << *texto;
  EXPECT_EQ(leida(*texto), c);
}

TEST(Notacion, AQuotedTextReadsBackToItsBytes) {
  // The second value would close the quotes and add elements of its own if its quote marks were
  // not escaped. The third mixes a backslash, control characters and a NUL, hence the explicit
  // length of 9.
  for (std::string_view v : {std::string_view(""), std::string_view("a\"), (\"b\")]"),
                             std::string_view("x\\\n\t'\0\u200b", 9)}) {
    modelo::Config c;
    c.store = std::string(v);
    // The quoted text is placed inside a configuration written by hand, so it has to be a complete
    // literal with its own quotes.
    auto l = notacion::leer_config("(store: Some(" + notacion::texto(v) + "))");
    ASSERT_TRUE(l.ok()) << notacion::texto(v);
    EXPECT_EQ(*l, c);
  }
  // Text that needs no escaping only gains its quotes; slashes stay as they are.
  EXPECT_EQ(notacion::texto("/var/lib/keldo"), "\"/var/lib/keldo\"");
}

TEST(Notacion, SiteFilesReadOneSitio) {
  // The top record here is a Sitio, with the same rules for its optional name as Config has.
  auto s = notacion::leer_sitio("Sitio(names: [\"a.pe\"], tls: Internal)");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->names, std::vector<std::string>{"a.pe"});
  EXPECT_EQ(s->tls.tipo, modelo::TlsSitio::Tipo::Internal);
  auto mal = notacion::leer_sitio("Config()");
  ASSERT_FALSE(mal.ok());
  // The same text is a good Config, so it is refused only because the two readers expect different
  // top records.
  EXPECT_EQ(notacion::mensaje(mal.error()), "1:7: Expected struct `Sitio` but found `Config`");
  auto escrito = notacion::escribir_sitio(*s);
  ASSERT_TRUE(escrito.ok());
  // Writing and reading a single site must agree, just as they do for a whole configuration.
  EXPECT_EQ(*notacion::leer_sitio(*escrito), *s);
}

}  // namespace

namespace {

TEST(Notacion, OutboundSectionAndGrants) {
  // A client needs only its name and a rule only its verdict. The double parentheses in `user:
  // Some((...))` are needed because the option holds a tuple.
  const modelo::Config c = leida(R"((egress: Some((
      clients: [(name: "ana"), Cliente(name: "beto", networks: ["10.0.0.0/8"], user: Some(("beto", "$2y$05$x")))],
      rules: [(verdict: Allow), ReglaSalida(who: Some("ana"), to: ["*.pe"], ports: [0, 443], verdict: Via("p:3128"))],
  )), sites: [(routes: [(actions: [Function(module: "m", grants: Capacidades(net: ["a:443"], tree: Some("t"), fuel: 1))])])]))");
  const modelo::Salida& s = *c.egress;
  EXPECT_EQ(s.clients.at(0), (modelo::Cliente{"ana", {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(s.clients.at(1).user, (std::pair<std::string, std::string>{"beto", "$2y$05$x"}));
  EXPECT_EQ(s.rules.at(0), (modelo::ReglaSalida{std::nullopt, {}, {}, {}, modelo::Veredicto::allow()}));
  // Port 0 is accepted when reading; the bounds checked are those of a 16-bit number.
  EXPECT_EQ(s.rules.at(1).ports, (std::vector<uint16_t>{0, 443}));
  EXPECT_EQ(s.default_, modelo::Veredicto::deny());
  const auto& grants = std::get<modelo::accion::Function>(c.sites.at(0).routes.at(0).actions.at(0)).grants;
  // Grants are read under `net`, `tree` and `fuel`, but the debug text shows them as `red`,
  // `arbol` and `combustible`, in its own fixed order and with the unset ones included.
  EXPECT_EQ(modelo::depuracion(grants),
            R"(Capacidades { almacen: false, reloj: false, red: ["a:443"], combustible: 1, arbol: Some("t"), )"
            R"(secretos: false, embeber: false })");
  EXPECT_EQ(modelo::depuracion(modelo::Capacidades{}),
            "Capacidades { almacen: false, reloj: false, red: [], combustible: 0, arbol: None, secretos: false, "
            "embeber: false }");
}

}  // namespace

namespace {

// Every prefix and many one-byte changes of a rich text: the reader answers each with a
// configuration or an error located inside the text, and never reads past its end.
TEST(Notacion, TruncatedAndMutatedTextsNeverCrash) {
  std::ifstream entrada(std::string(FIXTURES_DIR) + "/todas_las_filas.conf", std::ios::binary);
  std::ostringstream s;
  s << entrada.rdbuf();
  // The switch line is put in front so that the cuts and changes also hit the attribute reader,
  // which runs before the first record.
  const std::string texto = "#![enable(implicit_some)]\n" + s.str();
  // A text with n line feeds has n + 1 lines, so this is the number of the last one.
  const size_t lineas = static_cast<size_t>(std::count(texto.begin(), texto.end(), '\n')) + 1;
  auto revisar = [&](std::string_view t) {
    auto r = leer_config(t);
    // Either outcome is fine, as some changes still leave a valid text; only an error located
    // beyond the last line is a failure.
    if (!r) {
      EXPECT_LE(r.error().linea, lineas) << t;
    }
  };
  // Runs from the empty text to all but the last byte. Each prefix is a view into the full text,
  // so no NUL marks its end: a reader that ignored the length would run on into the rest.
  for (size_t n = 0; n < texto.size(); ++n) revisar(std::string_view(texto).substr(0, n));
  // These are the bytes the reader branches on: brackets, separators, quotes, escapes, comment and
  // raw-text marks, number prefixes and signs. The last one begins a two-byte UTF-8 character and
  // so breaks the text where no continuation byte follows.
  const std::string kBytes = "()[]{},:\"\\/*#r_0x-+ \n\xc3";
  for (size_t i = 0; i < texto.size(); i += 3) {
    std::string mutado = texto;
    // The new byte depends on the position alone, so each run tries the same texts. There are 22
    // bytes and the step is 3, so all of them get their turn: position 24 takes index 2, a '['.
    mutado[i] = kBytes[i % kBytes.size()];
    revisar(mutado);
  }
}

}  // namespace
