// The Publish page and action against the sample site: into a local store, through the control
// socket of a real `keldo serve`, with members-only entries, a mirror site, site errors, no key;
// and the after-publish command's table of outcomes with a shortened time limit.
#include "pelmo_panel/publicar.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_core/red.hpp"
#include "pelmo_cli/andamio.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_publicar/paquete.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// Counts occurrences of trozo, moving on one byte after each hit, so overlapping matches count
// too: "aa" in "aaa" gives 2.
std::size_t veces(std::string_view texto, std::string_view trozo) {
  std::size_t n = 0;
  for (auto i = texto.find(trozo); i != std::string_view::npos; i = texto.find(trozo, i + 1)) ++n;
  return n;
}

// Each test gets a fresh temporary folder holding the sample site and users.toml. The store path
// is only named here: no store exists until a publish creates it, which is why vigente() is empty
// in tests that must publish nothing.
class Publicar : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The three users differ by role and
  // share one password, the one entrar() sends, so both places must change together.
  void SetUp() override {
    ASSERT_TRUE(pelmo::andamio::crear(sitio()));
    auth::Usuarios us;
    ASSERT_TRUE(us.poner("ana", auth::Rol::Editor, "contrasena-larga"));
    ASSERT_TRUE(us.poner("eva", auth::Rol::Admin, "contrasena-larga"));
    ASSERT_TRUE(us.poner("beto", auth::Rol::Autor, "contrasena-larga"));
    ASSERT_TRUE(us.escribir(tmp_.ruta() / "users.toml"));
    // A fixed seed gives a fixed key pair, so the key that clave_hex() writes into the keldo
    // configuration matches what the panels sign with.
    semilla_.fill(7);
  }
  fs::path sitio() const { return tmp_.ruta() / "site"; }
  fs::path almacen() const { return tmp_.ruta() / "store"; }

  // A panel on the sample site, publishing into the local store with the seed unless changed.
  std::shared_ptr<Panel> panel(std::function<void(Config&)> ajustar = {}) {
    // The tree name "t" has to agree with the default argument of vigente(), the keldo
    // configuration and the PELMO_TREE value expected further down.
    Config c = Config::nueva(sitio(), tmp_.ruta() / "users.toml", "t");
    c.destino = Destino{Destino::Clase::Almacen, almacen()};
    c.semilla = semilla_;
    // Runs after the defaults are in place, so a test can replace or reset any of them before the
    // panel takes the configuration.
    if (ajustar) ajustar(c);
    return Panel::nuevo(std::move(c));
  }

  // Hands the request straight to Panel::atender, with no network in between. Every request seems
  // to come from the same client address.
  static Respuesta pedir(const std::shared_ptr<Panel>& p, std::string metodo, std::string destino,
                         Cabeceras cabeceras = {}, std::string cuerpo = {}) {
    // The expected texts in these tests are the English ones, so each request asks for that
    // language.
    cabeceras.emplace_back("accept-language", "en-US");
    return Panel::atender(p, Peticion{std::move(metodo), std::move(destino), std::move(cabeceras), std::move(cuerpo)},
                          *keldo_core::red::Ip::leer("192.0.2.1"));
  }

  // What a signed-in request needs: cookie is the bare "name=value" pair to send back, csrf the 64
  // hex digits that go into the form body.
  struct Entrada {
    std::string cookie, csrf;
  };
  // Signs in the way a browser would. The login page sets a first cookie whose value must come
  // back both as cookie and as the pre field; the POST answers 303 with the session cookie; the
  // dashboard fetched with that cookie then holds the csrf token.
  static Entrada entrar(const std::shared_ptr<Panel>& p, std::string_view nombre) {
    const auto pagina = pedir(p, "GET", "/_/login");
    // Keeps what stands before the first ';' and drops the cookie attributes: "a=b; Path=/"
    // becomes "a=b", and the pre field below then takes "b".
    const std::string pre(pagina.cabecera("set-cookie")->substr(0, pagina.cabecera("set-cookie")->find(';')));
    const auto r =
        pedir(p, "POST", "/_/login", {{"content-type", "application/x-www-form-urlencoded"}, {"cookie", pre}},
              "user=" + std::string(nombre) + "&password=contrasena-larga&pre=" + pre.substr(pre.find('=') + 1));
    EXPECT_EQ(r.estado, 303);
    const std::string sesion(r.cabecera("set-cookie")->substr(0, r.cabecera("set-cookie")->find(';')));
    std::smatch m;
    // The page is kept in a named string because the match results point into it; searching a
    // temporary would leave m[1] dangling.
    const std::string tablero = pedir(p, "GET", "/_/", {{"cookie", sesion}}).cuerpo;
    EXPECT_TRUE(std::regex_search(tablero, m, std::regex("name=csrf value=\"([0-9a-f]{64})\"")));
    return {sesion, m[1]};
  }
  static Respuesta ver(const std::shared_ptr<Panel>& p, const Entrada& e) {
    return pedir(p, "GET", "/_/publish", {{"cookie", e.cookie}});
  }
  static Respuesta publicar(const std::shared_ptr<Panel>& p, const Entrada& e) {
    return pedir(p, "POST", "/_/publish", {{"cookie", e.cookie}, {"content-type", "application/x-www-form-urlencoded"}},
                 "csrf=" + e.csrf);
  }
  // Opens the store anew at each call, so it reports what is on disk and not what a panel
  // remembers. It is empty both when the store cannot be opened and when the tree has no
  // publication.
  std::optional<keldo_arbol::almacen::Vigente> vigente(std::string_view arbol = "t") const {
    auto a = keldo_arbol::almacen::Almacen::abrir(almacen());
    return a ? (*a)->vigente(arbol) : std::nullopt;
  }
  std::string clave_hex() const { return base::hex(keldo_arbol::manifiesto::clave_publica(semilla_)); }

  base::prueba::CarpetaTemporal tmp_;
  keldo_arbol::manifiesto::Semilla semilla_;
};

