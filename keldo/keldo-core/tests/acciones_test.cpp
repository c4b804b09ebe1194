// Running a matching route's actions: what each one changes, answers and traces, and the
// file lookup that `Files` and `Tree` share.
#include "keldo_core/acciones.hpp"

#include <gtest/gtest.h>

#include "keldo_core/marcha.hpp"
#include "paseo.hpp"

namespace {

using namespace keldo_core;
using marcha::Respuesta;
using prueba::andar;
using prueba::con_rutas;
using prueba::MundoMemoria;
using Lineas = std::vector<std::string>;
namespace r = marcha::respuesta;

// The action lines of a walk whose first route matched.
Lineas acciones(const prueba::Paseo& p) {
  Lineas l;
  // Route lines are indented by two spaces and action lines by four, so the prefix is enough to
  // tell them apart. The indent is cut off, and the expected texts begin at the action's number.
  for (const std::string& s : p.lineas)
    if (s.starts_with("    ")) l.push_back(s.substr(4));
  return l;
}

// The answer with status 400 and neither body nor type, expected wherever a filled value would
// carry a forbidden character.
const Respuesta k400 = r::Responder{400, std::nullopt, std::nullopt};

// One route holds six actions and only the last of them answers, so the earlier ones must all
// leave their mark on the decision and let the walk go on.
TEST(Acciones, StateChangingActionsGoOnAndAreNumbered) {
  MundoMemoria mundo;
  mundo.con("/srv", {"/a.html"});
  const auto p = andar(con_rutas(R"((actions: [
      Header(name: "X-A", value: Some("{scheme}://{host}{uri}")), Header(name: "X-Quitar", phase: Request),
      Encode(with: [Zstd]), Encode(with: [Zstd, Gzip]), Use(snippet: "suelto"), Files(root: "/srv")]))"),
                       "/a.html?v=1", mundo);
  // The number is the action's place in the route. The leftover Use does nothing but still takes
  // number 4, so Files stays number 5.
  EXPECT_EQ(acciones(p),
            (Lineas{"0. cabecera: X-A", "1. cabecera: X-Quitar", "2. comprimir: zstd", "3. comprimir: zstd gzip",
                    "4. usar: bloque «suelto» sin expandir: se ignora", "5. archivos: archivo /a.html"}));
  // {uri} brings the query with it, which is why the value ends in "?v=1". Header changes for the
  // response and for the request go to separate lists, and a header without a value is stored as
  // nullopt.
  EXPECT_EQ(p.decision.cabeceras_respuesta, (marcha::Cabeceras{{"X-A", "https://intranet/a.html?v=1"}}));
  EXPECT_EQ(p.decision.cabeceras_pedido, (marcha::Cabeceras{{"X-Quitar", std::nullopt}}));
  // Both Encode actions name Zstd, yet the decision lists it once, ahead of Gzip.
  EXPECT_EQ(p.decision.codificaciones, (std::vector{modelo::Codificacion::Zstd, modelo::Codificacion::Gzip}));
  EXPECT_EQ(p.decision.respuesta, Respuesta(r::Archivo{"/srv", "/a.html"}));
}

// Each action under test is followed by a Respond with status 500. A trace of one line, together
// with the expected answer, shows that the walk stopped at the first action and never got to the
// second.
TEST(Acciones, AnsweringActionsCarryTheirConfiguration) {
  struct Caso {
    std::string accion;
    std::string linea;
    Respuesta respuesta;
  };
  modelo::Capacidades cap;
  cap.reloj = true;
  // Two cases rest on details of the configuration: a Redirect without a status comes out as 302,
  // and the body of Respond keeps "{path}" as written, since it is not a template there.
  for (const Caso& c : std::vector<Caso>{
           {R"(Proxy(to: ["10.0.0.1:80", "10.0.0.2:80"], policy: RoundRobin))", "0. reenviar: 10.0.0.1:80, 10.0.0.2:80",
            r::Reenviar{{"10.0.0.1:80", "10.0.0.2:80"}, modelo::Reparto::RoundRobin}},
           {R"(Redirect(to: "https://nuevo.pe{uri}", status: 301))", "0. redirigir: 301 → https://nuevo.pe/x?q=1",
            r::Redirigir{"https://nuevo.pe/x?q=1", 301}},
           {R"(Redirect(to: "/otra"))", "0. redirigir: 302 → /otra", r::Redirigir{"/otra", 302}},
           {R"(Respond(status: 418, body: Some("{path}"), type: Some("text/plain")))", "0. responder: 418",
            r::Responder{418, "{path}", "text/plain"}},
           {R"(Function(module: "mod", grants: (clock: true)))", "0. funcion: mod", r::Funcion{"mod", cap}},
           {R"(Challenge(bits: 20, ttl: 60))", "0. desafio: sin pase: desafío de 20 bits", r::Desafio{20, 60}},
       }) {
    const auto p = andar(con_rutas("(actions: [" + c.accion + ", Respond(status: 500)])"), "/x?q=1");
    EXPECT_EQ(acciones(p), Lineas{c.linea}) << c.accion;
    EXPECT_EQ(p.decision.respuesta, c.respuesta) << c.accion;
    EXPECT_EQ(p.decision.ruta, 0u);
  }
}

