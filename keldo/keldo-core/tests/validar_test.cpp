// Validation: every check in its order with its location, and snippet expansion.
#include "keldo_core/validar.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "keldo_core/notacion.hpp"
#include "paseo.hpp"

namespace {

using namespace keldo_core;
using prueba::config;

std::string archivo(const std::string& nombre) {
  std::ifstream entrada(std::string(FIXTURES_DIR) + "/" + nombre, std::ios::binary);
  std::ostringstream s;
  s << entrada.rdbuf();
  return s.str();
}

// The problems as their one-line texts; empty when the configuration is valid.
std::vector<std::string> problemas(std::string_view texto) {
  auto r = validar::validar(config(texto));
  std::vector<std::string> lineas;
  if (!r)
    for (const validar::ErrorConfig& e : r.error()) lineas.push_back(mensaje(e));
  return lineas;
}

// Wraps the routes in a configuration with one site, s.pe. Callers rely on the opening parenthesis
// being the first character: insert(1, …) adds a top-level field right after it, and substr(1)
// drops it to join the rest to text that has already opened one.
std::string sitio_con(std::string_view rutas) {
  return "(sites: [(names: [\"s.pe\"], routes: [" + std::string(rutas) + "])])";
}

TEST(Validar, EveryCheckInOrderAgainstTheGoldenList) {
  std::vector<std::string> esperado;
  std::istringstream lineas(archivo("todas_las_filas.esperado"));
  for (std::string l; std::getline(lineas, l);) esperado.push_back(l);
  EXPECT_EQ(problemas(archivo("todas_las_filas.conf")), esperado);
}

TEST(Validar, EgressListenerWithoutEgressSettingsIsReportedOnce) {
  // Both listeners set egress, yet one message is expected: the missing settings belong to the
  // configuration as a whole and not to a listener.
  EXPECT_EQ(problemas(R"((listen: [(address: "127.0.0.1:3128", egress: true), (address: "[::1]:3129", egress: true)]))"),
            std::vector<std::string>{"salida: hay una escucha de salida y ninguna política: se negaría todo"});
}

TEST(Validar, ValidConfigurationComesBackExpanded) {
  const modelo::Config vacia;
  EXPECT_EQ(*validar::validar(vacia), vacia);

  // Function appears only in the snippet dos, which the site reaches through uno. The functions
  // directory has to be declared all the same, because actions brought in by a snippet are checked
  // too.
  const modelo::Config leida = config(R"((
      functions: Some("/f"),
      sites: [(names: ["a.pe"], routes: [
          (actions: [Respond(status: 200)]),
          (actions: [Use(snippet: "uno")]),
          (match: (path: ["/z"]), actions: [Respond(status: 404)]),
      ])],
      snippets: {
          "uno": [(actions: [Header(name: "X-1")]), (actions: [Use(snippet: "dos")])],
          "dos": [(actions: [Function(module: "solo-en-bloque")]), (actions: [Redirect(to: "/r", status: 301)])],
      },
  ))");
  auto r = validar::validar(leida);
  // ASSERT stops the test before r is dereferenced below. The streamed message is evaluated only
  // on failure, so r.error() isn't touched when there is no error.
  ASSERT_TRUE(r.ok()) << mensaje(r.error().front());
  std::vector<size_t> indices;
  // Three written routes become five: the second is replaced in place by uno's Header route and,
  // where uno uses dos, by dos's two routes, giving 1 + (1 + 2) + 1. index() is the action's
  // position among the alternatives of its type, so reordering those alternatives changes the
  // numbers expected here.
  for (const modelo::Ruta& ruta : r->sites[0].routes) indices.push_back(ruta.actions.at(0).index());
  // Respond, Header (from uno), Function and Redirect (from dos through uno), Respond.
  EXPECT_EQ(indices, (std::vector<size_t>{9, 0, 10, 8, 9}));
  // With the written routes put back, the result must equal the input: expansion replaces routes
  // and leaves the rest alone, the snippets included.
  modelo::Config sin_rutas = *r;
  sin_rutas.sites[0].routes = leida.sites[0].routes;
  EXPECT_EQ(sin_rutas, leida);
}