// `n` bytes that no earlier publish holds.
std::string al_azar(std::size_t n) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  return s;
}

// Opening tag of the publish form; finding it in a page stands for the button being offered.
constexpr std::string_view kBoton = "<form method=post action=\"/_/publish\">";

TEST_F(Publicar, IntoALocalStoreByRole) {
  auto p = panel();
  const auto beto = entrar(p, "beto"), ana = entrar(p, "ana");

  // An author sees what would change, and no button; the action refuses him.
  const auto lista = ver(p, beto);
  EXPECT_EQ(lista.estado, 200);
  EXPECT_NE(lista.cuerpo.find("<h3>Added ("), std::string::npos) << lista.cuerpo;
  EXPECT_NE(lista.cuerpo.find("<li><code>/index.html</code></li>"), std::string::npos);
  EXPECT_EQ(lista.cuerpo.find(kBoton), std::string::npos);
  // The missing button is not the protection: the POST is sent anyway and must be refused by role,
  // and the next check makes sure the refusal left the store without a publication.
  EXPECT_EQ(publicar(p, beto).estado, 403);
  EXPECT_FALSE(vigente());
  EXPECT_NE(ver(p, ana).cuerpo.find(kBoton), std::string::npos);

  const auto hecho = publicar(p, ana);
  EXPECT_EQ(hecho.estado, 200);
  // The publication read back from disk is the reference for the checks below: the page, the
  // marker and both lookup functions must agree with it.
  const auto v = vigente();
  ASSERT_TRUE(v);
  // The notice shows the first 16 hex digits of the hash, while the marker on the answer carries
  // all of them.
  EXPECT_NE(hecho.cuerpo.find("<p class=aviso>Published: " + v->hash.hex().substr(0, 16) + "</p>"), std::string::npos)
      << hecho.cuerpo;
  ASSERT_TRUE(hecho.se_publico);
  EXPECT_EQ(hecho.se_publico->hash, v->hash.hex());
  EXPECT_EQ(v->manifiesto->nota, "pelmo-panel: ana");
  EXPECT_EQ(publicar::vigente_hash(*p), v->hash.hex());
  EXPECT_EQ(publicar::vigente(*p), *v->manifiesto);
  // Reads the history with the real keldo program, so the store the panel wrote must also be
  // readable from outside, with the user's name in the note.
  const auto historia = base::prueba::ejecutar((fs::path(TEST_BIN_DIR) / "keldo").string() +
                                               " history --tree t --store '" + almacen().string() + "' 2>&1");
  EXPECT_NE(historia.salida.find("pelmo-panel: ana"), std::string::npos) << historia.salida;

  // Again: nothing to publish, no marker; the page offers no button any more.
  const auto otra = publicar(p, ana);
  EXPECT_NE(otra.cuerpo.find("<p>Nothing to publish</p>"), std::string::npos) << otra.cuerpo;
  EXPECT_FALSE(otra.se_publico);
  // The same hash shows that the second publish added no new link to the chain.
  EXPECT_EQ(vigente()->hash, v->hash);
  const auto nada = ver(p, ana);
  EXPECT_NE(nada.cuerpo.find("<p>Nothing to publish</p>"), std::string::npos);
  EXPECT_EQ(nada.cuerpo.find(kBoton), std::string::npos);
  EXPECT_EQ(nada.cuerpo.find("<h3>"), std::string::npos);
}