// The same action that ends the walk in the test above only leaves a trace line when the request
// already carries a pass, and the next action gives the answer.
TEST(Acciones, ChallengeWithAPassGoesOn) {
  marcha::Pedido pedido = marcha::Pedido::get("intranet", "/");
  pedido.pase = true;
  const auto p = andar(con_rutas("(actions: [Challenge(), Respond(status: 204)])"), pedido, MundoMemoria{});
  EXPECT_EQ(acciones(p), (Lineas{"0. desafio: con pase: sigue", "1. responder: 204"}));
  EXPECT_EQ(p.decision.respuesta, Respuesta(r::Responder{204, std::nullopt, std::nullopt}));
}

TEST(Acciones, HeaderOnlyRoutesNeverAnswer) {
  const auto p = andar(con_rutas(R"(
      (actions: [Header(name: "X-Uno", value: Some("1"))]),
      (actions: [Header(name: "X-Dos", value: Some("2"))]),
      (actions: [Respond(status: 200)]))"),
                       "/");
  // ruta is the index of the route that answered, not of the first that matched. The two routes
  // before it matched as well, and their headers add up in route order.
  EXPECT_EQ(p.decision.ruta, 2u);
  EXPECT_EQ(p.decision.cabeceras_respuesta, (marcha::Cabeceras{{"X-Uno", "1"}, {"X-Dos", "2"}}));
}

TEST(Rewrite, ChangesPathAndQuery) {
  struct Caso {
    std::string to, camino, consulta, linea;
  };
  // From "/viejo?a=2", a target with its own "?" sets the query, one without keeps a=2, and a bare
  // "?" at the end empties it. In the last case "." and the doubled slash disappear, {file}
  // becomes viejo and %20 is decoded, so the path ends in a space.
  for (const Caso& c : std::initializer_list<Caso>{
           {"/nuevo?{query}&x=1", "/nuevo", "a=2&x=1", "0. reescribir: /viejo → /nuevo"},
           {"/nuevo", "/nuevo", "a=2", "0. reescribir: /viejo → /nuevo"},
           {"/nuevo?", "/nuevo", "", "0. reescribir: /viejo → /nuevo"},
           {"/a/./b//{file}%20", "/a/b/viejo ", "a=2", "0. reescribir: /viejo → /a/b/viejo "},
       }) {
    const auto p = andar(con_rutas("(actions: [Rewrite(to: \"" + c.to + "\")])"), "/viejo?a=2");
    EXPECT_EQ(p.decision.camino, c.camino) << c.to;
    EXPECT_EQ(p.decision.consulta, c.consulta) << c.to;
    EXPECT_EQ(acciones(p), Lineas{c.linea}) << c.to;
  }
  // A target that climbs above the root is an answer in itself: the decision becomes Mala on route
  // 0, and neither the Respond after it nor the second route gets a turn.
  const auto malo = andar(con_rutas(R"((actions: [Rewrite(to: "/../x"), Respond(status: 200)]),
                                      (actions: [Respond(status: 200)]))"),
                          "/viejo");
  EXPECT_EQ(acciones(malo), Lineas{"0. reescribir: la reescritura da una ruta mala: '..' sale de la raíz"});
  EXPECT_EQ(malo.decision.respuesta, Respuesta(r::Mala{normal::RutaMala::SubeDeMas}));
  EXPECT_EQ(malo.decision.ruta, 0u);
}

