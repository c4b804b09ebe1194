// Directive translation: a site body in, the site's routes (written in the configuration's
// notation, compared as records) and the untranslated items out.
#include "keldo_importar/traducir.hpp"

#include <gtest/gtest.h>

#include "keldo_core/notacion.hpp"
#include "keldo_importar/importar.hpp"
#include "peer.hpp"

namespace keldo_importar {
namespace {

namespace m = keldo_core::modelo;

// Turns each report into "line: message", so a table row can list its expected reports as plain
// strings. The order is kept, and the comparison depends on it.
std::vector<std::string> lineas(const std::vector<NoDicho>& ns) {
  std::vector<std::string> out;
  for (const NoDicho& n : ns) out.push_back(std::to_string(n.linea) + ": " + n.mensaje);
  return out;
}

struct Caso {
  std::string cuerpo;                // the site's directives; its first line is line 2
  std::string rutas;                 // the routes, in notation
  // Listed in the order the translation emits them, which can differ from line order because
  // directives are sorted before they are translated.
  std::vector<std::string> sin_decir;  // "line: message"
  // False keeps the row out of the text shown to the other server. Nothing checks that the other
  // server would in fact refuse it.
  bool valido = true;                // whether the other server accepts it
};

// Wraps the body in a site, imports it and compares the routes as records, so spacing and omitted
// default values in the expected text do not matter. The reports are compared as well, so an
// unexpected one fails the row even when its routes are right. A failed ASSERT leaves this
// function alone, and the table goes on to its next row.
void comprobar(const Caso& c) {
  const std::string caddyfile = "a.test {\n" + c.cuerpo + "\n}\n";
  auto r = desde_caddyfile(caddyfile);
  ASSERT_TRUE(r) << c.cuerpo << "\n" << foreign_caddy::arbol::mensaje(r.error());
  ASSERT_EQ(r->config.sites.size(), 1u);
  auto esperado = keldo_core::notacion::leer_sitio("(names: [\"a.test\"], routes: [" + c.rutas + "])");
  ASSERT_TRUE(esperado) << c.rutas << "\n" << keldo_core::notacion::mensaje(esperado.error());
  EXPECT_EQ(r->config.sites[0].routes, esperado->routes)
      << c.cuerpo << "\n" << keldo_core::notacion::escribir_sitio(r->config.sites[0]).valor_o("");
  EXPECT_EQ(lineas(r->sin_decir), c.sin_decir) << c.cuerpo;
}

// Every case, then the valid ones as the sites of one Caddyfile that the other server must
// accept (one run of it for the whole table).
void comprobar(std::initializer_list<Caso> casos) {
  std::string juntos;
  std::size_t n = 0;
  for (const Caso& c : casos) {
    comprobar(c);
    // The counter gives each body its own host (s0.test, s1.test and so on), because the other
    // server refuses two sites with the same address. It advances for valid rows alone.
    if (c.valido) juntos += "s" + std::to_string(n++) + ".test {\n" + c.cuerpo + "\n}\n";
  }
  std::string dijo;
  // One bad row makes the whole joined text fail, so the text is printed with the server's answer
  // to find the row.
  EXPECT_TRUE(prueba::caddy_acepta(juntos, &dijo)) << juntos << dijo;
}

// Directives run in a fixed order, not as written: in the first row `encode` comes before
// `reverse_proxy`, and `file_server` comes last although it is written first. A `route` block
// keeps the written order, while `handle` sorts its contents: the same two directives give Files
// then Respond in one, and Respond then Files in the other. A `root` is not an action of its own;
// its folder ends up inside the Files action.
TEST(Traducir, OrdersDirectivesAndMakesGroupsExclusive) {
  comprobar(std::initializer_list<Caso>({
           {"file_server\nreverse_proxy /api/* 127.0.0.1:8080\nroot * /srv\nencode gzip",
            R"((actions: [Encode(with: [Gzip])]),
               (match: (path: ["/api/*"]), actions: [Proxy(to: ["127.0.0.1:8080"])]),
               (actions: [Files(root: "/srv")]))",
            {}},
           {"handle {\nrespond 1\n}\nhandle {\nrespond 2\n}", R"((actions: [Respond(status: 200, body: Some("1"))]))",
            {"5: handle nunca corre: otro del mismo grupo antes no tiene condición"}},
           {"handle {\nrespond 2\n}\nhandle /a/* {\nrespond 1\n}",
            R"((match: (path: ["/a/*"]), actions: [Respond(status: 200, body: Some("1"))]),
               (match: (not: [(path: ["/a/*"])]), actions: [Respond(status: 200, body: Some("2"))]))",
            {}},
           {"handle /api/* {\nrespond 1\n}\nhandle /api/beta/* {\nrespond 2\n}",
            R"((match: (path: ["/api/beta/*"]), actions: [Respond(status: 200, body: Some("2"))]),
               (match: (not: [(path: ["/api/beta/*"])], all: [(path: ["/api/*"])]),
                actions: [Respond(status: 200, body: Some("1"))]))",
            {}},
           {"root * /srv\nroute {\nfile_server\nrespond 1\n}",
            R"((actions: [Files(root: "/srv")]), (actions: [Respond(status: 200, body: Some("1"))]))", {}},
           {"root * /srv\nhandle {\nfile_server\nrespond 1\n}",
            R"((actions: [Respond(status: 200, body: Some("1"))]), (actions: [Files(root: "/srv")]))", {}},
           {"rewrite /a /b\nrewrite /c\nrewrite /d /e",
            R"((match: (path: ["/a"]), actions: [Rewrite(to: "/b")]),
               (match: (not: [(path: ["/a"])], all: [(path: ["/d"])]), actions: [Rewrite(to: "/e")]),
               (match: (not: [(path: ["/a"]), (path: ["/d"])]), actions: [Rewrite(to: "/c")]))",
            {}, false},
           {"rewrite * /a\nrewrite /b /c\nrewrite * /d",
            R"((match: (path: ["/b"]), actions: [Rewrite(to: "/c")]),
               (match: (not: [(path: ["/b"])]), actions: [Rewrite(to: "/a")]))",
            {"4: rewrite nunca corre: otro del mismo grupo antes no tiene condición"}},
           {"handle /x {\nhandle /y {\nrespond 1\n}\n}",
            R"((match: (all: [(path: ["/x"]), (path: ["/y"])]), actions: [Respond(status: 200, body: Some("1"))]))",
            {}},
       }));
}

TEST(Traducir, HandlePathStripsItsPrefix) {
  comprobar(std::initializer_list<Caso>({
           {"root * /srv\nhandle_path /static/* {\nfile_server\n}",
            R"((match: (path: ["/static/*"]), strip_prefix: Some("/static"), actions: [Files(root: "/srv")]))", {}},
           {"handle_path /exacta {\nrespond 204\n}",
            R"((match: (path: ["/exacta"]), strip_prefix: Some("/exacta"), actions: [Respond(status: 204)]))", {}},
           {"@dos path /a/* /b/*\nhandle_path @dos {\nrespond 204\n}",
            R"((match: (path: ["/a/*", "/b/*"]), actions: [Respond(status: 204)]))",
            {"3: handle_path sin un prefijo de ruta único"}, false},
           {"handle_path /a/* {\nrespond /x 204\nhandle_path /b/* {\nrespond 200\n}\n}",
            R"((match: (all: [(path: ["/a/*"]), (path: ["/b/*"])]), strip_prefix: Some("/b"),
                actions: [Respond(status: 200)]),
               (match: (all: [(path: ["/a/*"]), (path: ["/x"])]), strip_prefix: Some("/a"),
                actions: [Respond(status: 204)]))",
            {"4: una condición de ruta adentro de handle_path se evalúa antes de quitar el prefijo en keldo",
             "4: handle_path adentro de otro handle_path",
             "3: una condición de ruta adentro de handle_path se evalúa antes de quitar el prefijo en keldo"}},
           {"handle\nroute", "", {"2: handle sin bloque", "3: route sin bloque"}, false},
       }));
}

TEST(Traducir, AnswersRedirectsAndHeaders) {
  // For `respond`, one argument of exactly three digits is a status and other plain text is a
  // body: 404 against 4040, which answers 200 with "4040" as its text. A status that cannot be
  // read, such as 4O3 with a letter O or a marker, yields no route, so the answer does not quietly
  // become a 200. Unsupported option blocks are reported while the directive itself is kept. In
  // `request_header`, a name without a value means removal, with or without the minus sign.
  comprobar(std::initializer_list<Caso>({
           {"redir /old /new 308", R"((match: (path: ["/old"]), actions: [Redirect(to: "/new", status: 308)]))", {}},
           {"redir /new", R"((actions: [Redirect(to: "/new")]))", {}, false},
           {"redir /new permanent", R"((match: (path: ["/new"]), actions: [Redirect(to: "permanent")]))", {}},
           {"redir https://b.test{uri} permanent", R"((actions: [Redirect(to: "https://b.test{uri}", status: 301)]))",
            {}},
           {"redir * /x +307", R"((actions: [Redirect(to: "/x", status: 307)]))", {}, false},
           {"redir * /x temporary\nredir", R"((actions: [Redirect(to: "/x", status: 302)]))",
            {"3: redir sin destino"}, false},
           {"redir /x /y para-siempre", "", {"2: redir con «para-siempre»"}, false},
           {"respond 404", R"((actions: [Respond(status: 404)]))", {}},
           {"respond 4040", R"((actions: [Respond(status: 200, body: Some("4040"))]))", {}},
           {"respond \"no está\" 404", R"((actions: [Respond(status: 404, body: Some("no está"))]))", {}},
           {"respond", R"((actions: [Respond(status: 200)]))", {}, false},
           {"respond /salud 204", R"((match: (path: ["/salud"]), actions: [Respond(status: 204)]))", {}},
           {"respond \"no\" 4O3", "", {"2: respond con estado «4O3»"}, false},
           {"respond \"no\" {$DENY_CODE}", "", {"2: respond con estado «{$DENY_CODE}»"}, false},
           {"respond {$DENY_CODE}", "", {"2: respond con estado «{$DENY_CODE}»"}, false},
           {"respond \"no\" {http.error.status_code}", "", {"2: respond con estado «{http.error.status_code}»"}, false},
           {"respond hola {\nclose\n}", R"((actions: [Respond(status: 200, body: Some("hola"))]))",
            {"2: respond con bloque de opciones"}},
           {"header {\n-Server\n+X-A 1\n>X-B 2\n?X-C 3\nX-D\nX-E a b\n}\nheader /api/* X-F 4",
            R"((match: (path: ["/api/*"]), actions: [Header(name: "X-F", value: Some("4"))]),
               (actions: [Header(name: "Server"), Header(name: "X-A", value: Some("1")),
                          Header(name: "X-B", value: Some("2")), Header(name: "X-C", value: Some("3"))]))",
            {"7: header X-D sin valor", "8: header X-E con reemplazo por patrón"}},
           {"request_header -X-Quitar\nrequest_header +X-A 1\nrequest_header X-B",
            R"((actions: [Header(name: "X-Quitar", phase: Request)]),
               (actions: [Header(name: "X-A", value: Some("1"), phase: Request)]),
               (actions: [Header(name: "X-B", phase: Request)]))",
            {}, false},
           {"encode br", R"((actions: [Encode(with: [Zstd, Gzip])]))", {"2: encode br"}, false},
           {"encode zstd gzip {\nminimum_length 256\n}", R"((actions: [Encode(with: [Zstd, Gzip])]))",
            {"2: encode con bloque de opciones"}},
       }));
}

// Whether a marker is reported depends on where it stands: `{path}` passes in a header value but
// is reported in a response body or a root folder. The long form `{http.request.uri.path}` is
// reported even in a redirect, where `{uri}` passes. In each row the text reaches the
// configuration unchanged, so the report is the one sign that it will not be filled. An empty `{}`
// and an unclosed `{x` do not count as markers.
TEST(Traducir, PlaceholdersKeldoCannotFillAreReported) {
  // keldo fills seven names in its templates (redirect and rewrite targets, header values,
  // files to try); every other text it copies as written.
  comprobar(std::initializer_list<Caso>({
           {"respond \"hola {path}\" 200", R"((actions: [Respond(status: 200, body: Some("hola {path}"))]))",
            {"2: marcador «{path}» sin traducir"}},
           {"redir /a https://b.test{uri}{http.request.uri.path} 301",
            R"((match: (path: ["/a"]), actions: [Redirect(to: "https://b.test{uri}{http.request.uri.path}", status: 301)]))",
            {"2: marcador «{http.request.uri.path}» sin traducir"}},
           {"header X-Ruta {path}\nheader X-Id {http.request.uuid}",
            R"((actions: [Header(name: "X-Ruta", value: Some("{path}"))]),
               (actions: [Header(name: "X-Id", value: Some("{http.request.uuid}"))]))",
            {"3: marcador «{http.request.uuid}» sin traducir"}},
           {"reverse_proxy {$BACKEND:127.0.0.1:9000}", R"((actions: [Proxy(to: ["{$BACKEND:127.0.0.1:9000}"])]))",
            {"2: marcador «{$BACKEND:127.0.0.1:9000}» sin traducir"}},
           {"root * /srv/{host}\nfile_server", R"((actions: [Files(root: "/srv/{host}")]))",
            {"2: marcador «{host}» sin traducir"}},
           {"@v header X-V {$V:uno}\nrespond @v 204\nrespond /{env.P}/* 204",
            R"((match: (path: ["/{env.P}/*"]), actions: [Respond(status: 204)]),
               (match: (header: [("X-V", "{$V:uno}")]), actions: [Respond(status: 204)]))",
            {"2: marcador «{$V:uno}» sin traducir", "4: marcador «{env.P}» sin traducir"}},
           {"respond \"a{}b {x\" 200", R"((actions: [Respond(status: 200, body: Some("a{}b {x"))]))", {}},
       }));
}

// Keldo's file actions carry their own folder, so the site's `root` is resolved first and copied
// into each one, even when it is written after them, as `root * /b` is. Without a usable root the
// directive is left out and reported. A `root` with a path matcher does not count, which is why
// `file_server` still lacks one after `root /a /b`.
TEST(Traducir, FilesNeedARoot) {
  comprobar(std::initializer_list<Caso>({
           {"root * /srv\ntry_files {path} /index.html",
            R"((match: (file: Some((root: Dir("/srv"), try: ["{path}"]))), actions: [Rewrite(to: "{path}")]),
               (match: (not: [(file: Some((root: Dir("/srv"), try: ["{path}"])))],
                        all: [(file: Some((root: Dir("/srv"), try: ["/index.html"])))]),
                actions: [Rewrite(to: "/index.html")]))",
            {}},
           {"try_files {path}\nfile_server\nphp_fastcgi 127.0.0.1:9000", "",
            {"2: try_files sin root", "4: php_fastcgi sin root", "3: file_server sin root"}},
           {"file_server browse {\nindex index.htm default.htm\nhide .git\nbrowse\n}\nroot /a\nroot * /b",
            R"((actions: [Files(root: "/b", browse: true, index: ["index.htm", "default.htm"])]))",
            {"4: opción «hide» de file_server"}, false},
           {"root * /srv\nfile_server {\nbrowse\n}", R"((actions: [Files(root: "/srv")]))", {}},
           {"root /a /b\nroot\nfile_server", "",
            {"2: root con un matcher que no es *", "3: root con un matcher que no es *", "4: file_server sin root"},
            false},
           {"root * /srv\nphp_fastcgi unix//run/php/fpm.sock\nphp_fastcgi /x",
            R"((actions: [FastCgi(to: "unix:/run/php/fpm.sock", root: "/srv")]))",
            {"4: php_fastcgi sin destino"}, false},
           {"root * /srv\nphp_fastcgi :9000 {\nsplit .php\n}",
            R"((actions: [FastCgi(to: "127.0.0.1:9000", root: "/srv")]))", {"3: php_fastcgi con bloque de opciones"}},
           {"reverse_proxy http://127.0.0.1:1 {\nto a.test:2 :3\nlb_policy round_robin\nhealth_uri /salud\n"
            "lb_policy random\n}\nreverse_proxy",
            R"((actions: [Proxy(to: ["127.0.0.1:1", "a.test:2", "127.0.0.1:3"], policy: RoundRobin)]))",
            {"5: opción «health_uri» de reverse_proxy", "6: opción «lb_policy» de reverse_proxy",
             "8: reverse_proxy sin destinos"},
            false},
           {"basicauth {\nyo x\n}\nimport otros/*.caddy", "",
            {"2: directiva «basicauth»", "5: import de «otros/*.caddy» (no es un snippet de este archivo)"}, false},
       }));
}

// Different matchers in one block are joined in a single condition whose fields must all hold, as
// with path and method in @api. A `not` block is negated as a whole: @m excludes POST requests to
// /a, but not other methods on /a or POST elsewhere. A name with no value is stored with `*`, and
// `header Accept a b` becomes two pairs with the same name.
TEST(Traducir, NamedMatchersBecomeConditions) {
  comprobar(std::initializer_list<Caso>({
           {"@api {\npath /a/*\nmethod GET\n}\nreverse_proxy @api 127.0.0.1:8080",
            R"((match: (path: ["/a/*"], method: ["GET"]), actions: [Proxy(to: ["127.0.0.1:8080"])]))", {}},
           {"@m not path /admin/*\nrespond @m 403",
            R"((match: (not: [(path: ["/admin/*"])]), actions: [Respond(status: 403)]))", {}},
           {"@m {\nnot {\npath /a\nmethod POST\n}\n}\nrespond @m 403",
            R"((match: (not: [(path: ["/a"], method: ["POST"])]), actions: [Respond(status: 403)]))", {}},
           {"@m {\nheader X-Forwarded-Proto\nheader Accept a b\nquery debug a=1\n}\nrespond @m 204",
            R"((match: (header: [("X-Forwarded-Proto", "*"), ("Accept", "a"), ("Accept", "b")],
                        query: [("debug", "*"), ("a", "1")]), actions: [Respond(status: 204)]))",
            {}, false},
           {"@m remote_ip private_ranges 203.0.113.0/24 10.0.0.300\nrespond @m 204",
            R"((match: (remote_ip: ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "fc00::/7",
                                    "::1/128", "203.0.113.0/24"]), actions: [Respond(status: 204)]))",
            {"2: red «10.0.0.300» ilegible en remote_ip"}, false},
           {"@m client_ip 192.0.2.1\nrespond @m 204",
            R"((match: (remote_ip: ["192.0.2.1"]), actions: [Respond(status: 204)]))", {}, false},
           {"@m file {path}.html\nrespond @m 204", R"((actions: [Respond(status: 204)]))",
            {"2: matcher file sin root"}},
           {"root * /srv\n@m file {\ntry_files {path} {path}/\nsplit_path .php\n}\nrewrite @m {path}",
            R"((match: (file: Some((root: Dir("/srv"), try: []))), actions: [Rewrite(to: "{path}")]))",
            {"4: matcher «try_files»", "5: matcher «split_path»"}},
           {"root * /srv\n@m {\nfile {path} {\ntry_files {path}/\nsplit_path .php\n}\n}\nrewrite @m {path}",
            R"((match: (file: Some((root: Dir("/srv"), try: ["{path}", "{path}/"]))), actions: [Rewrite(to: "{path}")]))",
            {"6: opción «split_path» del matcher file"}},
           {"@m {\nfile {\nroot /otra\n}\n}\nrewrite @m /x",
            R"((match: (file: Some((root: Dir("/otra"), try: []))), actions: [Rewrite(to: "/x")]))", {}},
           {"@m expression {path} == '/'\n@n host a.test\nrespond @m 204\nrespond @n 204",
            R"((actions: [Respond(status: 204)]), (actions: [Respond(status: 204)]))",
            {"2: matcher «expression»", "3: matcher «host»"}},
           {"handle {\n@tarde path /t\n}\nrespond @tarde 204",
            R"((match: (path: ["/t"]), actions: [Respond(status: 204)]))", {}, false},
       }));
}

TEST(Traducir, AnUndefinedMatcherNeverMatches) {
  auto r = desde_caddyfile("a.test {\nrespond @nada 403\n}\n");
  ASSERT_TRUE(r);
  m::Coincide nunca;
  // The explicit length keeps the leading NUL byte; built from the bare literal, the string would
  // be empty. An HTTP method cannot contain a NUL, so no request meets this condition. The route
  // for an undefined matcher thus stays in place without ever running, and its 403 does not reach
  // every request.
  nunca.method = {std::string("\0nunca", 6)};
  ASSERT_EQ(r->config.sites.at(0).routes.size(), 1u);
  EXPECT_EQ(r->config.sites[0].routes[0].match, nunca);
  EXPECT_EQ(r->sin_decir, (std::vector<NoDicho>{{2, "matcher «@nada» no definido"}}));
}

TEST(Traducir, LogsAndTlsGoToTheSiteAndTheConfiguration) {
  auto r = desde_caddyfile(
      "a.test {\n"
      "  log {\n"
      "    output file /var/log/a/site.log {\n"
      "      roll_size 50MiB\n"
      "      roll_keep_for 720h\n"
      "      roll_uncompressed\n"
      "    }\n"
      "    format json\n"
      "    level INFO\n"
      "  }\n"
      "  tls internal\n"
      "}\n"
      "b.test {\n"
      "  log {\n"
      "    output file /otro/site.json {\n"
      "      roll_size 1GiB\n"
      "    }\n"
      "  }\n"
      "  tls cert.pem key.pem\n"
      "}\n"
      "c.test {\n"
      "  log\n"
      "  log {\n"
      "    format console\n"
      "  }\n"
      "  tls yo@c.test\n"
      "  tls a b c {\n"
      "    protocols tls1.3\n"
      "  }\n"
      "}\n");
  ASSERT_TRUE(r);
  const auto& c = r->config;
  // The name is the file name without its extension, and the 30 is days: 720h / 24. The 10 appears
  // nowhere in the input, so it is the value used when no line sets it.
  EXPECT_EQ(c.logs, (std::vector<m::Registro>{{"site", "/var/log/a/site.log", m::Privacidad::Full, 50, 10, 30,
                                               m::Formato::Json}}));
  ASSERT_EQ(c.sites.size(), 3u);
  EXPECT_EQ(c.sites[0].log, "site");
  EXPECT_EQ(c.sites[1].log, "site");
  EXPECT_EQ(c.sites[2].log, std::nullopt);
  EXPECT_EQ(c.sites[0].tls.tipo, m::TlsSitio::Tipo::Internal);
  // Two `tls` arguments are taken as certificate and key, in that order.
  EXPECT_EQ(c.sites[1].tls, m::TlsSitio::archivos("cert.pem", "key.pem"));
  EXPECT_EQ(c.sites[2].tls.tipo, m::TlsSitio::Tipo::Auto);
  // A lone address after `tls` inside a site sets the configuration-wide ACME email, and the site
  // itself stays in Auto.
  EXPECT_EQ(c.tls.email, "yo@c.test");
  EXPECT_EQ(lineas(r->sin_decir),
            (std::vector<std::string>{"6: opción «roll_uncompressed» de output file", "9: opción «level» de log",
                                      "22: log sin bloque: va a la salida estándar, keldo no la registra",
                                      "24: opción «format» de log", "23: log sin output file", "27: forma de tls",
                                      "27: tls con bloque de opciones"}));
}

TEST(Traducir, RollSizeHonoursItsUnit) {
  // This local type hides the file's wider Caso, whose fields do not fit here.
  struct Caso {
    std::string tamano;
    uint64_t mb;
  };
  // Sizes end up in units of 1,048,576 bytes, rounded up: 2GB is 2,000,000,000 bytes, or 1907.3
  // units, hence 1908, and 10k still gives 1. Units ignore letter case, and a bare whole number
  // already counts megabytes. Text that cannot be read, a negative size, an unknown unit, a
  // missing value or a fraction without a unit gives 100.
  for (const Caso& c : std::initializer_list<Caso>{
           {"50MiB", 50}, {"1GiB", 1024}, {"1gib", 1024}, {"100", 100}, {"+7", 7}, {"1MB", 1}, {"2GB", 1908},
           {"1.5GiB", 1536}, {"10k", 1}, {"512KiB", 1}, {"1TiB", 1048576}, {"3000000B", 3}, {"xyz", 100},
           {"", 100}, {"1.5", 100}, {"5QB", 100}, {"-5MiB", 100}}) {
    auto r = desde_caddyfile("a.test {\nlog {\noutput file /l/a.log {\nroll_size " + c.tamano + "\n}\n}\n}\n");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->config.logs.size(), 1u);
    EXPECT_EQ(r->config.logs[0].roll_mb, c.mb) << c.tamano;
  }
}

TEST(Traducir, LogNamesComeFromTheFileName) {
  struct Caso {
    std::string ruta, nombre;
  };
  // Just the last extension is removed, so `a.b.log` gives `a.b`. A path ending in a slash has no
  // file name and `..` is not a usable one; both fall back to `registro`.
  for (const Caso& c : std::initializer_list<Caso>{{"/var/log/a.b.log", "a.b"}, {"acceso", "acceso"},
                                                   {"/var/log/", "registro"}, {"/var/..", "registro"}}) {
    auto r = desde_caddyfile("a.test {\nlog {\noutput file " + c.ruta + "\n}\n}\n");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->config.logs.size(), 1u) << c.ruta;
    EXPECT_EQ(r->config.logs[0].name, c.nombre) << c.ruta;
    // The fallback affects the name alone; the path is stored as written.
    EXPECT_EQ(r->config.logs[0].file, c.ruta);
  }
}

}  // namespace
}  // namespace keldo_importar