TEST_F(Publicar, ChangeListsStopAt200Items) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  ASSERT_TRUE(publicar(p, ana).se_publico);
  // Each round writes a page and its English version under a slug of its own, so 110 rounds give
  // at least 220 new paths, above the limit of 200.
  for (int i = 0; i < 110; ++i) {
    const std::string n = std::to_string(i);
    tmp_.escribir("site/content/page/p" + n + ".md",
                  "+++\nslug = \"p" + n + "\"\ntitle = \"P" + n + "\"\nstate = \"published\"\n+++\nx\n");
    tmp_.escribir("site/content/page/p" + n + ".en.md", "+++\nslug = \"e" + n + "\"\ntitle = \"E" + n + "\"\n+++\nx\n");
  }
  // Builds the same site directly and compares it with the stored manifest to get the true number
  // of additions, independently of what the page prints.
  auto c = publicar::construir(*p);
  ASSERT_TRUE(c);
  const auto cambios = pelmo_publicar::cambios(&*vigente()->manifiesto, c->principal);
  // Without more than 200 additions the limit would not come into play and the count below would
  // prove nothing.
  ASSERT_GT(cambios.agregadas.size(), 200u);
  const std::string cuerpo = ver(p, ana).cuerpo;
  // The heading must give the full count even though the list under it is cut short.
  const auto agregadas = cuerpo.find("<h3>Added (" + std::to_string(cambios.agregadas.size()) + ")</h3>");
  ASSERT_NE(agregadas, std::string::npos) << cuerpo;
  const auto fin = cuerpo.find("</ul>", agregadas);
  // Counts only between this heading and the end of its own list, so the items of the other lists
  // stay out of the 200.
  EXPECT_EQ(veces(std::string_view(cuerpo).substr(agregadas, fin - agregadas), "<li>"), 200u);
  EXPECT_NE(cuerpo.find("<h3>Changed ("), std::string::npos);
}

