// The route walk: site choice, the HTTPS upgrade, refused paths, routes in order with their
// match conditions and prefix stripping, and the trace it leaves.
#include "keldo_core/marcha.hpp"

#include <gtest/gtest.h>

#include "keldo_core/acciones.hpp"
#include "paseo.hpp"

namespace {

using namespace keldo_core;
using marcha::Decision;
using marcha::Pedido;
using marcha::Respuesta;
using prueba::andar;
using prueba::con_rutas;
using prueba::config;
using prueba::MundoMemoria;
using Lineas = std::vector<std::string>;

TEST(HostCanonico, DropsPortDotsAndCase) {
  // Only a port that is empty or made of digits is cut, so "host:" becomes "host" but "Host:8a"
  // keeps its tail. The port goes before the final dots: "A.B.:8443" becomes "A.B." and then
  // "a.b". Brackets protect an IPv6 address, while the bare "fe80::1:2" loses its last group as if
  // it were a port. Lower-casing touches ASCII letters only, which is why the É stays.
  for (const auto& [entrada, salida] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"A.B.:8443", "a.b"},
           {"[::1]:443", "[::1]"},
           {"[::1]", "[::1]"},
           {"[::1", "[::1"},
           {"host:", "host"},
           {"Host:8a", "host:8a"},
           {"...", ""},
           {"X.A.B.:80", "x.a.b"},
           {"fe80::1:2", "fe80::1"},
           {"ÉL.pe", "Él.pe"},
       }) {
    EXPECT_EQ(marcha::host_canonico(entrada), salida) << entrada;
  }
}

TEST(ElegirSitio, ExactBeatsWildcardBeatsStar) {
  // The names run from the loosest to the most exact, so a rule that took the first matching site
  // would answer 0 for every host below.
  const modelo::Config c = config(R"((sites: [(names: ["*"]), (names: ["*.a.b"]), (names: ["X.a.b"])]))");
  struct Caso {
    std::string_view host;
    std::optional<size_t> sitio;
  };
  // "z.y.a.b" falls through to the star because "*.a.b" stands for exactly one label, and "a.b"
  // does so because it has none in front. The capital in the configured "X.a.b" does not matter
  // either.
  for (const Caso& caso : std::initializer_list<Caso>{
           {"x.a.b", 2}, {"X.A.B.:80", 2}, {"y.a.b", 1}, {"z.y.a.b", 0}, {"a.b", 0}, {"b", 0}}) {
    EXPECT_EQ(marcha::elegir_sitio(c.sites, caso.host), caso.sitio) << caso.host;
  }
  // No site here lists "*", so a host that fits nothing must give nullopt instead of a catch-all
  // index.
  const modelo::Config sin_comodin =
      config(R"((sites: [(names: ["*.a.b"]), (names: ["*.a.b", "q.a.b"]), (names: ["*."]), (names: ["[::1]"]),
                         (names: ["q.a.b"])]))");
  struct Caso2 {
    std::string_view host;
    std::optional<size_t> sitio;
  };
  // The bracketed address is an exact name once ":8443" has been cut from it.
  for (const Caso2& caso : std::initializer_list<Caso2>{
           {"y.a.b", 0},           // a tie goes to the first site
           {"q.a.b", 1},           // a later exact name does not replace an earlier one
           {"a.b", std::nullopt},  // the wildcard needs one label in front
           {"x.", std::nullopt},   // "*." never matches a canonical host
           {"[::1]:8443", 3},
       }) {
    EXPECT_EQ(marcha::elegir_sitio(sin_comodin.sites, caso.host), caso.sitio) << caso.host;
  }
  // A site counts by its best name, not by its first. For "x.a.b.c" site 0 offers only "*", since
  // "*.b.c" does not span two labels, and site 1 wins with its wildcard. For "x.b.c" the second
  // name of site 0 fits.
  const modelo::Config mas_largo = config(R"((sites: [(names: ["*", "*.b.c"]), (names: ["*.a.b.c"])]))");
  EXPECT_EQ(marcha::elegir_sitio(mas_largo.sites, "x.a.b.c"), 1u);
  EXPECT_EQ(marcha::elegir_sitio(mas_largo.sites, "x.b.c"), 0u);
}

