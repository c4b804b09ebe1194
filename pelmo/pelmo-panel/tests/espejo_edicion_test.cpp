// A mirror site edited through the router: its pages served with the overlay, the editing
// page, saves with their versions, the palette and new pages, on a small mirror folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/prueba.hpp"
#include "pelmo_panel/espejo.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/versiones.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using base::prueba::leer_todo;

// Mixed spellings on purpose: #AbC is the short form of #aabbcc, and rgb(17,34,51) is #112233
// written in decimal (17 = 0x11, 34 = 0x22, 51 = 0x33). The palette test counts on both, so a
// changed colour here shifts its swatch counts and replacement totals.
constexpr std::string_view kCssEdicion = "body{color:#AbC;background:#112233}\na{color:rgb(17,34,51)}\n";
// The children of body are h1 (0), the "Uno" paragraph (1), the "Dos" paragraph (2) and the script
// (3); the paths in the save tests are these positions. The inline #112233 is what brings this
// page into the palette count, and the two scripts are what the editing page must drop.
constexpr std::string_view kInicioEdicion =
    "<!doctype html><html><head><title>Inicio</title><script src=\"https://cdn.example/x.js\"></script></head>"
    "<body><h1>Hola</h1><p>Uno</p><p style=\"color:#112233\">Dos</p><script>alert(1)</script></body></html>";

class EdicionEspejo : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.escribir("site/pelmo.toml",
                  "kind = \"static\"\nroot = \"www\"\nname = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = "
                  "\"es\"\n");
    tmp_.escribir("site/www/index.html", kInicioEdicion);
    tmp_.escribir("site/www/css/site.css", kCssEdicion);
    tmp_.escribir("site/media/foto.jpg", "JPEG");
  }
  // Builds a panel over the temporary site with no publishing set up; a test that needs more
  // settings changes the Config through the callback before the panel takes it over.
  std::shared_ptr<Panel> panel(std::function<void(Config&)> ajustar = [](Config&) {}) {
    Config c = Config::nueva(tmp_.ruta() / "site", tmp_.ruta() / "u", "s");
    ajustar(c);
    return Panel::nuevo(std::move(c));
  }
  fs::path www() const { return tmp_.ruta() / "site/www"; }
  // Folder of the saved copies of one route, found with the panel's own key function so that the
  // tests do not repeat how a route becomes a folder name.
  fs::path copias(std::string_view ruta) const { return tmp_.ruta() / "site/.pelmo/versions" / clave_version(ruta); }
  // Counts saved copies by their .html extension, so other files in the folder do not add to the
  // result. Copies of a stylesheet end in .html too, as the palette test relies on. A missing
  // folder counts as 0, which lets a test assert that no version was made yet.
  static std::size_t cuantas(const fs::path& carpeta) {
    if (!fs::is_directory(carpeta)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(carpeta)) n += e.path().extension() == ".html";
    return n;
  }

  // Sends a request straight into the router, with no socket in between. It plays a signed-in
  // "ana" whose session holds 64 letters a, the same token that the request bodies carry as csrf;
  // a body with another token would not match the session.
  static Respuesta pedir(Panel& panel, std::string metodo, std::string destino, auth::Rol rol = auth::Rol::Editor,
                         std::string cuerpo = {}, std::string tipo = "application/json") {
    Pedido p;
    p.metodo = std::move(metodo);
    const auto q = destino.find('?');
    // With no question mark, q is npos and substr keeps the whole target as the path, leaving the
    // query empty.
    p.ruta = destino.substr(0, q);
    if (q != std::string::npos) p.consulta = forma::campos(std::string_view(destino).substr(q + 1));
    // Fixes the interface language, since the tests compare English error texts word for word.
    p.idioma = "en-US";
    p.sesion.emplace("t", auth::Sesion{"ana", rol, std::string(64, 'a'), {}, {}, 0});
    p.panel = &panel;
    p.tipo = std::move(tipo);
    p.cuerpo = std::move(cuerpo);
    // A form body is parsed here because the router receives a finished Pedido; for JSON the form
    // fields stay empty and the handler reads the raw body.
    if (p.tipo == "application/x-www-form-urlencoded") p.forma = forma::campos(p.cuerpo);
    return panel.rutear_sin_historia(p, std::nullopt);
  }
  // Pulls the JSON data element out of an editing page, from its opening tag to the next closing
  // script tag. This holds because the page writes "</" inside the data as "<\/", so a value
  // cannot end the element early. A response without the element gives null, which callers can
  // test with is_object.
  static nlohmann::json datos_de(const Respuesta& r) {
    const std::string marca = "id=\"pelmo-datos\" data-pelmo=\"\">";
    const auto i = r.cuerpo.find(marca);
    if (i == std::string::npos) return nullptr;
    const auto fin = r.cuerpo.find("</script>", i);
    return nlohmann::json::parse(r.cuerpo.substr(i + marca.size(), fin - i - marca.size()));
  }
  // Body of a page save: the digest names the bytes the editor started from, and changes is a list
  // of objects with an element path and its new inner HTML.
  static std::string guardado(std::string_view pagina, std::string_view digest, nlohmann::json cambios) {
    return nlohmann::json{{"csrf", std::string(64, 'a')}, {"page", pagina}, {"digest", digest}, {"changes", cambios}}
        .dump();
  }
  static std::string colores(std::string_view de, std::string_view a) {
    return nlohmann::json{{"csrf", std::string(64, 'a')}, {"from", de}, {"to", a}}.dump();
  }

  // Google Test makes a new fixture for each test, so files written or pages edited in one test do
  // not reach the next.
  base::prueba::CarpetaTemporal tmp_;
};