TEST_F(Publicar, SiteErrorsAndNoKeyPublishNothing) {
  // A field the type does not declare: the reader lets it pass, validation does not.
  const fs::path acerca = sitio() / "content/page/about.md";
  std::ifstream in(acerca);
  std::string texto((std::istreambuf_iterator<char>(in)), {});
  // Inserting after the first newline puts the field just inside the front matter, below its
  // opening line.
  texto.insert(texto.find('\n') + 1, "color = \"rojo\"\n");
  tmp_.escribir("site/content/page/about.md", texto);

  auto p = panel();
  const auto ana = entrar(p, "ana");
  const auto pagina = ver(p, ana);
  EXPECT_EQ(pagina.estado, 200);
  EXPECT_NE(pagina.cuerpo.find("<p class=error>Cannot publish: 1 error</p><div class=error>"), std::string::npos)
      << pagina.cuerpo;
  EXPECT_NE(pagina.cuerpo.find("content/page/about.md"), std::string::npos);
  EXPECT_EQ(pagina.cuerpo.find(kBoton), std::string::npos);
  // The page offers no button, but the action must check the site for itself. Its answer shows the
  // error list without the "Cannot publish" line of the page.
  const auto r = publicar(p, ana);
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(r.cuerpo.find("Cannot publish"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<main><div class=error>"), std::string::npos) << r.cuerpo;
  EXPECT_FALSE(r.se_publico);
  EXPECT_FALSE(vigente());

  // The inserted line is 15 characters long with its newline, so this restores the original text
  // and leaves the missing key or destination as the only obstacle.
  texto.erase(texto.find("color = \"rojo\"\n"), 15);
  tmp_.escribir("site/content/page/about.md", texto);
  // Either gap alone, no seed or no destination, must lead to the same notice and leave the store
  // without a publication.
  for (auto ajustar : std::vector<std::function<void(Config&)>>{[](Config& c) { c.semilla.reset(); },
                                                                [](Config& c) { c.destino.reset(); }}) {
    auto sin = panel(ajustar);
    const auto e = entrar(sin, "ana");
    const auto no = publicar(sin, e);
    EXPECT_EQ(no.estado, 200);
    EXPECT_NE(no.cuerpo.find("<p class=aviso>This panel has no signing key"), std::string::npos) << no.cuerpo;
    EXPECT_FALSE(no.se_publico);
    EXPECT_FALSE(vigente());
    EXPECT_EQ(publicar::vigente(*sin), std::nullopt);
  }
}

TEST_F(Publicar, MembersOnlyEntriesGoToASecondTree) {
  const fs::path acerca = sitio() / "content/page/about.md";
  std::ifstream in(acerca);
  std::string texto((std::istreambuf_iterator<char>(in)), {});
  texto.insert(texto.find('\n') + 1, "access = \"members\"\n");
  tmp_.escribir("site/content/page/about.md", texto);
  auto p = panel();
  const auto r = publicar(p, entrar(p, "eva"));
  ASSERT_TRUE(r.se_publico) << r.cuerpo;
  // The members' entries land in a tree named after the main one with "-members" added, with a
  // manifest and note of its own.
  ASSERT_TRUE(vigente("t-members"));
  EXPECT_EQ(vigente("t-members")->manifiesto->nota, "pelmo-panel: eva");
  // Two trees were looked after by one action, yet the answer must announce a single publication.
  EXPECT_EQ(veces(r.cuerpo, "Published: "), 1u);
}

TEST_F(Publicar, AMirrorSiteShipsItsFolderWithItsLintAsWarnings) {
  // The mirror site lives in a second folder; the users and the store stay in the fixture's own.
  base::prueba::CarpetaTemporal otro;
  otro.escribir("site/pelmo.toml",
                "name = \"E\"\nurl = \"https://e.example\"\nkind = \"static\"\n[[languages]]\ncode = \"es\"\n");
  // The link points to a file that does not exist, which gives the lint something to report. For
  // this kind of site that is a warning and must not stop the publish.
  otro.escribir("site/index.html", "<!DOCTYPE html><title>E</title><a href=\"falta.html\">x</a>\n");
  otro.escribir("site/css/a.css", "body{margin:0}\n");
  // Built by hand because panel() is tied to the sample site.
  Config c = Config::nueva(otro.ruta() / "site", tmp_.ruta() / "users.toml", "t");
  c.destino = Destino{Destino::Clase::Almacen, almacen()};
  c.semilla = semilla_;
  auto p = Panel::nuevo(std::move(c));
  const auto ana = entrar(p, "ana");
  const auto pagina = ver(p, ana);
  EXPECT_NE(pagina.cuerpo.find("<div class=aviso>"), std::string::npos) << pagina.cuerpo;
  EXPECT_NE(pagina.cuerpo.find("falta.html"), std::string::npos);
  ASSERT_TRUE(publicar(p, ana).se_publico);
  const auto v = vigente();
  ASSERT_TRUE(v);
  const auto& entradas = v->manifiesto->entradas;
  EXPECT_TRUE(entradas.contains("/index.html"));
  EXPECT_TRUE(entradas.contains("/css/a.css"));
  // The site's configuration file lies in the same folder as the pages but must not be shipped
  // with them.
  EXPECT_FALSE(entradas.contains("/pelmo.toml"));
}

TEST_F(Publicar, MeaningIndexWithoutADaemonWarnsAndPublishes) {
  const fs::path archivo = sitio() / "pelmo.toml";
  std::ifstream in(archivo);
  std::string texto((std::istreambuf_iterator<char>(in)), {});
  // Relies on the sample configuration having an "author = " line: if find() came back empty,
  // insert() would throw.
  texto.insert(texto.find("author = "), "semantic_search = true\n");
  tmp_.escribir("site/pelmo.toml", texto);
  // Nothing listens at this path, and the warning on the page must name it. The variable holds for
  // the whole process, so it is set around the two requests and cleared before the checks.
  const std::string socket = (tmp_.ruta() / "nadie.sock").string();
  ::setenv("PELMO_EMBEDDER", socket.c_str(), 1);
  auto p = panel();
  const auto ana = entrar(p, "ana");
  const auto pagina = ver(p, ana);
  const auto r = publicar(p, ana);
  ::unsetenv("PELMO_EMBEDDER");
  EXPECT_NE(pagina.cuerpo.find("<div class=aviso>"), std::string::npos) << pagina.cuerpo;
  EXPECT_NE(pagina.cuerpo.find(socket), std::string::npos);
  EXPECT_TRUE(r.se_publico) << r.cuerpo;
}

// Two editors at once: each answer tells the truth, and the chain holds every publication told.
TEST_F(Publicar, TwoEditorsAtOnce) {
  auto p = panel();
  const auto ana = entrar(p, "ana"), eva = entrar(p, "eva");
  ASSERT_TRUE(publicar(p, ana).se_publico);
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    // A new title in each round, "About 0" to "About 2", makes sure there is something to publish
    // every time.
    tmp_.escribir("site/content/page/about.en.md",
                  "+++\nslug = \"about\"\ntitle = \"About " + std::to_string(vuelta) + "\"\n+++\nx\n");
    // Each thread writes only its own answer, and both are joined before either is read.
    Respuesta a, b;
    std::thread h1([&] { a = publicar(p, ana); });
    std::thread h2([&] { b = publicar(p, eva); });
    h1.join();
    h2.join();
    auto a_ = keldo_arbol::almacen::Almacen::abrir(almacen());
    ASSERT_TRUE(a_);
    std::vector<std::string> cadena;
    for (const auto& pub : (*a_)->historia("t")) cadena.push_back(pub.hash.hex());
    int publicadas = 0;
    for (const Respuesta* r : {&a, &b}) {
      const bool dicho = r->cuerpo.find("Published: ") != std::string::npos;
      const bool igual = r->cuerpo.find("Nothing to publish") != std::string::npos;
      const bool rechazo = r->cuerpo.find("<p class=error>") != std::string::npos;
      // The three booleans add up to the number of outcomes the page claims; it must be exactly
      // one of published, nothing to publish or refused.
      EXPECT_EQ(dicho + igual + rechazo, 1) << r->cuerpo;
      EXPECT_EQ(dicho, r->se_publico.has_value());
      if (r->se_publico) {
        ++publicadas;
        EXPECT_NE(std::find(cadena.begin(), cadena.end(), r->se_publico->hash), cadena.end());
      }
    }
    // Which editor wins is left open. One may be refused or find the work already done, but the
    // change must get through at least once.
    EXPECT_GE(publicadas, 1);
  }
}

// The store on a file system that fills up: the failure paragraph, no marker, the store still
// opens at its last publication and takes the next one. Run again in a mount namespace of its
// own, over a 1 MiB tmpfs.
TEST_F(Publicar, AFullFileSystemUnderTheStore) {
  // The test plays two parts. Without the variable it starts itself again inside a namespace; with
  // it, it is that inner run and the variable holds the mount point.
  const char* lleno = std::getenv("PELMO_PRUEBA_TMPFS");
  if (!lleno) {
    base::prueba::CarpetaTemporal montaje;
    // unshare -rm maps the user to root in a new user namespace with its own mounts, so the tmpfs
    // needs no real privileges and goes away with the process. Inside the script $0 is the mount
    // point and $1 this test program.
    const auto r = base::prueba::ejecutar(
        "unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\" && PELMO_PRUEBA_TMPFS=\"$0\" exec \"$1\" "
        "--gtest_filter=Publicar.AFullFileSystemUnderTheStore' '" +
        montaje.ruta().string() + "' '" + fs::read_symlink("/proc/self/exe").string() + "' 2>&1");
    EXPECT_EQ(r.codigo, 0) << r.salida;
    // The exit code alone is not enough, as a filter that matches no test also ends with 0.
    EXPECT_NE(r.salida.find("[  PASSED  ] 1 test"), std::string::npos) << r.salida;
    return;
  }
  // Only the store lies on the small file system; the site and the users stay in the ordinary
  // temporary folder, so writing the large file itself does not fail.
  auto p = panel([&](Config& c) { c.destino = Destino{Destino::Clase::Almacen, fs::path(lleno) / "store"}; });
  const auto ana = entrar(p, "ana");
  const auto primero = publicar(p, ana);
  ASSERT_TRUE(primero.se_publico) << primero.cuerpo;
  // 3 MiB of random bytes cannot be squeezed into 1 MiB, whatever the store does with them.
  tmp_.escribir("site/media/grande.bin", al_azar(3 << 20));
  const auto r = publicar(p, ana);
  EXPECT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("<p class=error>"), std::string::npos) << r.cuerpo;
  EXPECT_FALSE(r.se_publico);
  EXPECT_EQ(publicar::vigente_hash(*p), primero.se_publico->hash);
  // Taking the large file away makes the next package small enough again, and the one-byte file
  // gives it something new to publish.
  fs::remove(sitio() / "media/grande.bin");
  tmp_.escribir("site/media/chico.bin", "x");
  EXPECT_TRUE(publicar(p, ana).se_publico);
}