TEST(Files, DirectoriesRedirectListOrServeTheirIndex) {
  MundoMemoria mundo;
  // A name with a final slash stands for a directory with nothing in it, so "/vacio/" exists but
  // has no index file.
  mundo.con("/srv", {"/docs/index.html", "/vacio/", "/a b/index.html", "/x.txt"});
  struct Caso {
    std::string accion, uri, linea;
    Respuesta respuesta;
  };
  // The slash is added by redirect only where the directory form would then answer: "/docs" has an
  // index and redirects, while "/vacio" does so only with browse and is otherwise not found. The
  // redirect keeps the query and the escaped form "/a%20b/". An explicit try list is followed to
  // the letter: with "{path}" alone "/docs" is not found, and candidates that are malformed or
  // hidden are passed over and named in the trace.
  for (const Caso& c : std::vector<Caso>{
           {"Files(root: \"/srv\")", "/docs", "directorio sin barra → /docs/", r::Redirigir{"/docs/", 308}},
           {"Files(root: \"/srv\")", "/docs?a=1", "directorio sin barra → /docs/?a=1", r::Redirigir{"/docs/?a=1", 308}},
           {"Files(root: \"/srv\")", "/a%20b", "directorio sin barra → /a%20b/", r::Redirigir{"/a%20b/", 308}},
           {"Files(root: \"/srv\", try: [\"{path}\"])", "/docs", "no está: /docs", r::NoEncontrado{}},
           {"Files(root: \"/srv\")", "/docs/", "archivo /docs/index.html", r::Archivo{"/srv", "/docs/index.html"}},
           {"Files(root: \"/srv\", browse: true)", "/vacio/", "listado /vacio/", r::Listado{"/srv", "/vacio/"}},
           {"Files(root: \"/srv\", browse: true)", "/vacio", "directorio sin barra → /vacio/",
            r::Redirigir{"/vacio/", 308}},
           {"Files(root: \"/srv\")", "/vacio/", "no está: /vacio/", r::NoEncontrado{}},
           {"Files(root: \"/srv\")", "/vacio", "no está: /vacio", r::NoEncontrado{}},
           {"Files(root: \"/srv\", browse: true)", "/", "listado /", r::Listado{"/srv", "/"}},
           {"Files(root: \"/srv\")", "/", "no está: /", r::NoEncontrado{}},
           {"Files(root: \"/srv\")", "/.git/config", "no está: /.git/config (oculto)", r::NoEncontrado{}},
           {"Files(root: \"/srv\", hidden: true)", "/.git/config", "no está: /.git/config", r::NoEncontrado{}},
           {"Files(root: \"/srv\", try: [\"/..{path}\", \"{path}.txt\"])", "/x", "archivo /x.txt",
            r::Archivo{"/srv", "/x.txt"}},
           {"Files(root: \"/srv\", try: [\"/..{path}\", \"/nada{path}?v=1\", \"{dir}.x/{file}\"])", "/x",
            "no está: /../x (mala), /nada/x, /.x/x (oculto)", r::NoEncontrado{}},
       }) {
    const auto p = andar(prueba::con_rutas("(actions: [" + c.accion + "])"), c.uri, mundo);
    EXPECT_EQ(p.decision.respuesta, c.respuesta) << c.accion << " " << c.uri;
    EXPECT_EQ(acciones(p), Lineas{"0. archivos: " + c.linea}) << c.accion << " " << c.uri;
  }
}

TEST(Files, OnMissingContinueLetsTheNextActionAnswer) {
  // No world is passed here and "/nada" is not found, so Files has to fall through. The proxy
  // names no policy and comes out as First.
  const auto p =
      andar(con_rutas(R"((actions: [Files(root: "/srv", on_missing: Continue), Proxy(to: ["[::1]:8080"])]))"), "/nada");
  EXPECT_EQ(acciones(p), (Lineas{"0. archivos: no está: /nada", "1. reenviar: [::1]:8080"}));
  EXPECT_EQ(p.decision.respuesta, Respuesta(r::Reenviar{{"[::1]:8080"}, modelo::Reparto::First}));
}

TEST(Buscar, AsksNothingOnceTheAnswerIsKnown) {
  MundoMemoria mundo;
  mundo.con("/srv", {"/d/b.html"});
  marcha::Recorrido estado;
  estado.camino = "/d/";
  estado.host = "h";
  estado.esquema = "https";
  // The try list is empty and browse is on, so the lookup begins with the directory itself and
  // goes on to its index names in order.
  const modelo::Raiz raiz{modelo::Raiz::Tipo::Dir, "/srv"};
  const auto h = marcha::buscar(raiz, {}, {"a.html", "b.html", "c.html"}, true, false, estado, mundo);
  EXPECT_EQ(h, marcha::Hallazgo(marcha::hallazgo::Archivo{"/d/b.html"}));
  // preguntas records each lookup in order. The search asks for the directory, then a.html, then
  // b.html, which is there; c.html must not be asked for.
  EXPECT_EQ(mundo.preguntas, (std::vector<std::string>{"/d/", "/d/a.html", "/d/b.html"}));
}

