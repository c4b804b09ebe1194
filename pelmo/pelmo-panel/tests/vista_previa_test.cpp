// The site preview through the whole intake: the folder as it stands (compared with what
// `pelmo build --drafts` writes), and history commits chosen by the preview cookie over a real
// repository: the banner, the cookie, the table of outputs, the bounded commit folders, links in
// a tree, concurrent first views and a write cut short.
#include "vista_previa/vista_previa.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "base/prueba.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_vista/base.hpp"
#include "dorsk_vista/commit.hpp"
#include "pelmo_cli/andamio.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_proyectar/proyectar.hpp"
#include "pelmo_publicar/construir.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;

class Vista : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmo::andamio::crear(sitio()));
    auth::Usuarios us;
    ASSERT_TRUE(us.poner("ana", auth::Rol::Autor, "contrasena-larga"));
    ASSERT_TRUE(us.escribir(tmp_ / "users.toml"));
    ana_ = us.user.at(0);
  }

  fs::path sitio() const { return tmp_ / "site"; }
  fs::path historia() const { return tmp_ / "h"; }

  std::shared_ptr<Panel> panel(bool con_historia) {
    Config c = Config::nueva(sitio(), tmp_ / "users.toml", "site");
    if (con_historia) c.repo_historia = historia();
    return Panel::nuevo(std::move(c));
  }

  // A GET through the intake, signed in, with the preview cookie when given.
  Respuesta get(const std::shared_ptr<Panel>& p, std::string destino, std::optional<std::string> vista = {}) {
    auto [token, s] = p->sesiones.abrir(ana_);
    std::string galletas = "__Host-pelmo=" + token;
    if (vista) galletas += "; __Host-pelmo-vista=" + *vista;
    return Panel::atender(p, Peticion{"GET", std::move(destino), {{"cookie", galletas}, {"accept-language", "en-US"}}, ""},
                          *keldo_core::red::Ip::leer("192.0.2.1"));
  }

  // The site folder as it stands, committed; the new commit's id in hex (its tree's in `arboles`).
  std::string commit() {
    if (!fs::exists(historia())) {
      EXPECT_TRUE(historia::preparar(historia(), sitio()).ok());
    }
    auto repo = historia::abrir_repo(historia());
    EXPECT_TRUE(repo.ok());
    auto v = dorsk_vista::commit::versionar_con(*repo, par_, sitio(), "cambio");
    EXPECT_TRUE(v.ok());
    if (!v.ok()) return {};
    const std::string id = dorsk_vista::base::hex32(v->id);
    arboles[id] = dorsk_vista::base::hex32(v->arbol);
    return id;
  }
  std::map<std::string, std::string> arboles;

  void escribir_hola(std::string_view cuerpo) {
    tmp_.escribir("site/content/post/hola.md",
                  "+++\nslug = \"hola\"\ntitle = \"Hola\"\nstate = \"published\"\ndate = 2026-01-01\n+++\n" +
                      std::string(cuerpo) + "\n");
  }

  std::vector<std::string> carpetas_de_vista() const {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(historia() / "vistas", ec)) v.push_back(e.path().filename().string());
    return v;
  }

  base::prueba::CarpetaTemporal tmp_;
  auth::Usuario ana_;
  dorsk_core::identity::Keypair par_ = dorsk_core::identity::Keypair::generate();
};