// ---- Through the control socket of a real `keldo serve`.

// GET `ruta` from 127.0.0.1:`puerto` over HTTP/1.0: the whole answer, or empty.
std::string http_get(std::uint16_t puerto, std::string_view ruta) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_port = htons(puerto);
  d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string r;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0) {
    const std::string pedido = "GET " + std::string(ruta) + " HTTP/1.0\r\nHost: x\r\n\r\n";
    (void)::write(fd, pedido.data(), pedido.size());
    char buf[4096];
    // With HTTP/1.0 the server closes the connection after its answer, so reading until 0 collects
    // all of it; an error ends the loop as well.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) r.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

TEST_F(Publicar, ThroughTheControlSocketOfKeldoServe) {
  const fs::path keldo = fs::path(TEST_BIN_DIR) / "keldo";
  ASSERT_TRUE(fs::exists(keldo)) << "build the keldo target";
  const std::uint16_t puerto = base::prueba::puerto_libre();
  const fs::path socket = tmp_.ruta() / "control.sock";
  // keldo serves from the same store path and accepts for tree "t" the key derived from the
  // fixture's seed, the one the panel signs with.
  tmp_.escribir("keldo.conf",
                "(listen: [(address: \"127.0.0.1:" + std::to_string(puerto) + "\")], store: Some(\"" +
                    almacen().string() + "\"), trees: {\"t\": [\"" + clave_hex() +
                    "\"]}, sites: [(names: [\"*\"], tls: Off, routes: [(actions: [Tree(tree: \"t\")])])])");
  const auto arrancar = [&] {
    const pid_t hijo = ::fork();
    if (hijo == 0) {
      const std::string conf = (tmp_.ruta() / "keldo.conf").string(), sock = socket.string();
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      ::execl(keldo.c_str(), "keldo", "serve", "--config", conf.c_str(), "--control", sock.c_str(), nullptr);
      ::_exit(127);
    }
    // The socket file appearing is the sign that keldo is ready. The wait lasts at most about 10
    // seconds, 1000 times 10 ms, and the process id is returned either way.
    for (int i = 0; i < 1000 && !fs::exists(socket); ++i) ::usleep(10000);
    return hijo;
  };
  const auto parar = [&](pid_t hijo) {
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, nullptr, 0);
    // SIGKILL leaves keldo no chance to remove its socket file. If it stayed, the wait in the next
    // start would end at once on the old file.
    fs::remove(socket);
  };

  // The panel is made before keldo runs and is kept through every restart below, together with
  // ana's session.
  auto p = panel([&](Config& c) { c.destino = Destino{Destino::Clase::Control, socket}; });
  const auto ana = entrar(p, "ana");
  pid_t hijo = arrancar();
  ASSERT_GT(hijo, 0);
  EXPECT_EQ(publicar::vigente(*p), std::nullopt);  // no publication yet
  EXPECT_EQ(publicar::vigente_hash(*p), std::nullopt);
  const auto r = publicar(p, ana);
  EXPECT_EQ(r.estado, 200);
  ASSERT_TRUE(r.se_publico) << r.cuerpo;
  EXPECT_EQ(publicar::vigente_hash(*p), r.se_publico->hash);
  ASSERT_TRUE(publicar::vigente(*p));
  EXPECT_EQ(publicar::vigente(*p)->nota, "pelmo-panel: ana");
  EXPECT_NE(http_get(puerto, "/acerca/").find("Quiénes somos"), std::string::npos);

  // A new page: keldo serves it at its next request.
  tmp_.escribir("site/content/page/nueva.md",
                "+++\nslug = \"nueva\"\ntitle = \"Nueva\"\nstate = \"published\"\n+++\nRecién hecha.\n");
  tmp_.escribir("site/content/page/nueva.en.md", "+++\nslug = \"new\"\ntitle = \"New\"\n+++\nJust made.\n");
  EXPECT_NE(ver(p, ana).cuerpo.find("<li><code>/nueva/index.html</code></li>"), std::string::npos);
  ASSERT_TRUE(publicar(p, ana).se_publico);
  EXPECT_NE(http_get(puerto, "/nueva/").find("Recién hecha."), std::string::npos);

  // keldo gone: the failure paragraph, status 200, no marker; the page lists everything as new.
  parar(hijo);
  // Changes the page again, so that the publish has something to send and has to reach for the
  // socket.
  tmp_.escribir("site/content/page/nueva.md",
                "+++\nslug = \"nueva\"\ntitle = \"Nueva\"\nstate = \"published\"\n+++\nOtra.\n");
  const auto caido = publicar(p, ana);
  EXPECT_EQ(caido.estado, 200);
  // The failure paragraph starts with the socket path, followed by the reason.
  EXPECT_NE(caido.cuerpo.find("<p class=error>" + socket.string() + ": "), std::string::npos) << caido.cuerpo;
  EXPECT_FALSE(caido.se_publico);
  EXPECT_EQ(publicar::vigente(*p), std::nullopt);

  // Back again: the next publish goes through.
  hijo = arrancar();
  EXPECT_TRUE(publicar(p, ana).se_publico);
  EXPECT_NE(http_get(puerto, "/nueva/").find("Otra."), std::string::npos);

  // keldo killed while a large file is on its way: the publish fails or had just finished, and
  // the next one, with keldo back, succeeds or finds nothing left to publish.
  tmp_.escribir("site/media/grande.bin", al_azar(48 << 20));
  Respuesta cortada;
  std::thread h([&] { cortada = publicar(p, ana); });
  ::usleep(300000);
  // 300 ms after the start the transfer may be under way or already over; the checks below accept
  // both.
  parar(hijo);
  h.join();
  EXPECT_EQ(cortada.estado, 200);
  const bool fallo = cortada.cuerpo.find("<p class=error>") != std::string::npos;
  // Exactly one of the two must hold: an error paragraph or a publication marker, never both and
  // never neither.
  EXPECT_NE(fallo, cortada.se_publico.has_value()) << cortada.cuerpo;
  hijo = arrancar();
  const auto despues = publicar(p, ana);
  // After a failed transfer only a real publication will do. "Nothing to publish" is accepted only
  // when the interrupted publish had in fact finished.
  EXPECT_TRUE(despues.se_publico || (!fallo && despues.cuerpo.find("Nothing to publish") != std::string::npos))
      << despues.cuerpo;
  // Whichever way it went, the large file must now be in the current manifest. The question goes
  // to keldo, so it has to come before the stop.
  EXPECT_EQ(publicar::vigente(*p)->entradas.count("/media/grande.bin"), 1u);
  parar(hijo);
}