TEST(Tree, TableThenEntryThenCleanPath) {
  MundoMemoria mundo;
  // "/acerca" is present both as an empty directory and as acerca.html, which sets the directory
  // form against the clean path in the cases below.
  mundo.con("blog", {"/acerca.html", "/index.html", "/notas/index.html", "/acerca/"});
  // The second line has no status and so counts as 301.
  mundo.con_tabla("blog", "/viejo /nuevo 302\n/ir https://x.pe/\n");
  struct Caso {
    std::string uri, linea;
    Respuesta respuesta;
  };
  // "/ir?x" finds the entry "/ir" because the table is also tried without the query. "/notas" has
  // an index inside and gets its slash; "/acerca" has none and is served from acerca.html, while
  // "/acerca/" with the slash is simply not found.
  for (const Caso& c : std::vector<Caso>{
           {"/viejo", "árbol blog: tabla 302 → /nuevo", r::Redirigir{"/nuevo", 302}},
           {"/ir?x", "árbol blog: tabla 301 → https://x.pe/", r::Redirigir{"https://x.pe/", 301}},
           {"/acerca.html", "árbol blog: /acerca.html", r::Arbol{"blog", "/acerca.html"}},
           {"/", "árbol blog: /index.html", r::Arbol{"blog", "/index.html"}},
           {"/notas", "directorio sin barra → /notas/", r::Redirigir{"/notas/", 308}},
           {"/acerca", "árbol blog: /acerca.html (ruta limpia)", r::Arbol{"blog", "/acerca.html"}},
           {"/acerca/", "árbol blog: no está /acerca/", r::NoEncontrado{}},
           {"/nada", "árbol blog: no está /nada", r::NoEncontrado{}},
       }) {
    // The same world serves all the cases, so the lookups of the one before have to be cleared or
    // the check for an empty list below would fail.
    mundo.preguntas.clear();
    const auto p = andar(con_rutas(R"((actions: [Tree(tree: "blog")]))"), c.uri, mundo);
    EXPECT_EQ(acciones(p), Lineas{"0. arbol: " + c.linea}) << c.uri;
    EXPECT_EQ(p.decision.respuesta, c.respuesta) << c.uri;
    // The table answers before any lookup; a directory form never tries a clean path.
    if (c.linea.find("tabla") != std::string::npos) {
      EXPECT_TRUE(mundo.preguntas.empty()) << c.uri;
    }
    EXPECT_EQ(std::count(mundo.preguntas.begin(), mundo.preguntas.end(), "/acerca/.html"), 0);
  }
  const auto sigue = andar(con_rutas(R"((actions: [Tree(tree: "blog", on_missing: Continue), Respond(status: 410)]))"),
                           "/nada", mundo);
  EXPECT_EQ(sigue.decision.respuesta, Respuesta(r::Responder{410, std::nullopt, std::nullopt}));
}