TEST(Decidir, NoSiteAnswers421WithOneLine) {
  // The configured site is called "intranet", so this host fits none. The trace shows it in
  // canonical form, without capitals or port.
  const auto p = andar(con_rutas(""), Pedido::get("Nadie.pe:8080", "/x?y=1"), MundoMemoria{});
  EXPECT_EQ(p.lineas, Lineas{"ningún sitio para nadie.pe → 421"});
  EXPECT_FALSE(p.decision.sitio);
  EXPECT_FALSE(p.decision.ruta);
  // The walk ended before any path was accepted, so camino stays empty, yet the query cut off at
  // the '?' is still reported.
  EXPECT_EQ(p.decision.camino, "");
  EXPECT_EQ(p.decision.consulta, "y=1");
  EXPECT_EQ(p.decision.respuesta, Respuesta(marcha::respuesta::Desviado{}));
}

TEST(Decidir, PlainRequestToAnHttpsSiteIsUpgraded) {
  // Every TLS mode that serves https must trigger the upgrade; Off is tried separately at the end.
  for (std::string_view tls : {"Auto", "Internal", "Files(cert: \"c\", clave: \"k\")"}) {
    const modelo::Config c = config("(sites: [(names: [\"intranet\"], tls: " + std::string(tls) +
                                    ", routes: [(actions: [Respond(status: 200)])])])");
    // The space and the ".." are there to show that the URI goes into the destination exactly as
    // sent. Only the host is changed: "Intranet:80" becomes "intranet", so the plain port is not
    // carried over to https.
    Pedido pedido = Pedido::get("Intranet:80", "/a b/../x?q=1");
    // Pedido::get builds a request that already came over TLS, so without this line the upgrade
    // would never be reached.
    pedido.tls = false;
    const auto p = andar(c, pedido, MundoMemoria{});
    const std::string destino = "https://intranet/a b/../x?q=1";
    // There is no route line although the route would match: the upgrade is decided before any
    // route is looked at, and ruta therefore stays empty.
    EXPECT_EQ(p.lineas,
              (Lineas{"sitio #0 para intranet", "el sitio es https y el pedido llegó en claro → 308 " + destino}))
        << tls;
    EXPECT_EQ(p.decision.sitio, 0u);
    EXPECT_FALSE(p.decision.ruta);
    EXPECT_EQ(p.decision.camino, "");
    EXPECT_EQ(p.decision.consulta, "q=1");
    EXPECT_EQ(p.decision.respuesta, Respuesta(marcha::respuesta::Redirigir{destino, 308}));
  }
  // With tls Off the same kind of plain request goes on to the routes and gets the 200.
  const modelo::Config apagado =
      config(R"((sites: [(names: ["intranet"], tls: Off, routes: [(actions: [Respond(status: 200)])])]))");
  Pedido pedido = Pedido::get("intranet", "/");
  pedido.tls = false;
  EXPECT_EQ(andar(apagado, pedido, MundoMemoria{}).decision.respuesta,
            Respuesta(marcha::respuesta::Responder{200, std::nullopt, std::nullopt}));
}