TEST(Validar, ActionsReachedThroughASnippetAreCheckedAsServed) {
  // The server refuses these once the snippets are in place, so validation says so first, at
  // the route that uses the snippet.
  const std::string bloque = R"(snippets: {"r": [(actions: [Challenge(bits: 0, ttl: 0)]), (actions: [Function(module: "m")])]}, )";
  EXPECT_EQ(problemas(sitio_con(R"((actions: [Respond(status: 200)]), (actions: [Use(snippet: "r")]))").insert(1, bloque)),
            (std::vector<std::string>{
                "sites[0].routes[1]: Challenge con 0 bits: va de 1 a 30",
                "sites[0].routes[1]: Challenge con ttl 0: el pase no valdría nunca",
                "functions: hay rutas que corren una función y no hay directorio de funciones declarado",
            }));
}

TEST(Validar, SnippetCyclePrintsItsChain) {
  const std::string uso_de_a = R"((actions: [Use(snippet: "a")]))";
  // The site enters at a, a uses b, and b uses a again. The location follows the snippets down to
  // the route whose Use closes the loop, and the chain starts and ends with the repeated name.
  EXPECT_EQ(problemas(sitio_con(uso_de_a).insert(1, R"(snippets: {"a": [(actions: [Use(snippet: "b")])],
                                                                   "b": [(actions: [Use(snippet: "a")])]}, )")),
            std::vector<std::string>{"sitio s.pe › bloque a › bloque b, ruta #0: ciclo de bloques: a → b → a"});
  EXPECT_EQ(problemas(sitio_con(uso_de_a).insert(1, R"(snippets: {"a": [(actions: [Use(snippet: "a")])]}, )")),
            std::vector<std::string>{"sitio s.pe › bloque a, ruta #0: ciclo de bloques: a → a"});
}

TEST(Validar, RangeEdges) {
  struct Caso {
    std::string accion;
    std::vector<std::string> problemas;
  };
  // Problems are placed in two ways: some checks point at the action under its site's name, while
  // the Challenge limits point at the route by its index in the configuration.
  const std::string kAccion = "sitio s.pe, ruta #0, acción #0: ";
  const std::string kEscrita = "sites[0].routes[0]: ";
  // Codes 100 to 199 get a message of their own, apart from 600. A bad header name hides a bad
  // value in the same action, so «A:B» gives one problem, but an unknown placeholder is reported
  // once per appearance, so {foo} twice gives two. Challenge(bits: 30) leaves ttl out and passes,
  // so an omitted ttl isn't taken as 0.
  for (const Caso& c : std::vector<Caso>{
           {"Respond(status: 599)", {}},
           {"Respond(status: 200)", {}},
           {"Respond(status: 100)", {kAccion + "código 100 es provisional: una respuesta final va de 200 a 599"}},
           {"Respond(status: 199)", {kAccion + "código 199 es provisional: una respuesta final va de 200 a 599"}},
           {"Respond(status: 600)", {kAccion + "código 600 fuera de 100–599"}},
           {"Redirect(to: \"/\", status: 399)", {}},
           {"Redirect(to: \"/\", status: 400)", {kAccion + "una redirección con código 400: va de 300 a 399"}},
           {"Redirect(to: \"/\", status: 299)", {kAccion + "una redirección con código 299: va de 300 a 399"}},
           {"Challenge(bits: 30)", {}},
           {"Challenge(bits: 31)", {kEscrita + "Challenge con 31 bits: va de 1 a 30"}},
           {"Challenge(bits: 18, ttl: 0)", {kEscrita + "Challenge con ttl 0: el pase no valdría nunca"}},
           {"Header(name: \"\")", {kAccion + "nombre de cabecera inválido «»"}},
           {"Header(name: \"A:B\", value: Some(\"x\\ny\"))", {kAccion + "nombre de cabecera inválido «A:B»"}},
           {"Header(name: \"A\", value: Some(\"x\\ry\"))", {kAccion + "un valor de cabecera no lleva saltos de línea"}},
           {"Files(root: \"/w\", try: [\"{foo}{path}{foo}\"])",
            {kAccion + "marcador desconocido «{foo}» en «{foo}{path}{foo}»",
             kAccion + "marcador desconocido «{foo}» en «{foo}{path}{foo}»"}},
       }) {
    EXPECT_EQ(problemas(sitio_con("(actions: [" + c.accion + "])")), c.problemas) << c.accion;
  }
}