TEST(FastCgi, FindsTheScriptInOrder) {
  MundoMemoria mundo;
  // "/docs/x" is there only to make "/docs/" a directory without an index.php.
  mundo.con("/www", {"/app.php", "/blog/index.php", "/logo.png", "/index.php", "/docs/x"});
  struct Caso {
    std::string uri, linea;
    std::optional<std::pair<std::string, std::string>> guion;  // none: goes on
  };
  // The path is split after the script: "/app.php/x/y" gives the script "/app.php" and the rest
  // "/x/y". A directory uses its own index.php, with or without the final slash. A file that
  // exists but is not PHP is left to the next action, and what remains goes to the root's
  // "/index.php" with an empty rest, even for "/falta.php/x", whose script does not exist.
  for (const Caso& c : std::vector<Caso>{
           {"/app.php/x/y", "guion /app.php", std::pair{"/app.php", "/x/y"}},
           {"/app.php", "guion /app.php", std::pair{"/app.php", ""}},
           {"/blog/", "guion /blog/index.php", std::pair{"/blog/index.php", ""}},
           {"/blog", "guion /blog/index.php", std::pair{"/blog/index.php", ""}},
           {"/logo.png", "archivo que no es php: sigue", std::nullopt},
           {"/ruta/limpia", "guion /index.php", std::pair{"/index.php", ""}},
           {"/docs/", "guion /index.php", std::pair{"/index.php", ""}},
           {"/falta.php/x", "guion /index.php", std::pair{"/index.php", ""}},
       }) {
    const auto p =
        andar(con_rutas(R"((actions: [FastCgi(to: "unix:/run/php.sock", root: "/www"), Respond(status: 200)]))"), c.uri,
              mundo);
    // Only the first line is compared, because the case that goes on adds a second one for
    // Respond.
    EXPECT_EQ(acciones(p).front(), "0. fastcgi: " + c.linea) << c.uri;
    if (c.guion) {
      EXPECT_EQ(p.decision.respuesta,
                Respuesta(r::FastCgi{"unix:/run/php.sock", "/www", c.guion->first, c.guion->second}))
          << c.uri;
    } else {
      EXPECT_EQ(p.decision.respuesta, Respuesta(r::Responder{200, std::nullopt, std::nullopt})) << c.uri;
    }
  }
  MundoMemoria vacio;
  // With no files at all even the fallback index is missing, and the trace says so.
  const auto p = andar(con_rutas(R"((actions: [FastCgi(to: "t", root: "/www")]))"), "/x", vacio);
  EXPECT_EQ(acciones(p), Lineas{"0. fastcgi: sin guion ni índice"});
}

// A script under a hidden name (".env.php", "/.git/…") is never handed to the FastCGI server,
// even when the file is there.
TEST(FastCgi, NeverRunsAHiddenScript) {
  MundoMemoria mundo;
  mundo.con("/www", {"/.env.php", "/.priv/x.php", "/.d/index.php"});
  // One case each for a hidden file, a hidden directory above the script, and a hidden directory
  // whose index would be picked.
  for (std::string_view uri : {"/.env.php", "/.priv/x.php/y", "/.d/"}) {
    const auto p = andar(con_rutas(R"((actions: [FastCgi(to: "t", root: "/www")]))"), std::string(uri), mundo);
    EXPECT_FALSE(std::holds_alternative<r::FastCgi>(p.decision.respuesta)) << uri;
  }
  // The request path is harmless here; the hidden name comes from the configured index, and the
  // rule must hold for that as well.
  const auto indice_oculto =
      andar(con_rutas(R"((actions: [FastCgi(to: "t", root: "/www", index: ".env.php")]))"), "/x", mundo);
  EXPECT_FALSE(std::holds_alternative<r::FastCgi>(indice_oculto.decision.respuesta));
}

// Placeholders filled from the request never put CR, LF or NUL into a header or a Location.
TEST(Acciones, FilledHeadersNeverSplit) {
  for (std::string_view accion :
       {R"(Header(name: "X-P", value: Some("{path}")))", R"(Redirect(to: "https://x.pe{path}"))"}) {
    // These escapes are decoded into the path before the placeholder is filled, so {path} holds a
    // real CR or LF by the time the header or the Location is built.
    for (std::string_view uri : {"/a%0D%0ASet-Cookie:%20x=1", "/a%0Ab", "/a%0Db"}) {
      const auto p =
          andar(con_rutas("(actions: [" + std::string(accion) + ", Respond(status: 200)])"), std::string(uri));
      // The 400 has to come from the action itself: Respond would give 200 if the walk went on.
      EXPECT_EQ(p.decision.respuesta, k400) << accion << " " << uri;
      EXPECT_TRUE(p.decision.cabeceras_respuesta.empty());
      EXPECT_TRUE(acciones(p).front().ends_with("(lleva CR, LF o NUL → 400)")) << acciones(p).front();
    }
  }
  // Percent forms stay as they are: a query is never decoded.
  const auto p = andar(con_rutas(R"((actions: [Redirect(to: "/b?{query}")]))"), "/a?x=%0D%0A");
  EXPECT_EQ(p.decision.respuesta, Respuesta(r::Redirigir{"/b?x=%0D%0A", 302}));

  MundoMemoria mundo;
  // The length is given because the literal holds a NUL, at which a plain conversion would stop.
  // With it the table keeps all 11 characters.
  mundo.con_tabla("t", std::string("/a /b\0c 302", 11));
  // The destination begins with "/" and the status is valid, so leer has no rule that drops this
  // line; the NUL is caught only when the destination is about to become a Location.
  const auto t = andar(con_rutas(R"((actions: [Tree(tree: "t")]))"), "/a", mundo);
  EXPECT_EQ(t.decision.respuesta, k400);
}

}  // namespace