// Checks which addresses the mirror answers, then that HTML gets the overlay inserted while every
// other byte of the page stays as it was on disk.
TEST_F(EdicionEspejo, ServesMirrorFilesWithTheOverlayAndNothingElse) {
  auto p = panel();
  fs::create_directories(tmp_.ruta() / "fuera");
  tmp_.escribir("fuera/secreto.txt", "secreto");
  // Both links sit inside www but lead out of it, one as a file and one as a folder, so the
  // address alone looks harmless and the refusal has to come from where the link ends.
  fs::create_symlink(tmp_.ruta() / "fuera/secreto.txt", www() / "enlace.txt");
  fs::create_symlink(tmp_.ruta() / "fuera", www() / "afuera");
  tmp_.escribir("site/www/_redirects", "/a /b 301");
  tmp_.escribir("site/www/.x", "oculto");
  tmp_.escribir("site/www/pelmo.toml", "kind = 1");
  // Files that exist but are reserved, hidden or reached through a link or ".." get the same bare
  // answer as /nada.html, which does not exist, so the reply does not tell the cases apart.
  for (const std::string ruta : {"/media", "/media/", "/_redirects", "/.x", "/pelmo.toml", "/nada.html",
                                 "/enlace.txt", "/afuera/secreto.txt", "/media/../pelmo.toml", "/css/../../u"}) {
    const auto r = pedir(*p, "GET", ruta);
    EXPECT_EQ(r.estado, 404) << ruta;
    EXPECT_EQ(r.cuerpo, "404") << ruta;
    EXPECT_FALSE(r.cabecera("content-type")) << ruta;
  }

  // Media lives in site/media, beside www and not inside it, yet is served under /media/.
  const auto foto = pedir(*p, "GET", "/media/foto.jpg");
  EXPECT_EQ(foto.estado, 200);
  EXPECT_EQ(foto.cuerpo, "JPEG");
  EXPECT_EQ(foto.cabecera("content-type"), "image/jpeg");
  const auto css = pedir(*p, "GET", "/css/site.css");
  EXPECT_EQ(css.cuerpo, kCssEdicion);
  EXPECT_EQ(css.cabecera("content-type"), "text/css; charset=utf-8");
  // With no-store the browser keeps no copy, so a page or sheet changed by a save is read again
  // from disk at the next view.
  EXPECT_EQ(css.cabecera("cache-control"), "no-store");
  // The served site may run its own inline and same-origin scripts, but connections, frames,
  // workers and objects are shut off. The comparison is exact, so a change in the order or wording
  // of the directives fails here.
  EXPECT_EQ(css.cabecera("content-security-policy"),
            "sandbox allow-scripts allow-same-origin allow-forms; script-src 'self' 'unsafe-inline'; object-src 'none'; "
            "connect-src 'none'; frame-src 'none'; worker-src 'none'");
  EXPECT_FALSE(css.cabecera("x-frame-options"));

  const std::string overlay_inicio = "<div id=\"pelmo-pre\" data-pelmo=\"\"";
  struct Caso {
    std::string archivo, ruta, pagina;
    std::size_t antes;  // where the overlay lands in the page's own bytes
  };
  // The overlay goes before the last closing body tag, in any letter case, or at the end when
  // there is none. In dos.html the first closing tag ends at byte 14 and the last starts at 15,
  // after the b. In sin.htm the 13 bytes are the whole text. The last page holds bytes that are
  // not UTF-8 and must pass through unchanged.
  for (const Caso& c : std::vector<Caso>{{"mayus.html", "/mayus.html", "<html><body>x</BODY></html>", 13},
                                         {"dos.html", "/dos.html", "<body>a</body>b</body>c", 15},
                                         {"sin.htm", "/sin.htm", "<p>sin cierre", 13},
                                         {"carpeta/index.html", "/carpeta/", "<body>\xff\xfe</body>", 8}}) {
    tmp_.escribir("site/www/" + c.archivo, c.pagina);
    const auto r = pedir(*p, "GET", c.ruta);
    ASSERT_EQ(r.estado, 200) << c.ruta;
    // Three checks cut the answer at the landing point: the page's bytes before it, the overlay's
    // opening tag at it, and the page's remaining bytes at the very end.
    EXPECT_EQ(r.cuerpo.substr(0, c.antes), c.pagina.substr(0, c.antes)) << c.ruta;
    EXPECT_EQ(r.cuerpo.compare(c.antes, overlay_inicio.size(), overlay_inicio), 0) << r.cuerpo;
    EXPECT_TRUE(r.cuerpo.ends_with(c.pagina.substr(c.antes))) << r.cuerpo;
    // The route is percent-encoded for the query and then escaped for the attribute, so /carpeta/
    // appears as %2Fcarpeta%2F.
    EXPECT_NE(r.cuerpo.find("href=\"/_/edit?page=" + forma::esc(forma::codificar(c.ruta)) + "\""), std::string::npos);
    EXPECT_NE(r.cuerpo.find(">✎ Edit this page</a><a href=\"/_/\""), std::string::npos);
    EXPECT_EQ(r.cabecera("content-type"), "text/html; charset=utf-8");
  }
}