// The Location of the upgrade is built from the Host the client sent: anything that is not a
// plain host[:port] (or would break the header) is refused rather than echoed.
TEST(Decidir, UpgradeRefusesAHostThatIsNotAHost) {
  // The star accepts any host, even "..." whose canonical form is empty, so each refusal below
  // comes from the redirect check and not from site choice. The site names no tls and is still
  // upgraded, which shows that https is the default.
  const modelo::Config c = config(R"((sites: [(names: ["*"], routes: [])]))");
  // Each host breaks a different rule: characters that end or split the host part of a URL, a tab,
  // a space or a DEL, a port that is not a number, a bracket left open, brackets around something
  // that is no address, and a host with nothing left after its dots are removed.
  for (std::string_view host : {"evil.pe/x", "a@b.pe", "a.pe?x", "a.pe#x", "a\\b.pe", "a\tb", "a b", "host:8a", "[::1",
                                "[zz]", "...", "a\x7f"}) {
    Pedido pedido = Pedido::get(std::string(host), "/");
    pedido.tls = false;
    const auto p = andar(c, pedido, MundoMemoria{});
    EXPECT_EQ(p.decision.respuesta, Respuesta(marcha::respuesta::Responder{400, std::nullopt, std::nullopt})) << host;
    // The next check indexes the second line, so a shorter trace has to stop the test here.
    ASSERT_EQ(p.lineas.size(), 2u);
    // The message prints the canonical host, not the text as sent: "..." shows up as nothing at
    // all.
    EXPECT_EQ(p.lineas[1], "el sitio es https y el pedido llegó en claro, pero el host no sirve para redirigir: " +
                               marcha::host_canonico(host) + " → 400");
  }
  // Here the host is good and the URI is the problem. It is copied unchanged into the destination,
  // where CR LF would end the Location header and begin a Set-Cookie of the client's choosing.
  Pedido partido = Pedido::get("a.pe", "/x\r\nSet-Cookie: a=b");
  partido.tls = false;
  const auto p = andar(c, partido, MundoMemoria{});
  EXPECT_EQ(p.decision.respuesta, Respuesta(marcha::respuesta::Responder{400, std::nullopt, std::nullopt}));
  EXPECT_EQ(p.lineas.back(),
            "el sitio es https y el pedido llegó en claro, pero el destino lleva CR, LF o NUL: a.pe → 400");
  // The check must not be too strict: a bracketed address with a port, capitals with a final dot
  // and port, a dotted IPv4 address and non-ASCII letters all still redirect.
  for (std::string_view host : {"[::1]:8080", "Ejemplo.PE.:80", "10.0.0.1", "café.pe"}) {
    Pedido pedido = Pedido::get(std::string(host), "/");
    pedido.tls = false;
    EXPECT_TRUE(
        std::holds_alternative<marcha::respuesta::Redirigir>(andar(c, pedido, MundoMemoria{}).decision.respuesta))
        << host;
  }
}

TEST(Decidir, RefusedPathAnswers400AndTracesNothingElse) {
  // The first ".." undoes "/a" and returns to the root; the second has nothing left to undo. The
  // trace names the path without its query, and the route, which would match anything, is never
  // tried.
  const auto p = andar(con_rutas("(actions: [Respond(status: 200)])"), "/a/../../b?z");
  EXPECT_EQ(p.lineas, (Lineas{"sitio #0 para intranet", "ruta /a/../../b rechazada: '..' sale de la raíz → 400"}));
  EXPECT_EQ(p.decision.sitio, 0u);
  EXPECT_EQ(p.decision.camino, "");
  EXPECT_EQ(p.decision.consulta, "z");
  // The answer carries the reason itself, so a caller can tell the kinds of bad path apart without
  // reading the trace.
  EXPECT_EQ(p.decision.respuesta, Respuesta(marcha::respuesta::Mala{normal::RutaMala::SubeDeMas}));
}

// The walk of the trace's own example, printed line by line.
TEST(Decidir, TraceReadsAsATree) {
  const modelo::Config c = con_rutas(R"(
      (match: (path: ["/api/*"]), actions: [Respond(status: 200)]),
      (actions: [Header(name: "Cache-Control", value: Some("no-cache")), Files(root: "/srv")]))");
  // Only the file is listed; the world derives the directory "/blog/x/" from it, and Files needs
  // that directory to go on to its index.
  MundoMemoria mundo;
  mundo.con("/srv", {"/blog/x/index.html"});
  const auto p = andar(c, "/blog/x/", mundo);
  // A header step does not end the route, so step 0 is followed by step 1, which answers. Steps
  // are numbered from 0 inside their own route.
  EXPECT_EQ(p.lineas, (Lineas{
                          "sitio #0 para intranet",
                          "  ruta #0: no — ruta /blog/x/ no es /api/*",
                          "  ruta #1: coincide",
                          "    0. cabecera: Cache-Control",
                          "    1. archivos: archivo /blog/x/index.html",
                      }));
  EXPECT_EQ(p.decision.ruta, 1u);
  // camino keeps the path that was asked for; the index file found for it appears only in the
  // answer.
  EXPECT_EQ(p.decision.camino, "/blog/x/");
  EXPECT_EQ(p.decision.respuesta, Respuesta(marcha::respuesta::Archivo{"/srv", "/blog/x/index.html"}));
  EXPECT_EQ(p.decision.cabeceras_respuesta, (marcha::Cabeceras{{"Cache-Control", "no-cache"}}));
}