TEST(Validar, NeverRunsAfterAnAnsweringAction) {
  // Files with on_missing: Continue may pass the request on, so the Respond after it is accepted.
  // In the second route Proxy is action #1 and always answers, so #2 and #3 are both reported
  // against it. Tree never runs there, yet it still calls for a declared store.
  EXPECT_EQ(problemas(sitio_con(R"((actions: [Files(root: "/w", on_missing: Continue), Respond(status: 200)]),
                                    (actions: [Header(name: "A"), Proxy(to: ["a:1"]), Encode(with: []), Tree(tree: "t")]))")),
            (std::vector<std::string>{
                "sitio s.pe, ruta #1, acción #2: nunca corre: la acción #1 siempre contesta",
                "sitio s.pe, ruta #1, acción #3: nunca corre: la acción #1 siempre contesta",
                "almacen: hay rutas que sirven un árbol y no hay almacén declarado",
            }));
}

TEST(Validar, TreeKeysAndNetGrants) {
  // 64 hex digits make 32 bytes, and uppercase counts. One digit fewer (63) and one more (65) are
  // each refused.
  const std::string k64(64, 'F');
  EXPECT_EQ(problemas("(trees: {\"t\": [\"" + k64 + "\"]})"), std::vector<std::string>{});
  EXPECT_EQ(problemas("(trees: {\"t\": [\"" + k64.substr(1) + "\", \"" + k64 + "0\"]})"),
            (std::vector<std::string>{"árbol t: la clave «" + k64.substr(1) + "» no son 32 bytes en hex",
                                      "árbol t: la clave «" + k64 + "0» no son 32 bytes en hex"}));
  // The text already opens with a parenthesis, so substr(1) removes the one from sitio_con. In
  // net, a bracketed IPv6 host and a signed port (+80) pass; 70000 is above 65535, u@h carries a
  // user part and h: has no port.
  EXPECT_EQ(problemas("(functions: Some(\"/f\"), " + sitio_con(R"((actions: [Function(module: "m", grants: (
                net: ["[::1]:443", "a:+80", "a:70000", "u@h:1", "h:"]))]))").substr(1)),
            (std::vector<std::string>{
                "sites[0].routes[0]: net: «a:70000» no es host:puerto (ejemplo.com:443)",
                "sites[0].routes[0]: net: «u@h:1» no es host:puerto (ejemplo.com:443)",
                "sites[0].routes[0]: net: «h:» no es host:puerto (ejemplo.com:443)",
            }));
}

// A further proxy that is one of keldo's own listeners would send each request back in.
TEST(Validar, ViaNamingOwnListenerIsRefused) {
  const std::string escuchas =
      R"(listen: [(address: "0.0.0.0:3128", egress: true), (address: "127.0.0.1:8080")], )";
  auto con = [&](const std::string& salida) { return problemas("(" + escuchas + "egress: Some(" + salida + "))"); };
  EXPECT_EQ(con(R"(Salida(default: Via("localhost:3128")))"),
            std::vector<std::string>{
                "salida, default: el proxy «localhost:3128» es una escucha de este keldo: cada pedido volvería a entrar"});
  EXPECT_EQ(con(R"(Salida(rules: [(verdict: Via("127.0.0.1:8080"))]))"),
            std::vector<std::string>{"salida, regla #0: el proxy «127.0.0.1:8080» es una escucha de este keldo: cada "
                                     "pedido volvería a entrar"});
  EXPECT_EQ(con(R"(Salida(default: Via("proxy.pe:3128"), rules: [(verdict: Via("127.0.0.1:3129"))]))"),
            std::vector<std::string>{});
}

TEST(Validar, WildcardNames) {
  // A star is accepted alone or as the first character with a dot after it. A star at the end, a
  // second star, or one joined to the name without a dot is refused below.
  for (std::string_view bueno : {"*", "*.ejemplo.pe", "*."})
    EXPECT_EQ(problemas("(sites: [(names: [\"" + std::string(bueno) + "\"])])"), std::vector<std::string>{})
        << bueno;
  for (std::string_view malo : {"ejemplo.*", "**", "*.*", "*ejemplo.pe"})
    EXPECT_EQ(problemas("(sites: [(names: [\"" + std::string(malo) + "\"])])"),
              std::vector<std::string>{"sitio " + std::string(malo) + ": comodín «" + std::string(malo) +
                                       "»: sólo «*» o «*.dominio»"})
        << malo;
}

}  // namespace