TEST_F(EdicionEspejo, TheEditingPageCarriesTheLayerAndItsData) {
  // The expected digest comes from the b3sum program, independent of the panel's own hashing. The
  // output ends in a newline, so the tests take its first 64 characters, the hex of 32 bytes.
  const auto b3 = base::prueba::ejecutar("b3sum --no-names '" + (www() / "index.html").string() + "'");
  ASSERT_EQ(b3.codigo, 0);
  auto p = panel();
  // With no page parameter the route is the home page, and the Autor role is enough to open it.
  const auto r = pedir(*p, "GET", "/_/edit", auth::Rol::Autor);
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(r.cabecera("cache-control"), "no-store");
  // Scripts are allowed by hash, so the editing layer runs and a script left over from the edited
  // page would not. The checks below also want those scripts gone from the markup.
  const std::string politica(r.cabecera("content-security-policy").value_or(""));
  EXPECT_TRUE(politica.starts_with("script-src 'sha256-")) << politica;
  EXPECT_TRUE(politica.ends_with("'; object-src 'none'")) << politica;
  EXPECT_EQ(r.cuerpo.find("alert(1)"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("cdn.example"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<base href=\"/\" data-pelmo=\"\">"), std::string::npos) << r.cuerpo;
  const auto d = datos_de(r);
  ASSERT_TRUE(d.is_object()) << r.cuerpo;
  EXPECT_EQ(d["page"], "/");
  EXPECT_EQ(d["digest"], b3.salida.substr(0, 64));
  EXPECT_EQ(d["csrf"], std::string(64, 'a'));
  // This panel has neither a destination nor a seed, so no publish address is offered.
  EXPECT_TRUE(d["publish"].is_null());
  // The client gets its texts from this table; adding or dropping one means changing the count.
  // Placeholders such as {n} arrive unfilled, for the client to replace.
  EXPECT_EQ(d["t"].size(), 57u);
  EXPECT_EQ(d["t"]["changes"], "{n} unsaved changes");
  EXPECT_EQ(d["t"]["paletteUse"], "{page} elements on this page use it · {site} times in the site's stylesheets");
  EXPECT_EQ(d["t"]["save"], "Save");

  // Publishing is offered to editors of a panel that can publish, never to authors.
  auto publica = panel([&](Config& c) {
    // Both the destination and the seed are set here. The same panel then gives an address to an
    // Editor and null to an Autor, while an Admin on the plain panel gets null, so role and
    // configuration both count.
    c.destino = Destino{Destino::Clase::Almacen, tmp_.ruta() / "store"};
    c.semilla.emplace().fill(1);
  });
  EXPECT_EQ(datos_de(pedir(*publica, "GET", "/_/edit?page=%2F", auth::Rol::Editor))["publish"], "/_/publish");
  EXPECT_TRUE(datos_de(pedir(*publica, "GET", "/_/edit?page=%2F", auth::Rol::Autor))["publish"].is_null());
  EXPECT_TRUE(datos_de(pedir(*p, "GET", "/_/edit?page=%2F", auth::Rol::Admin))["publish"].is_null());

  // What a route holds can neither end the data element nor open a comment in it; the base
  // is the route's folder.
  tmp_.escribir("site/www/blog/x<!--</p>.html", "<html><body><p>x</p></body></html>");
  // The slash in "</p>" is also a path separator: the file on disk is "p>.html" inside a folder
  // named "x<!--<". The same text thus tests the route lookup and the escaping of the data
  // element.
  const auto raro = pedir(*p, "GET", "/_/edit?page=" + forma::codificar("/blog/x<!--</p>.html"));
  ASSERT_EQ(raro.estado, 200);
  EXPECT_EQ(raro.cuerpo.find("<!--</p>"), std::string::npos);
  EXPECT_NE(raro.cuerpo.find("x\\u003c!--<\\/p>.html"), std::string::npos) << raro.cuerpo;
  EXPECT_EQ(datos_de(raro)["page"], "/blog/x<!--</p>.html");
  tmp_.escribir("site/www/blog/post.html", "<html><body><p>x</p></body></html>");
  const auto post = pedir(*p, "GET", "/_/edit?page=%2Fblog%2Fpost.html");
  // The editing page lives at /_/edit, so without this base a relative link or image of
  // /blog/post.html would resolve under /_/ instead of /blog/.
  EXPECT_NE(post.cuerpo.find("<base href=\"/blog/\" data-pelmo=\"\">"), std::string::npos) << post.cuerpo;

  const auto falta = pedir(*p, "GET", "/_/edit?page=/nada/");
  EXPECT_EQ(falta.estado, 404);
  EXPECT_NE(falta.cuerpo.find("<p>That page does not exist in the site</p>"), std::string::npos);
  EXPECT_EQ(pedir(*p, "GET", "/_/edit?page=/.x").estado, 404);
}

// Follows one page through refused saves, a first accepted save, a late save on the old digest and
// a long run of saves. Each accepted save returns the digest that the next one must send.
TEST_F(EdicionEspejo, SavesCheckTheDigestAndKeepVersions) {
  auto p = panel();
  // Taken from the editing page, as a browser would do; it stays the valid digest until the first
  // accepted save below.
  const std::string d0 = datos_de(pedir(*p, "GET", "/_/edit"))["digest"];
  std::string upper = d0;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One change, replacing the content of the second child of body, the "Uno" paragraph.
  const auto tocar = nlohmann::json::array({{{"path", {1}}, {"html", "Uno <b>editado</b>"}}});

  // No digest, an upper-case one: 409 with the real digest, nothing written.
  for (const std::string& cuerpo :
       {nlohmann::json{{"csrf", std::string(64, 'a')}, {"page", "/"}, {"changes", tocar}}.dump(),
        guardado("/", upper, tocar)}) {
    const auto r = pedir(*p, "POST", "/_/edit", auth::Rol::Autor, cuerpo);
    EXPECT_EQ(r.estado, 409) << cuerpo;
    EXPECT_EQ(nlohmann::json::parse(r.cuerpo)["digest"], d0);
    EXPECT_EQ(nlohmann::json::parse(r.cuerpo)["error"],
              "Someone else changed this page while you were editing: reload and redo the change");
  }
  // Unreadable requests (handed over directly: the router's CSRF guard reads no such body), a
  // path on no element: 400 and no version.
  for (const auto& [cuerpo, tipo] : std::vector<std::pair<std::string, std::string>>{
           {guardado("/", d0, tocar), "text/plain"},
           {"{\"page\":", "application/json"},
           {R"({"page":3})", "application/json"},
           {R"({"page":"/","digest":null})", "application/json"},
           {guardado("/", d0, nlohmann::json::array({{{"html", "x"}}})), "application/json"}}) {
    // This request has no session and no csrf check in its way, so the 400 comes from the save
    // handler itself. The cases are a wrong content type, cut-off JSON, a page that is a number, a
    // null digest and a change with no path.
    Pedido pedido;
    pedido.metodo = "POST";
    pedido.ruta = "/_/edit";
    pedido.idioma = "en-US";
    pedido.cuerpo = cuerpo;
    pedido.tipo = tipo;
    const auto r = espejo::guardar_espejo(*p, pedido, www());
    EXPECT_EQ(r.estado, 400) << cuerpo;
    EXPECT_EQ(r.cuerpo, R"({"error":"json"})");
  }
  // The digest is right here and body has four children, so position 9 exists nowhere and the
  // refusal is about the path alone.
  const auto lejos = pedir(*p, "POST", "/_/edit", auth::Rol::Editor,
                           guardado("/", d0, nlohmann::json::array({{{"path", {9, 9}}, {"html", "x"}}})));
  EXPECT_EQ(lejos.estado, 400);
  EXPECT_TRUE(nlohmann::json::parse(lejos.cuerpo)["error"].get<std::string>().starts_with(
      "A change does not land on any element of the page: "))
      << lejos.cuerpo;
  EXPECT_EQ(pedir(*p, "POST", "/_/edit", auth::Rol::Editor, guardado("/nada/", d0, tocar)).estado, 404);
  // Checked after the whole run of refusals: none of them may have left a copy or touched the
  // page.
  EXPECT_EQ(cuantas(copias("/")), 0u);
  EXPECT_EQ(leer_todo(www() / "index.html"), kInicioEdicion);

  // Two editors on the same digest: the first wins, the second gets 409 and the new digest.
  const auto primero = pedir(*p, "POST", "/_/edit", auth::Rol::Autor, guardado("/", d0, tocar));
  ASSERT_EQ(primero.estado, 200) << primero.cuerpo;
  const std::string d1 = nlohmann::json::parse(primero.cuerpo)["digest"];
  const auto b3 = base::prueba::ejecutar("b3sum --no-names '" + (www() / "index.html").string() + "'");
  // The returned digest is that of the file now on disk, so the editor can save again without
  // reloading.
  EXPECT_EQ(d1, b3.salida.substr(0, 64));
  EXPECT_NE(leer_todo(www() / "index.html").find("<p>Uno <b>editado</b></p>"), std::string::npos);
  // The second editor changes another paragraph, position 2, and is refused all the same: the
  // digest covers the whole page, and edits to different elements are not merged.
  const auto segundo = pedir(*p, "POST", "/_/edit", auth::Rol::Editor,
                             guardado("/", d0, nlohmann::json::array({{{"path", {2}}, {"html", "otro"}}})));
  EXPECT_EQ(segundo.estado, 409);
  EXPECT_EQ(nlohmann::json::parse(segundo.cuerpo)["digest"], d1);
  ASSERT_EQ(cuantas(copias("/")), 1u);
  // A copy holds the bytes from before the save, so the first one is the original page. Taking the
  // first directory entry is sound because the count above is 1.
  EXPECT_EQ(leer_todo(fs::directory_iterator(copias("/"))->path()), kInicioEdicion);
  // No temporary file may stay beside the page, where it would be part of the site's folder.
  EXPECT_FALSE(fs::exists(www() / "index.html.pelmo-tmp"));

  // An empty list still rewrites; 31 saves keep 30 copies, and a stranger in the folder stays.
  tmp_.escribir(copias("/") / "nota.txt", "mia");
  // Each round sends the digest from the last answer; sending d1 throughout could end in a 409
  // once the file's bytes change. With the earlier save this makes 32 saves, of which the newest
  // 30 copies may remain.
  std::string d = d1;
  for (int i = 0; i < 31; ++i) {
    const auto r = pedir(*p, "POST", "/_/edit", auth::Rol::Editor, guardado("/", d, nlohmann::json::array()));
    ASSERT_EQ(r.estado, 200) << r.cuerpo;
    d = nlohmann::json::parse(r.cuerpo)["digest"];
  }
  EXPECT_EQ(cuantas(copias("/")), 30u);
  EXPECT_EQ(leer_todo(copias("/") / "nota.txt"), "mia");
}

// A folder link inside www leads to a page outside it. Reading and saving must both refuse it, and
// the outside file must keep its bytes.
TEST_F(EdicionEspejo, SavesNeverWriteThroughALinkThatLeadsOut) {
  auto p = panel();
  tmp_.escribir("fuera/index.html", "<html><body><p>fuera</p></body></html>");
  fs::create_directory_symlink(tmp_.ruta() / "fuera", www() / "sale");
  EXPECT_EQ(pedir(*p, "GET", "/_/edit?page=/sale/").estado, 404);
  // The digest is empty, yet the answer is 404 and not 409: the page is looked up before its
  // digest is compared.
  const auto r = pedir(*p, "POST", "/_/edit", auth::Rol::Editor, guardado("/sale/", "", nlohmann::json::array()));
  EXPECT_EQ(r.estado, 404);
  EXPECT_EQ(leer_todo(tmp_.ruta() / "fuera/index.html"), "<html><body><p>fuera</p></body></html>");
}

// Covers listing, refusals, a replacement that finds nothing and one that changes a file. The
// order matters, since the check that no version folder exists must come before the first real
// change.
TEST_F(EdicionEspejo, ThePaletteListsAndReplacesColours) {
  auto p = panel();
  EXPECT_EQ(pedir(*p, "GET", "/_/palette", auth::Rol::Autor).cuerpo, R"({"error":"role"})");
  const auto lista = pedir(*p, "GET", "/_/palette");
  ASSERT_EQ(lista.estado, 200);
  const auto muestras = nlohmann::json::parse(lista.cuerpo)["swatches"];
  ASSERT_GE(muestras.size(), 2u) << muestras;
  // #112233 comes first with 3 uses in 2 files: the background and the rgb() form in the
  // stylesheet, and the inline style of the page. Different spellings of a colour are counted
  // together.
  EXPECT_EQ(muestras[0], (nlohmann::json{{"color", "#112233"}, {"count", 3}, {"files", 2}}));

  const auto autor = pedir(*p, "POST", "/_/palette", auth::Rol::Autor, colores("#ABC", "#000000"));
  EXPECT_EQ(autor.estado, 403);
  EXPECT_EQ(autor.cuerpo, R"({"error":"You are not allowed to do this"})");
  // A named colour, five digits, a letter outside hex, a missing "from" and a form body in place
  // of JSON all get the same message. The short form #abc is valid by itself, so in the third case
  // the fault lies in "to".
  for (const auto& [cuerpo, tipo] : std::vector<std::pair<std::string, std::string>>{
           {colores("red", "#000000"), "application/json"},
           {colores("#12345", "#000000"), "application/json"},
           {colores("#abc", "#00000g"), "application/json"},
           {R"({"csrf":")" + std::string(64, 'a') + R"(","to":"#000000"})", "application/json"},
           {"csrf=" + std::string(64, 'a') + "&from=%23abc&to=%23000000", "application/x-www-form-urlencoded"}}) {
    const auto r = pedir(*p, "POST", "/_/palette", auth::Rol::Editor, cuerpo, tipo);
    EXPECT_EQ(r.estado, 400) << cuerpo;
    EXPECT_EQ(r.cuerpo, R"({"error":"Colors must be #rrggbb"})");
  }
  // A colour found nowhere is a success with zero counts, and not even the .pelmo folder is
  // created: copies are made when a file is about to change.
  const auto nada = pedir(*p, "POST", "/_/palette", auth::Rol::Editor, colores("#010203", "#000000"));
  EXPECT_EQ(nlohmann::json::parse(nada.cuerpo), (nlohmann::json{{"ok", true}, {"files", 0}, {"replaced", 0}}));
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "site/.pelmo"));

  // #ABC has to match the #AbC of the sheet, so letter case is ignored. The file's two other
  // colours are #112233 and stay, which gives one file and one replacement.
  const auto r = pedir(*p, "POST", "/_/palette", auth::Rol::Editor, colores("#ABC", "#102030"));
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(nlohmann::json::parse(r.cuerpo), (nlohmann::json{{"ok", true}, {"files", 1}, {"replaced", 1}}));
  EXPECT_NE(leer_todo(www() / "css/site.css").find("color:#102030"), std::string::npos);
  ASSERT_EQ(cuantas(copias("/css/site.css")), 1u);
  EXPECT_EQ(leer_todo(fs::directory_iterator(copias("/css/site.css"))->path()), kCssEdicion);
}

TEST_F(EdicionEspejo, ANewPageIsACopyAtATrimmedAddress) {
  auto p = panel();
  const auto form = pedir(*p, "GET", "/_/new");
  EXPECT_EQ(form.estado, 200);
  // The label is the page's own title followed by its route, and the value is the route that comes
  // back as "from".
  EXPECT_NE(form.cuerpo.find("<option value=\"/\">Inicio — /</option>"), std::string::npos) << form.cuerpo;
  // Nothing is preselected on a fresh form; the refused requests below show the choice being kept.
  EXPECT_EQ(form.cuerpo.find(" selected"), std::string::npos);

  // Builds the form body with the home page as the source. Path and title are encoded, because the
  // values used here hold spaces, slashes and an ampersand that would otherwise break the fields
  // apart.
  const auto campos_de = [](std::string_view path, std::string_view titulo) {
    return "csrf=" + std::string(64, 'a') + "&from=%2F&path=" + forma::codificar(path) + "&title=" +
           forma::codificar(titulo);
  };
  // The outer spaces and slashes are dropped, so " /retreats/new-retreat/ " becomes
  // retreats/new-retreat and the copy lands in an index.html inside that folder. The answer then
  // sends the browser to edit it.
  const auto hecha = pedir(*p, "POST", "/_/new", auth::Rol::Autor, campos_de(" /retreats/new-retreat/ ", "Retiro"),
                           "application/x-www-form-urlencoded");
  EXPECT_EQ(hecha.estado, 303);
  EXPECT_EQ(hecha.cabecera("location"), "/_/edit?page=%2Fretreats%2Fnew-retreat%2F");
  EXPECT_NE(leer_todo(www() / "retreats/new-retreat/index.html").find("<title>Retiro</title>"), std::string::npos);

  struct Caso {
    std::string path, motivo;
  };
  // An upper-case letter, an inner space and seven levels break the address rules. The last
  // address is well formed but taken by the page created above, so that request has to come first.
  for (const Caso& c : std::vector<Caso>{{"Mayus", "invalid address"},
                                         {"a b", "invalid address"},
                                         {"a/b/c/d/e/f/g", "invalid address"},
                                         {"retreats/new-retreat", "there is already a page there"}}) {
    const auto r = pedir(*p, "POST", "/_/new", auth::Rol::Editor, campos_de(c.path, "A & <B>"),
                         "application/x-www-form-urlencoded");
    EXPECT_EQ(r.estado, 422) << c.path;
    EXPECT_NE(r.cuerpo.find("<p class=error>The page could not be created (" + c.motivo + ")</p>"), std::string::npos)
        << r.cuerpo;
    // A refusal returns the form with the typed address, title and source still in it, escaped for
    // HTML, so the user can correct one field without losing the others.
    EXPECT_NE(r.cuerpo.find("value=\"" + forma::esc(c.path) + "\""), std::string::npos) << c.path;
    EXPECT_NE(r.cuerpo.find("value=\"A &amp; &lt;B&gt;\""), std::string::npos);
    EXPECT_NE(r.cuerpo.find("<option value=\"/\" selected>"), std::string::npos);
  }
}

// A panel killed while it changes a colour across a large mirror leaves every file whole:
// each holds the old colour everywhere or the new one everywhere.
TEST_F(EdicionEspejo, AKillDuringAPaletteChangeLeavesEveryFileWhole) {
  std::string hoja;
  // Two colours per rule give 4000 replacements per sheet. Big files make a partly written one
  // more likely to be caught if writes were not whole.
  for (int i = 0; i < 2000; ++i) hoja += ".c" + std::to_string(i) + "{color:#112233;border:1px solid #112233}\n";
  std::string pagina = "<html><head><style>" + hoja.substr(0, 20000) + "</style></head><body>";
  for (int i = 0; i < 300; ++i) pagina += "<p style=\"color:#112233\">x</p>";
  pagina += "</body></html>";
  for (int i = 0; i < 150; ++i) {
    tmp_.escribir("site/www/css/h" + std::to_string(i) + ".css", hoja);
    tmp_.escribir("site/www/p" + std::to_string(i) + "/index.html", pagina);
  }
  // Works out the expected text by plain replacement. It moves on by the length of the new text,
  // so what was just inserted is not searched again.
  const auto cambiado = [](std::string texto, std::string_view de, std::string_view a) {
    for (std::size_t k = 0; (k = texto.find(de, k)) != std::string::npos; k += a.size()) texto.replace(k, de.size(), a);
    return texto;
  };
  auto p = panel();
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    // The child swaps the two colours back and forth: even rounds go from #112233 to #445566, odd
    // rounds return. It starts even because the files hold #112233. Ending with _exit keeps the
    // child from running the fixture's destructors or the remaining tests.
    for (int i = 0; i < 100000; ++i)
      pedir(*p, "POST", "/_/palette", auth::Rol::Editor, i % 2 ? colores("#445566", "#112233") : colores("#112233", "#445566"));
    ::_exit(0);
  }
  // Let it rewrite the mirror a few times, then kill it where it stands.
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // One sheet is watched for changes. Three changes show that the child has got past its first
  // pass, and the 60-second limit stops the test from hanging if nothing is written.
  int vueltas = 0;
  std::string visto = hoja;
  while (vueltas < 3 && std::chrono::steady_clock::now() < fin) {
    const std::string ahora = leer_todo(www() / "css/h75.css");
    if (!ahora.empty() && ahora != visto) {
      visto = ahora;
      ++vueltas;
    }
  }
  ::kill(hijo, SIGKILL);
  ::waitpid(hijo, nullptr, 0);
  // Checked after the child is killed and reaped, so a slow run fails without leaving a process
  // writing to the folder.
  EXPECT_GE(vueltas, 3);
  const std::string hoja_b = cambiado(hoja, "#112233", "#445566"), pagina_b = cambiado(pagina, "#112233", "#445566");
  for (int i = 0; i < 150; ++i) {
    const std::string h = leer_todo(www() / ("css/h" + std::to_string(i) + ".css"));
    // Files may differ from one another, since the kill can land between two of them; what must
    // not appear is a mixture of both colours or a cut-off text inside one file.
    EXPECT_TRUE(h == hoja || h == hoja_b) << i << ": " << h.size() << " bytes";
    const std::string g = leer_todo(www() / ("p" + std::to_string(i) + "/index.html"));
    EXPECT_TRUE(g == pagina || g == pagina_b) << i << ": " << g.size() << " bytes";
  }
}

}  // namespace
}  // namespace pelmo_panel