TEST(Decidir, NoRouteAnsweringKeepsWhatMatchingRoutesSet) {
  // The first route has no condition and matches, but none of its actions answers, so the walk
  // goes on. `{host}` is filled in when the header is set. A Header without a value is kept as an
  // entry with nullopt, and its phase picks the list: X-B lands with the request headers, X-A with
  // the response ones.
  const modelo::Config c = con_rutas(R"(
      (actions: [Header(name: "X-A", value: Some("{host}")), Header(name: "X-B", phase: Request), Encode(with: [Gzip])]),
      (match: (path: ["/nada"]), actions: [Respond(status: 200)]))");
  const auto p = andar(c, "/x?q");
  EXPECT_EQ(p.lineas.back(), "ninguna ruta contestó → 404");
  EXPECT_EQ(p.decision.sitio, 0u);
  // ruta names the route that answered, not one that merely matched, so it is empty even though
  // route 0 ran.
  EXPECT_FALSE(p.decision.ruta);
  EXPECT_EQ(p.decision.camino, "/x");
  EXPECT_EQ(p.decision.consulta, "q");
  EXPECT_EQ(p.decision.cabeceras_respuesta, (marcha::Cabeceras{{"X-A", "intranet"}}));
  EXPECT_EQ(p.decision.cabeceras_pedido, (marcha::Cabeceras{{"X-B", std::nullopt}}));
  EXPECT_EQ(p.decision.codificaciones, std::vector{modelo::Codificacion::Gzip});
  EXPECT_EQ(p.decision.respuesta, Respuesta(marcha::respuesta::NoEncontrado{}));
}

TEST(Decidir, StripPrefixHoldsOnlyForItsOwnRoute) {
  struct Caso {
    std::string prefijo, uri, camino;
  };
  for (const Caso& c : std::initializer_list<Caso>{{"/api/*", "/api", "/"},
                                                   {"/api", "/api/x", "/x"},
                                                   {"/api", "/apix", "/x"},
                                                   {"/api/", "/otra", "/otra"},
                                                   {"*", "/a", "/a"}}) {
    const auto p =
        andar(con_rutas("(strip_prefix: Some(\"" + c.prefijo + "\"), actions: [Respond(status: 200)])"), c.uri);
    EXPECT_EQ(p.decision.camino, c.camino) << c.prefijo << " " << c.uri;
  }
  // A route that strips and rewrites without answering leaves the next one the path it had.
  const auto p = andar(con_rutas(R"(
      (strip_prefix: Some("/api"), actions: [Rewrite(to: "/otro{path}")]),
      (match: (path: ["/api/x"]), actions: [Respond(status: 204)]))"),
                       "/api/x");
  // Route 0 turns "/api/x" into "/x" and then "/otro/x". Route 1 can match only if both changes
  // were undone when route 0 ended without an answer.
  EXPECT_EQ(p.decision.ruta, 1u);
  EXPECT_EQ(p.decision.camino, "/api/x");
  // Without strip_prefix a rewrite carries on.
  const auto q = andar(con_rutas(R"(
      (actions: [Rewrite(to: "/nuevo{path}")]),
      (match: (path: ["/nuevo/*"]), actions: [Respond(status: 204)]))"),
                       "/x");
  // "/x" became "/nuevo/x" in route 0, and that new path is the one route 1 is matched against.
  EXPECT_EQ(q.decision.ruta, 1u);
  EXPECT_EQ(q.decision.camino, "/nuevo/x");
}