namespace {

// A "?" or "%" that came escaped in the request is part of the path: every later step sees
// the one decoded path, so a deny route ahead of the files cannot be stepped around.
TEST(PathDecodedOnce, DenyRoutesHoldOverFilesTreesRewritesAndConditions) {
  MundoMemoria mundo;
  // "/a?b", "/x%25" and "/x%" are literal file names. They can be reached only if the path is
  // decoded exactly once and the result is not split again at "?".
  const std::initializer_list<std::string> archivos = {"/secret.txt", "/db.bak", "/a?b", "/x%25", "/x%",
                                                       "/r/a?b"};
  mundo.con("/srv", archivos).con("t", archivos);
  // This route stands first in each of the three configurations below, so any path equal to
  // "/secret.txt" or ending in ".bak" must be answered with 403 before a file is looked for.
  const std::string deny = R"((match: (path: ["/secret.txt", "*.bak"]), actions: [Respond(status: 403)]))";
  struct Caso {
    std::string uri;
    Respuesta files, tree;
  };
  const Respuesta k403 = r::Responder{403, std::nullopt, std::nullopt};
  // "/x%2525" decodes to "/x%25" and "/x%25" to "/x%", each a file of its own. "/secret.txt%3F"
  // becomes a name with a question mark at its end, which neither the deny route nor any file
  // matches. "/q/%252e%252e/secret.txt" keeps "%2e%2e" as an ordinary segment and does not climb.
  for (const Caso& c : std::vector<Caso>{
           {"/secret.txt", k403, k403},
           {"/secret.txt%3F", r::NoEncontrado{}, r::NoEncontrado{}},
           {"/secret.txt%3F?x=1", r::NoEncontrado{}, r::NoEncontrado{}},
           {"/db.bak%3Fx", r::NoEncontrado{}, r::NoEncontrado{}},
           {"/db.bak?x", k403, k403},
           {"/a%3Fb", r::Archivo{"/srv", "/a?b"}, r::Arbol{"t", "/a?b"}},
           {"/a?b", r::NoEncontrado{}, r::NoEncontrado{}},
           {"/x%2525", r::Archivo{"/srv", "/x%25"}, r::Arbol{"t", "/x%25"}},
           {"/x%25", r::Archivo{"/srv", "/x%"}, r::Arbol{"t", "/x%"}},
           {"/q/%252e%252e/secret.txt", r::NoEncontrado{}, r::NoEncontrado{}},
           {"/q/%252e%252e/db.bak%3F", r::NoEncontrado{}, r::NoEncontrado{}},
       }) {
    const auto f = andar(con_rutas(deny + R"(, (actions: [Files(root: "/srv")]))"), c.uri, mundo);
    EXPECT_EQ(f.decision.respuesta, c.files) << "Files " << c.uri;
    const auto t = andar(con_rutas(deny + R"(, (actions: [Tree(tree: "t")]))"), c.uri, mundo);
    EXPECT_EQ(t.decision.respuesta, c.tree) << "Tree " << c.uri;
    // The same lookup used as a condition must agree with Files: status 200 is expected exactly
    // where Files would serve a file, and a denied path gives 403 and so counts as no.
    const auto e = andar(con_rutas(deny + R"(, (match: (file: Some((root: Dir("/srv")))), actions: [Respond(status: 200)]))"),
                         c.uri, mundo);
    EXPECT_EQ(e.decision.respuesta == Respuesta(r::Responder{200, std::nullopt, std::nullopt}),
              std::holds_alternative<r::Archivo>(c.files))
        << "file condition " << c.uri;
  }

  // The "?" that {path} brings in must not be taken for the start of the query; only the one
  // written in the template divides. So "/a?b" with query k=v gives the path "/r/a?b" and the
  // query "k=v&z=1".
  const auto w = andar(con_rutas(R"((actions: [Rewrite(to: "/r{path}?{query}&z=1"), Files(root: "/srv")]))"),
                       "/a%3Fb?k=v", mundo);
  EXPECT_EQ(w.decision.camino, "/r/a?b");
  EXPECT_EQ(w.decision.consulta, "k=v&z=1");
  EXPECT_EQ(w.decision.respuesta, Respuesta(r::Archivo{"/srv", "/r/a?b"}));
}

}  // namespace