// ---- The after-publish command.

class Despues : public Publicar {
 protected:
  // A panel with an after-publish command and a time limit short enough for tests. The command is
  // moved out inside the lambda, which works because panel() calls it once, before con() returns.
  std::shared_ptr<Panel> con(std::string orden, std::chrono::seconds limite = std::chrono::seconds(20)) {
    return panel([&](Config& c) {
      c.despues = std::move(orden);
      c.limite_despues = limite;
    });
  }
};

TEST_F(Despues, Outcomes) {
  struct Caso {
    std::string orden;
    // Empty for a command that succeeds; otherwise the status, then the last error lines, each
    // after " · ".
    std::optional<std::string> motivo;
  };
  // The cases cover what goes into the reason. Of seven error lines the last five stay, linea3 to
  // linea7; carriage returns are dropped; standard output is left out, so "solo-salida" does not
  // appear; and death by a signal gives its number and name.
  for (const Caso& c : std::vector<Caso>{
           {"true", std::nullopt},
           {"for i in 1 2 3 4 5 6 7; do echo linea$i >&2; done; exit 3",
            "exit status: 3 · linea3 · linea4 · linea5 · linea6 · linea7"},
           {"printf 'a\\r\\nb\\r\\n' >&2; exit 2", "exit status: 2 · a · b"},
           {"echo solo-salida; exit 1", "exit status: 1 · "},
           {"kill -TERM $$", "signal: 15 (SIGTERM) · "},
       }) {
    ::testing::internal::CaptureStderr();
    const auto r = publicar::despues(*con(c.orden), "ana", "publish", std::string(64, 'a'));
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.motivo) << c.orden;
    // The log line repeats only the status, so the reason is cut at its first separator: "exit
    // status: 3 · linea3 · ..." gives "exit status: 3".
    if (c.motivo)
      EXPECT_TRUE(error.starts_with("pelmo: el comando de después (publish) salió " +
                                    c.motivo->substr(0, c.motivo->find(" · ")) + ": "))
          << error;
    else
      EXPECT_EQ(error, "");
  }
  ::testing::internal::CaptureStderr();
  publicar::despues(*con("for i in 1 2 3 4 5 6 7; do echo linea$i >&2; done; exit 3"), "ana", "rollback", "h");
  // The log keeps all seven lines where the reason keeps five, and names the action it was given.
  // The last newline is added after the command's own.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pelmo: el comando de después (rollback) salió exit status: 3: "
            "linea1\nlinea2\nlinea3\nlinea4\nlinea5\nlinea6\nlinea7\n\n");
  EXPECT_EQ(publicar::despues(*panel(), "ana", "publish", "h"), std::nullopt);  // no command: nothing runs
  // The start fails: the system's text.
  auto sin_carpeta = panel([](Config& c) {
    // The command itself is fine; what fails is starting it in a site folder that does not exist,
    // so the reason is the system's text with no exit status before it.
    c.despues = "true";
    c.fuente = "/nonexistent/site";
  });
  EXPECT_EQ(publicar::despues(*sin_carpeta, "ana", "publish", "h"), "No such file or directory");
}