TEST(NoCoincide, ConditionsGiveTheirReasons) {
  Pedido pedido = Pedido::get("intranet", "/docs?lang=es&x");
  // Method and header names are given in mixed case to show that both are compared without regard
  // to it.
  pedido.metodo = "post";
  pedido.cabeceras = {{"x-a", "2"}, {"X-B", "z"}};
  pedido.origen = *red::Ip::leer("10.1.2.3");
  MundoMemoria mundo;
  // This file makes "/docs" a directory in the world, which the `file` conditions below depend on.
  mundo.con("/srv", {"/docs/a.html"});
  struct Caso {
    std::string condicion;
    // nullopt means that the condition holds; a text is the reason it does not.
    std::optional<std::string> razon;
  };
  // Patterns under one header name are alternatives, while different names must all fit. An absent
  // header fails even against "*". Query names, unlike header names, are case-sensitive. Without
  // `try`, "/docs" has to be a file, and a directory does not count; "{path}/" asks for the
  // directory. A candidate that climbs out of the root is passed over and the next one tried, with
  // its "?v=1" ignored. `all` and `not` report the position of the condition that decided, counted
  // from 0.
  for (const Caso& c : std::initializer_list<Caso>{
           {"()", std::nullopt},
           {"(path: [\"/docs/*\"])", std::nullopt},
           {"(path: [\"/a/*\", \"/b\"])", "ruta /docs no es /a/*|/b"},
           {"(path: [\"/doc/*\"])", "ruta /docs no es /doc/*"},
           {"(method: [\"GET\", \"POST\"])", std::nullopt},
           {"(method: [\"GET\", \"HEAD\"])", "método post no es GET|HEAD"},
           {R"((header: [("X-A", "1"), ("x-a", "2"), ("X-B", "*")]))", std::nullopt},
           {R"((header: [("X-C", "*"), ("x-a", "2")]))", "cabecera X-C no es *"},
           {R"((header: [("x-b", "y"), ("X-A", "1")]))", "cabecera X-A no es 1"},
           {R"((query: [("lang", "es")]))", std::nullopt},
           {R"((query: [("x", "")]))", std::nullopt},
           {R"((query: [("Lang", "es")]))", "consulta Lang no es es"},
           {R"((query: [("lang", "en"), ("lang", "e*")]))", std::nullopt},
           {R"((remote_ip: ["192.168.0.0/16", "10.0.0.0/8"]))", std::nullopt},
           {R"((remote_ip: ["192.168.0.0/16"]))", "origen 10.1.2.3 fuera de 192.168.0.0/16"},
           {R"((file: Some((root: Dir("/srv")))))", "no existe /docs"},
           {R"((file: Some((root: Dir("/srv"), try: ["{path}/"]))))", std::nullopt},
           {R"((file: Some((root: Dir("/srv"), try: ["/../x", "{path}/a.html?v=1"]))))", std::nullopt},
           {R"((all: [(method: ["POST"]), (path: ["/x"])]))", "condición #1: ruta /docs no es /x"},
           {R"((not: [(path: ["/docs"]), (method: ["GET"])]))", "coincide la negación #0"},
           {R"((not: [(method: ["GET"]), (path: ["/docs"])]))", "coincide la negación #1"},
           {R"((not: [(method: ["GET"])]))", std::nullopt},
           // Conditions are checked in a fixed order: the path before the method.
           {R"((method: ["GET"], path: ["/x"]))", "ruta /docs no es /x"},
       }) {
    const modelo::Config cfg = con_rutas("(match: " + c.condicion + ")");
    // The first site is indexed below, so a text that yields none must stop the test.
    ASSERT_EQ(cfg.sites.size(), 1u) << c.condicion;
    // decidir does not run here, so the state it would have built is filled in by hand, with
    // camino and consulta being the request's URI split at the '?'.
    marcha::Recorrido estado;
    estado.camino = "/docs";
    estado.consulta = "lang=es&x";
    estado.host = "intranet";
    estado.esquema = "https";
    EXPECT_EQ(marcha::no_coincide(cfg.sites[0].routes[0].match, pedido, estado.camino, estado.consulta, mundo, estado),
              c.razon)
        << c.condicion;
  }
}

TEST(NoCoincide, QueryValuesAreTakenUndecoded) {
  // The value is compared as raw text: "es%20" is not "es", and it is not decoded to "es " first.
  // The name must also agree in case.
  const modelo::Config c = con_rutas(R"((match: (query: [("lang", "es")]), actions: [Respond(status: 200)]))");
  EXPECT_EQ(andar(c, "/?lang=es&x").decision.ruta, 0u);
  EXPECT_FALSE(andar(c, "/?Lang=es").decision.ruta);
  EXPECT_FALSE(andar(c, "/?lang=es%20").decision.ruta);
  // A bare "lang" without '=' counts as present with an empty value, so an empty pattern fits it.
  const modelo::Config vacio = con_rutas(R"((match: (query: [("lang", "")]), actions: [Respond(status: 200)]))");
  EXPECT_EQ(andar(vacio, "/?lang").decision.ruta, 0u);
}