bool contiene(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

std::string cartel(std::string_view id) {
  return "<div style=\"position:sticky;top:0;z-index:99999;background:#1d1d1f;color:#fff;font:14px/1.4 "
         "system-ui,sans-serif;padding:.5rem 1rem\">You&#39;re viewing the proposal <code>" +
         std::string(id.substr(0, 12)) +
         "</code> · <a href=\"/_/preview/off\" style=color:#9cf>back to the working site</a></div>";
}

TEST_F(Vista, TheWorkingFolderIsProjectedAfreshForEachRequest) {
  auto p = panel(false);
  auto construido = pelmo_publicar::construir(sitio(), {.borradores = true});
  ASSERT_TRUE(construido);
  const auto& paginas = construido->salida.paginas;
  const auto indice = std::find_if(paginas.begin(), paginas.end(), [](const auto& x) { return x.ruta == "/index.html"; });
  ASSERT_NE(indice, paginas.end());
  const auto inicio = get(p, "/");
  EXPECT_EQ(inicio.estado, 200);
  EXPECT_EQ(inicio.cuerpo, indice->bytes);
  EXPECT_EQ(inicio.cabecera("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(inicio.cabecera("cache-control"), "no-store");
  EXPECT_EQ(inicio.cabecera("content-security-policy"),
            "sandbox allow-scripts allow-same-origin allow-forms; script-src 'self' 'unsafe-inline'; object-src 'none'; "
            "connect-src 'none'; frame-src 'none'; worker-src 'none'");

  // A stylesheet with its type; a folder without its final slash serves its index.
  const auto hoja = std::find_if(paginas.begin(), paginas.end(), [](const auto& x) { return x.ruta.ends_with(".css"); });
  ASSERT_NE(hoja, paginas.end());
  const auto css = get(p, hoja->ruta);
  EXPECT_EQ(css.estado, 200);
  EXPECT_EQ(css.cuerpo, *hoja->leer());
  EXPECT_EQ(css.cabecera("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(get(p, "/blog").cuerpo, get(p, "/blog/").cuerpo);
  const auto nada = get(p, "/nada/");
  EXPECT_EQ(nada.estado, 404);
  EXPECT_TRUE(contiene(nada.cuerpo, "<main>Not found</main>")) << nada.cuerpo;

  // A draft shows; a change on disk shows at the next request.
  tmp_.escribir("site/content/post/borrador.md",
                "+++\nslug = \"borrador\"\ntitle = \"B\"\nstate = \"draft\"\ndate = 2026-02-01\n+++\nTexto en borrador\n");
  EXPECT_TRUE(contiene(get(p, "/blog/borrador/").cuerpo, "Texto en borrador"));
  escribir_hola("Primer texto");
  EXPECT_TRUE(contiene(get(p, "/blog/hola").cuerpo, "Primer texto"));
  escribir_hola("Segundo texto");
  EXPECT_TRUE(contiene(get(p, "/blog/hola").cuerpo, "Segundo texto"));

  // A site that cannot be projected, then one that cannot be read: 200 with its defects.
  tmp_.escribir("site/templates/post.html", "{{#each entry.tags}}");
  auto roto = get(p, "/");
  EXPECT_EQ(roto.estado, 200);
  EXPECT_TRUE(contiene(roto.cuerpo, "<title>Preview · pelmo</title>")) << roto.cuerpo;
  EXPECT_TRUE(contiene(roto.cuerpo, "<div class=error><strong>Errors</strong><ul><li><code>templates/post.html</code>"))
      << roto.cuerpo;
  fs::remove(sitio() / "pelmo.toml");
  roto = get(p, "/blog/hola/");
  EXPECT_EQ(roto.estado, 200);
  EXPECT_TRUE(contiene(roto.cuerpo, "<div class=error><strong>Errors</strong><ul><li><code>pelmo.toml</code>"))
      << roto.cuerpo;
}

TEST_F(Vista, AChosenCommitIsShownWithTheBanner) {
  tmp_.escribir("site/assets/suelta.html", "<p>sin cuerpo");
  tmp_.escribir("site/assets/cortada.html", "<p>antes<body");
  tmp_.escribir("site/assets/tipo.html", " \n<!DOCTYPE html><p>x");
  escribir_hola("Texto del commit");
  const std::string id = commit();
  escribir_hola("Texto de trabajo");
  auto p = panel(true);

  // The choice: a prefix of six or more digits in either case; anything else is 404.
  for (const std::string& nombre : {id.substr(0, 6), id, [&] {
         std::string m = id.substr(0, 9);
         for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return m;
       }()}) {
    const auto r = get(p, "/_/preview/" + nombre);
    EXPECT_EQ(r.estado, 303) << nombre;
    EXPECT_EQ(r.cabecera("location"), "/");
    EXPECT_EQ(r.cabecera("set-cookie"), "__Host-pelmo-vista=" + id + "; Path=/; HttpOnly; SameSite=Strict; Secure");
  }
  for (const std::string& nombre : {id.substr(0, 5), id.substr(0, 6) + "g", std::string("zzzzzz"), std::string("0000000")}) {
    const auto r = get(p, "/_/preview/" + nombre);
    EXPECT_EQ(r.estado, 404) << nombre;
    EXPECT_TRUE(contiene(r.cuerpo, "<p>Not found</p>")) << nombre;
    EXPECT_FALSE(r.cabecera("set-cookie")) << nombre;
  }
  const auto off = get(p, "/_/preview/off", id);
  EXPECT_EQ(off.estado, 303);
  EXPECT_EQ(off.cabecera("location"), "/_/proposals");
  EXPECT_EQ(off.cabecera("set-cookie"), "__Host-pelmo-vista=; Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=0");

  // The commit's page (these templates write no body tag: the banner comes after the doctype);
  // nothing of it runs.
  const std::string cartel = pelmo_panel::cartel(id);
  const auto pagina = get(p, "/blog/hola/", id);
  EXPECT_EQ(pagina.estado, 200);
  EXPECT_TRUE(contiene(pagina.cuerpo, "Texto del commit"));
  EXPECT_FALSE(contiene(pagina.cuerpo, "Texto de trabajo"));
  EXPECT_TRUE(pagina.cuerpo.starts_with("<!doctype html>" + cartel + "\n<html")) << pagina.cuerpo.substr(0, 600);
  EXPECT_EQ(pagina.cabecera("content-security-policy"), "script-src 'none'; object-src 'none'");
  EXPECT_EQ(pagina.cabecera("cache-control"), "no-store");
  EXPECT_TRUE(contiene(get(p, "/blog/hola/").cuerpo, "Texto de trabajo"));  // no cookie: the folder

  // Other files unchanged with their type; the banner goes before a "<body" that never closes.
  auto leido = pelmo_core::carpeta::leer(sitio());
  ASSERT_TRUE(leido);
  auto salida = pelmo_proyectar::proyectar(leido->proyecto, {.borradores = true});
  ASSERT_TRUE(salida);
  for (const auto& x : salida->paginas) {
    if (!x.ruta.starts_with("/assets/")) continue;
    const auto r = get(p, x.ruta, id);
    EXPECT_EQ(r.estado, 200) << x.ruta;
    EXPECT_EQ(r.cabecera("cache-control"), "no-store");
    if (x.ruta.starts_with("/assets/suelta.")) EXPECT_EQ(r.cuerpo, cartel + "<p>sin cuerpo");
    else if (x.ruta.starts_with("/assets/cortada.")) EXPECT_EQ(r.cuerpo, "<p>antes" + cartel + "<body");
    else if (x.ruta.starts_with("/assets/tipo.")) EXPECT_EQ(r.cuerpo, " \n<!DOCTYPE html>" + cartel + "<p>x");
    else EXPECT_EQ(r.cuerpo, *x.leer()) << x.ruta;
    EXPECT_EQ(r.cabecera("content-type"), tipo_de(x.ruta));
  }

  // A cookie that names no commit of this history; a panel without history ignores the cookie.
  const auto ninguno = get(p, "/", std::string(64, 'a'));
  EXPECT_EQ(ninguno.estado, 200);
  EXPECT_TRUE(contiene(ninguno.cuerpo, "<p class=error>That version is not in the site&#39;s history.</p>"))
      << ninguno.cuerpo;
  EXPECT_TRUE(contiene(get(panel(false), "/blog/hola/", id).cuerpo, "Texto de trabajo"));

  // A restart reads the folder written before: the same folder, nothing written again.
  const auto carpetas = carpetas_de_vista();
  ASSERT_EQ(carpetas.size(), 1u);
  struct stat antes {};
  ASSERT_EQ(::stat((historia() / "vistas" / carpetas[0] / "pelmo.toml").c_str(), &antes), 0);
  EXPECT_TRUE(contiene(get(panel(true), "/blog/hola/", id).cuerpo, "Texto del commit"));
  struct stat despues {};
  ASSERT_EQ(::stat((historia() / "vistas" / carpetas[0] / "pelmo.toml").c_str(), &despues), 0);
  EXPECT_EQ(antes.st_ino, despues.st_ino);
  EXPECT_EQ(carpetas_de_vista(), carpetas);
}

TEST_F(Vista, TheTableAndTheFoldersStayBounded) {
  // Small trees: a site of one page, one commit per text.
  fs::remove_all(sitio());
  tmp_.escribir("site/pelmo.toml",
                "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n[[types]]\nname = \"page\"\n"
                "route = \"/{slug}/\"\ntemplate = \"page\"\n");
  tmp_.escribir("site/templates/page.html", "<body>{{{entry.body}}}");
  std::vector<std::string> ids;
  for (int i = 0; i < 22; ++i) {
    tmp_.escribir("site/content/page/uno.md", "+++\nslug = \"uno\"\nstate = \"published\"\n+++\nversion " +
                                                  std::to_string(i) + "\n");
    ids.push_back(commit());
  }
  auto p = panel(true);
  auto ver = [&](std::size_t i) {
    const auto r = get(p, "/uno/", ids[i]);
    EXPECT_EQ(r.estado, 200) << i;
    EXPECT_TRUE(r.cuerpo.starts_with("<body>" + cartel(ids[i]) + "<p>version " + std::to_string(i) + "</p>")) << r.cuerpo;
  };
  for (std::size_t i = 0; i < 17; ++i) ver(i);
  EXPECT_EQ(p->vistas->salidas.size(), 17u);
  ver(17);  // the eighteenth empties the table
  EXPECT_EQ(p->vistas->salidas.size(), 1u);
  for (std::size_t i = 18; i < 22; ++i) ver(i);
  const auto carpetas = carpetas_de_vista();
  EXPECT_EQ(carpetas.size(), 20u);
  for (const auto& c : carpetas) EXPECT_TRUE(hex64(c)) << c;
  const auto hay = [&](std::size_t i) { return fs::exists(historia() / "vistas" / arboles[ids[i]]); };
  EXPECT_FALSE(hay(0));
  EXPECT_FALSE(hay(1));
  // The least recently read goes: 2 is read now (it is not in the table), so 0 written again
  // removes 3.
  ver(2);
  ver(0);
  EXPECT_TRUE(hay(0));
  EXPECT_TRUE(hay(2));
  EXPECT_FALSE(hay(3));
  EXPECT_EQ(carpetas_de_vista().size(), 20u);
  EXPECT_TRUE(p->vistas->en_uso.empty());
}

TEST_F(Vista, ATreeFromOutsideNeverLeadsOutOfItsFolder) {
  fs::create_directory_symlink("/etc", sitio() / "media");
  fs::create_symlink("/etc/passwd", sitio() / "assets/robo.css");
  fs::create_symlink("/etc/passwd", sitio() / "content/post/robo.md");
  const std::string id = commit();
  auto p = panel(true);
  const auto inicio = get(p, "/", id);
  EXPECT_EQ(inicio.estado, 200);
  EXPECT_TRUE(contiene(inicio.cuerpo, "Hola")) << inicio.cuerpo;
  const fs::path carpeta = historia() / "vistas" / arboles[id];
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) EXPECT_FALSE(e.is_symlink()) << e.path();
  // Nothing that a link named is served, whatever the path.
  auto leido = pelmo_core::carpeta::leer(carpeta);
  ASSERT_TRUE(leido);
  auto salida = pelmo_proyectar::proyectar(leido->proyecto, {.borradores = true});
  ASSERT_TRUE(salida);
  for (const auto& x : salida->paginas) EXPECT_FALSE(contiene(get(p, x.ruta, id).cuerpo, "root:")) << x.ruta;
  for (const std::string ruta : {"/media/passwd", "/assets/robo.css", "/blog/robo/"}) EXPECT_EQ(get(p, ruta, id).estado, 404);
}

TEST_F(Vista, FirstViewsAtOnceAndAWriteCutShort) {
  const std::string id = commit();
  const fs::path vistas = historia() / "vistas";
  // What a process killed while writing leaves: a part of the tree under the temporary name.
  tmp_.escribir("h/vistas/" + arboles[id] + ".tmp/pelmo.toml", "roto");
  auto p = panel(true);
  std::vector<Respuesta> respuestas(4);
  std::vector<std::thread> hilos;
  for (auto& r : respuestas) hilos.emplace_back([&] { r = get(p, "/blog/hola/", id); });
  for (auto& h : hilos) h.join();
  for (const auto& r : respuestas) {
    EXPECT_EQ(r.estado, 200);
    EXPECT_TRUE(contiene(r.cuerpo, "Esta es la primera entrada")) << r.cuerpo;
  }
  EXPECT_EQ(carpetas_de_vista(), std::vector<std::string>{arboles[id]});
}

}  // namespace
}  // namespace pelmo_panel