TEST_F(Despues, SeesItsVariablesFolderAndAnEmptyInput) {
  const fs::path salida = tmp_.ruta() / "visto";
  const auto r =
      publicar::despues(*con("{ echo \"$PELMO_ACTION|$PELMO_TREE|$PELMO_HASH|$PELMO_SOURCE|$PELMO_USER|$(pwd -P)\"; "
                             "wc -c; } >'" +
                             salida.string() + "'"),
                        "ana", "publish", std::string(64, 'b'));
  EXPECT_EQ(r, std::nullopt);
  std::ifstream in(salida);
  std::string visto((std::istreambuf_iterator<char>(in)), {});
  // PELMO_SOURCE is the path as configured, while pwd -P resolves links, hence the canonical path
  // for the last field. The 0 is what wc counts on standard input: the command finds it empty
  // instead of waiting for data.
  EXPECT_EQ(visto, "publish|t|" + std::string(64, 'b') + "|" + sitio().string() + "|ana|" +
                       fs::canonical(sitio()).string() + "\n0\n");
}

// The process group of `pgid`, zombies aside: what still runs of it.
std::vector<pid_t> vivos_del_grupo(pid_t pgid) {
  std::vector<pid_t> v;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nombre = e.path().filename();
    // In /proc the folders with purely numeric names are the processes.
    if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The program name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are read from after the last one: "12 (a) b) S 1 40" leaves "S 1 40", that is state, parent
    // and group. A process that ended meanwhile gives no text and is skipped.
    const auto cierre = stat.rfind(')');
    if (cierre == std::string::npos) continue;
    std::istringstream resto(stat.substr(cierre + 2));
    char estado;
    pid_t padre, grupo;
    resto >> estado >> padre >> grupo;
    if (grupo == pgid && estado != 'Z') v.push_back(std::stoi(nombre));
  }
  return v;
}