TEST(GruposNoCoinciden, NamesAreAndPatternsAreOr) {
  // "A" and "a" are the same name once lower-cased, so they form one group that either "x" or "y"
  // satisfies. Their patterns stay in written order, as the message "A no es x|y" shows.
  const std::vector<std::pair<std::string, modelo::Patron>> pares = {
      {"b", modelo::Patron::de("1")}, {"A", modelo::Patron::de("x")}, {"a", modelo::Patron::de("y")}};
  // Stands in for a request's headers: it offers each value stored under a name to `cada` and says
  // whether one was accepted; a name not in the map gives false. Its keys are case-sensitive, so a
  // group has to ask with the first spelling written, "A", and not with the lower-cased one.
  auto valores = [](std::map<std::string, std::vector<std::string_view>> m) {
    return [m](std::string_view n, const marcha::Cada& cada) {
      const auto it = m.find(std::string(n));
      return it != m.end() && std::any_of(it->second.begin(), it->second.end(), cada);
    };
  };
  // Groups are tried in lower-cased name order: "a" before "b".
  EXPECT_EQ(marcha::grupos_no_coinciden(pares, valores({})).value_or("").substr(0, 2), "A ");
  // For "b" the value "2" is refused and "1" accepted, and one accepted value is enough.
  EXPECT_EQ(marcha::grupos_no_coinciden(pares, valores({{"A", {"y"}}, {"b", {"2", "1"}}})), std::nullopt);
  // Only the first failing group is reported, and its message lists all of its patterns.
  EXPECT_EQ(marcha::grupos_no_coinciden(pares, valores({{"A", {"z"}}, {"b", {"1"}}})), "A no es x|y");
  EXPECT_EQ(marcha::grupos_no_coinciden(pares, valores({{"A", {"x"}}})), "b no es 1");
}

TEST(Lista, JoinsDisplayTexts) {
  EXPECT_EQ(marcha::lista(std::vector{modelo::Patron::de("/a/*"), modelo::Patron::de("/b")}), "/a/*|/b");
  EXPECT_EQ(marcha::lista(std::vector<std::string>{"GET", "HEAD"}), "GET|HEAD");
  EXPECT_EQ(marcha::lista(std::vector{*red::Red::from_str("10.0.0.0/8"), *red::Red::from_str("192.168.0.0/16")}),
            "10.0.0.0/8|192.168.0.0/16");
  // No elements means no separator either.
  EXPECT_EQ(marcha::lista(std::vector<std::string>{}), "");
}

TEST(Pedido, GetIsWhatExplainExamines) {
  const Pedido p = Pedido::get("h", "/x?y");
  EXPECT_EQ(p.metodo, "GET");
  EXPECT_EQ(p.host, "h");
  EXPECT_EQ(p.uri, "/x?y");
  EXPECT_TRUE(p.cabeceras.empty());
  // Left alone, the request comes from loopback over TLS, so an explained request goes straight to
  // the routes instead of being upgraded. Tests that want another origin or a plain request set
  // those fields afterwards.
  EXPECT_EQ(p.origen.texto(), "127.0.0.1");
  EXPECT_TRUE(p.tls);
  EXPECT_FALSE(p.pase);
}

TEST(Traza, LinesDisplayAsPrinted) {
  namespace r = traza::renglon;
  struct Caso {
    traza::Renglon renglon;
    std::string_view texto;
  };
  // A failed route without a reason keeps the dash and leaves the rest blank. An action line
  // prints the step number, 1 here, and not the route number 7, because it is read beneath the
  // line of its route.
  for (const Caso& c : std::initializer_list<Caso>{
           {r::Sitio{2, "ejemplo.pe"}, "sitio #2 para ejemplo.pe"},
           {r::Sitio{std::nullopt, "ñandú.pe"}, "ningún sitio para ñandú.pe → 421"},
           {r::Rechazo{"/a%zz", "escape % incompleto"}, "ruta /a%zz rechazada: escape % incompleto → 400"},
           {r::Ruta{3, true, std::nullopt}, "  ruta #3: coincide"},
           {r::Ruta{3, false, std::nullopt}, "  ruta #3: no — "},
           {r::Ruta{0, false, "método GET no es POST"}, "  ruta #0: no — método GET no es POST"},
           {r::Accion{7, 1, "archivos", "archivo /café.html"}, "    1. archivos: archivo /café.html"},
           {r::SinRuta{"ninguna ruta contestó"}, "ninguna ruta contestó → 404"},
           {r::Nota{"una nota"}, "una nota"},
       }) {
    EXPECT_EQ(traza::texto(c.renglon), c.texto);
  }
  traza::SinTraza nada;
  nada.anotar(r::Nota{"x"});  // keeps nothing, fails never
}

TEST(Respuesta, DebugTextNamesEveryField) {
  namespace r = marcha::respuesta;
  modelo::Capacidades cap;
  // The other grants keep their defaults, so the expected text also fixes what those print as.
  cap.red = {"a:1"};
  struct Caso {
    Respuesta respuesta;
    std::string_view texto;
  };
  // Quotes, backslashes and control characters are escaped, so a value cannot be taken for the
  // syntax around it. The last case gives its length by hand because a literal holding a NUL would
  // otherwise stop there. An empty text prints as "" and a missing one as None.
  for (const Caso& c : std::initializer_list<Caso>{
           {r::Archivo{"/srv", "/a \"b\"\\\n"}, R"(Archivo { raiz: "/srv", ruta: "/a \"b\"\\\n" })"},
           {r::Listado{"/srv", "/d/"}, R"(Listado { raiz: "/srv", ruta: "/d/" })"},
           {r::Arbol{"blog", "/x.html"}, R"(Arbol { sitio: "blog", ruta: "/x.html" })"},
           {r::Reenviar{{"a:1", "b:2"}, modelo::Reparto::LeastConn},
            R"(Reenviar { destinos: ["a:1", "b:2"], reparto: LeastConn })"},
           {r::FastCgi{"unix:/s", "/srv", "/i.php", ""},
            R"(FastCgi { destino: "unix:/s", raiz: "/srv", guion: "/i.php", resto: "" })"},
           {r::Redirigir{"https://x/", 308}, R"(Redirigir { a: "https://x/", codigo: 308 })"},
           {r::Responder{200, "hola", std::nullopt}, R"(Responder { codigo: 200, cuerpo: Some("hola"), tipo: None })"},
           {r::Funcion{"m", cap},
            R"(Funcion { modulo: "m", capacidades: Capacidades { almacen: false, reloj: false, red: ["a:1"], )"
            R"(combustible: 0, arbol: None, secretos: false, embeber: false } })"},
           {r::Desafio{18, 86400}, "Desafio { bits: 18, vida: 86400 }"},
           {r::NoEncontrado{}, "NoEncontrado"},
           {r::Desviado{}, "Desviado"},
           {r::Mala{normal::RutaMala::NoUtf8}, "Mala(NoUtf8)"},
           {r::Archivo{"\t", std::string("\0\x1b", 2)}, R"(Archivo { raiz: "\t", ruta: "\0\u{1b}" })"},
       }) {
    EXPECT_EQ(marcha::depuracion(c.respuesta), c.texto);
  }
}

}  // namespace

namespace {

// The sink only listens: a walk decides the same with or without a trace kept.
TEST(Decidir, TheSinkDoesNotChangeTheDecision) {
  const modelo::Config c = con_rutas(R"(
      (match: (path: ["/api/*"]), strip_prefix: Some("/api"), actions: [Header(name: "X", value: Some("{path}")),
                                                                        Files(root: "/srv", on_missing: Continue)]),
      (actions: [Rewrite(to: "/r{path}"), Tree(tree: "t")]))");
  MundoMemoria mundo;
  mundo.con("/srv", {"/a.txt"}).con("t", {"/r/api/b.html"});
  // The paths cover different ends of the walk. "/api/a.txt" is found under /srv once the prefix
  // is cut. "/api/b" is not, so Continue hands it on with its prefix back and it is rewritten to
  // "/r/api/b". "/x" skips the first route, and the last two are refused before any route.
  for (std::string uri : {"/api/a.txt", "/api/b", "/x", "/%zz", "/api/../.."}) {
    const Decision con_lista = andar(c, uri, mundo).decision;
    traza::SinTraza nada;
    // andar keeps the lines and this call throws them away; configuration, request and world are
    // the same, so any difference would come from the sink.
    const Decision sin = marcha::decidir(c, Pedido::get("intranet", uri), mundo, nada);
    EXPECT_EQ(marcha::depuracion(con_lista.respuesta), marcha::depuracion(sin.respuesta)) << uri;
    EXPECT_EQ(con_lista.ruta, sin.ruta) << uri;
    EXPECT_EQ(con_lista.camino, sin.camino) << uri;
    EXPECT_EQ(con_lista.cabeceras_respuesta, sin.cabeceras_respuesta) << uri;
  }
}

}  // namespace