TEST_F(Despues, AtTheLimitTheWholeGroupIsKilled) {
  const fs::path grupo = tmp_.ruta() / "grupo";
  const auto antes = std::chrono::steady_clock::now();
  // The shell notes its own process id, which is also its group's when it leads a session, and
  // leaves a sleep in the background. Killing the shell alone would let that sleep live on for ten
  // minutes.
  const auto r = publicar::despues(*con("echo $$ >'" + grupo.string() + "'; sleep 600 & wait", std::chrono::seconds(1)),
                                   "ana", "publish", "h");
  // A timeout is reported by this fixed word and not as a signal, so the page can give it a
  // sentence of its own.
  EXPECT_EQ(r, "pelmo-after-timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(60));
  std::ifstream in(grupo);
  pid_t pgid = 0;
  in >> pgid;
  ASSERT_GT(pgid, 0);
  EXPECT_NE(pgid, ::getpgrp());  // a session of its own
  std::vector<pid_t> quedan = vivos_del_grupo(pgid);
  // Killed processes take a moment to disappear, so the check repeats for up to about 5 seconds,
  // 500 times 10 ms.
  for (int i = 0; i < 500 && !quedan.empty(); ++i, quedan = vivos_del_grupo(pgid)) ::usleep(10000);
  EXPECT_TRUE(quedan.empty()) << quedan.size() << " process(es) of the group still run";
}

TEST_F(Despues, AChattyCommandKeepsOnlyTheTailOfItsErrors) {
  ::testing::internal::CaptureStderr();
  // Three million characters in a single line are far more than a pipe holds, so the command can
  // only finish if its errors are read while it runs.
  const auto r = publicar::despues(*con("head -c 3000000 /dev/zero | tr '\\0' x >&2; echo >&2; echo fin >&2; exit 1"),
                                   "ana", "publish", "h");
  const std::string error = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ends_with(" · fin")) << r->substr(0, 200);
  // At most 64 KiB of the errors are kept; the 200 bytes on top leave room for the log line's own
  // words.
  EXPECT_LE(error.size(), 64u * 1024 + 200);
}

TEST_F(Despues, OnThePublishPage) {
  auto p = con("sleep 600 & wait", std::chrono::seconds(1));
  const auto ana = entrar(p, "ana");
  const auto r = publicar(p, ana);
  EXPECT_NE(r.cuerpo.find("<p class=aviso>Published: "), std::string::npos) << r.cuerpo;
  // The sentence names a fixed 5 minutes and does not follow the one-second limit set for this
  // test.
  EXPECT_NE(r.cuerpo.find("<p class=error>Published, but the step afterwards failed: it took more than 5 minutes and "
                          "was stopped</p>"),
            std::string::npos)
      << r.cuerpo;
  EXPECT_TRUE(r.se_publico);  // the publish stands
  // Nothing published: nothing runs.
  const fs::path marca = tmp_.ruta() / "corrio";
  // A second panel over the same site and store, where the first has just published everything.
  // The command would leave a file behind if it ran.
  auto q = con("touch '" + marca.string() + "'");
  EXPECT_NE(publicar(q, entrar(q, "ana")).cuerpo.find("Nothing to publish"), std::string::npos);
  EXPECT_FALSE(fs::exists(marca));
}

}  // namespace
}  // namespace pelmo_panel
