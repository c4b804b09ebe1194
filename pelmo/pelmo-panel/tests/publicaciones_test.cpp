// The publications of the site's tree in the panel: the history page, the comparison of two
// publications, the rollback, and reading a publication from a local store.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/almacen.hpp"
#include "pedido_prueba.hpp"
#include "pelmo_panel/publicar.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using keldo_arbol::manifiesto::Hash;
using Archivos = std::map<std::string, std::string>;

// Counts overlapping matches, because each search resumes one character after the previous hit:
// "aa" occurs twice in "aaa". The tests use it to pin down exact numbers of rows, links and
// checked boxes, where a plain find would only show that there is at least one.
std::size_t cuantas(std::string_view texto, std::string_view trozo) {
  std::size_t n = 0;
  for (auto i = texto.find(trozo); i != std::string_view::npos; i = texto.find(trozo, i + 1)) ++n;
  return n;
}

// A control socket that answers each connection's requests, line by line, with `responder`,
// until it is dropped.
class Control {
 public:
  // Binding and listening finish before the thread starts and before the constructor returns, so a
  // panel that connects right after construction finds the socket already there.
  Control(const fs::path& ruta, std::function<nlohmann::json(const nlohmann::json&)> responder)
      : responder_(std::move(responder)) {
    fd_ = base::Descriptor(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    std::strcpy(d.sun_path, ruta.c_str());
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&d), sizeof(d)), 0);
    EXPECT_EQ(::listen(fd_.get(), 8), 0);
    // One thread serves one connection at a time: the next accept happens only once the current
    // client has closed its end. The lambda holds `this`, so the object must stay where it is
    // until the destructor has joined the thread.
    hilo_ = std::thread([this] {
      for (;;) {
        base::Descriptor c(::accept(fd_.get(), nullptr, nullptr));
        if (!c.valido()) return;
        // Carries bytes over between reads, since a stream socket keeps no message limits: a
        // request may come in pieces, or several may arrive in one read.
        std::string pendiente;
        char buf[4096];
        for (;;) {
          const auto fin = pendiente.find('\n');
          if (fin == std::string::npos) {
            const ssize_t n = ::read(c.get(), buf, sizeof buf);
            // End of stream and a read error both end only this connection; the outer loop then
            // accepts another.
            if (n <= 0) break;
            pendiente.append(buf, static_cast<std::size_t>(n));
            continue;
          }
          const auto pedido = nlohmann::json::parse(pendiente.substr(0, fin));
          // The newline goes too, so what remains starts exactly at the next request, which the
          // loop handles before it reads again.
          pendiente.erase(0, fin + 1);
          // dump() without an indent gives a single line and escapes line breaks inside strings,
          // so the added newline is the only one and marks the end of the answer.
          base::escribir_todo(c.get(), responder_(pedido).dump() + "\n");
        }
      }
    });
  }
  // Shutting the listening socket down wakes the blocked accept, which then fails and lets the
  // thread return. The join would still wait on a client that keeps its connection open, so
  // whatever talks to this socket has to be gone first.
  ~Control() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    hilo_.join();
  }

 private:
  // Runs on `hilo_`, not on the test's thread, so anything it captures by reference must outlive
  // this object.
  std::function<nlohmann::json(const nlohmann::json&)> responder_;
  base::Descriptor fd_;
  std::thread hilo_;
};

class Publicaciones : public ::testing::Test {
 protected:
  // A fixed seed gives the same key pair each time, so every publication in a test is signed by
  // the key that `publicar` authorizes.
  void SetUp() override {
    prueba::sitio(tmp_, "https://example.org/");
    semilla_.fill(3);
  }
  fs::path almacen() const { return tmp_.ruta() / "store"; }

  // Publishes `archivos` on the tree "site" of the store, on top of its current publication.
  std::string publicar(const Archivos& archivos, std::string nota = "pelmo-panel: ana") {
    auto a = *keldo_arbol::almacen::Almacen::abrir(almacen());
    // The store is opened anew on each call, so the key is authorized for the tree each time
    // before anything signed with it is published.
    a->autorizar({{"site", {base::hex(keldo_arbol::manifiesto::clave_publica(semilla_))}}});
    keldo_arbol::manifiesto::Manifiesto m;
    m.arbol = "site";
    m.nota = std::move(nota);
    // The counter is raised before use, so each publication is dated one day after the previous
    // one: the first gets 1700086400, the second 1700172800.
    m.tiempo = 1700000000 + ++reloj_ * 86400;
    // Links the new publication to the current one. On an empty store there is none and the base
    // stays unset, which is what the rollback test relies on to reach a publication with nothing
    // before it.
    if (auto v = a->vigente("site")) m.base = v->hash;
    for (const auto& [ruta, texto] : archivos)
      m.entradas[ruta] = {*a->poner(base::vista(texto)), texto.size(), "text/html", {}};
    // Signing comes last, once the base, the date and all the entries are in place, because the
    // signature is made over the finished manifest.
    auto r = a->publicar("site", keldo_arbol::manifiesto::firmar(m, semilla_));
    EXPECT_TRUE(r.ok());
    // A failed publication has already been recorded by the expectation above; the empty string
    // merely lets the caller carry on.
    return r ? r->hex() : std::string();
  }

  // Each call builds a new panel over the same temporary folder. With `con_destino` false the
  // destination is left as the helper sets it up, which the tests use to reach the "no signing
  // key" errors.
  std::shared_ptr<Panel> panel(bool con_destino = true) {
    return prueba::panel(tmp_, [&](Config& c) {
      if (con_destino) c.destino = Destino{Destino::Clase::Almacen, almacen()};
    });
  }

  // Hands the router a request with a ready-made session, so a test picks the role directly
  // without logging in.
  static Respuesta post(Panel& panel, std::string_view ruta, auth::Rol rol, forma::Campos campos = {}) {
    Pedido p;
    p.metodo = "POST";
    p.ruta = std::string(ruta);
    p.idioma = "en-US";
    auth::Sesion s;
    s.usuario = "ana";
    s.rol = rol;
    s.csrf = std::string(64, 'a');
    p.forma = std::move(campos);
    // Set after the caller's fields have been moved in, otherwise the move would wipe it. It
    // repeats the session's own token, so a refusal in these tests comes from the role or the
    // fields and not from a mismatched token.
    p.forma["csrf"] = s.csrf;
    p.sesion.emplace(std::string(64, 'b'), s);
    p.panel = &panel;
    return panel.rutear_sin_historia(p, std::nullopt);
  }

  base::prueba::CarpetaTemporal tmp_;
  keldo_arbol::manifiesto::Semilla semilla_{};
  // Number of publications made so far. GoogleTest builds a new fixture for each test, so it
  // starts from zero along with an empty temporary folder.
  int reloj_ = 0;
};

TEST_F(Publicaciones, HistoryPairsEachRowWithTheOneBelow) {
  const auto h1 = publicar({{"/index.html", "<p>uno</p>"}});
  const auto h2 = publicar({{"/index.html", "<p>dos</p>"}});
  // The angle brackets in the note are there to check that the page escapes it.
  const auto h3 = publicar({{"/index.html", "<p>tres</p>"}}, "pelmo-panel: <eva>");
  auto p = panel();
  const auto r = prueba::get(*p, "/_/history");
  ASSERT_EQ(r.estado, 200);
  const std::string& c = r.cuerpo;
  // The newest publication is preselected as the target and the one below it as the origin. The
  // forms carry the full hash, while the labels show only its first 16 characters.
  EXPECT_NE(c.find("name=to value=\"" + h3 + "\" aria-label=\"To " + h3.substr(0, 16) + "\" checked>"),
            std::string::npos);
  EXPECT_NE(c.find("name=from value=\"" + h2 + "\" aria-label=\"From " + h2.substr(0, 16) + "\" checked>"),
            std::string::npos);
  EXPECT_EQ(cuantas(c, " checked"), 2u);
  EXPECT_NE(c.find("/_/diff?from=" + h2 + "&amp;to=" + h3), std::string::npos);
  EXPECT_NE(c.find("/_/diff?from=" + h1 + "&amp;to=" + h2), std::string::npos);
  // Three rows give two links, because the oldest one has no row below it to be compared with.
  EXPECT_EQ(cuantas(c, "/_/diff?from="), 2u);
  EXPECT_NE(c.find("pelmo-panel: &lt;eva&gt;"), std::string::npos);
  // Compares positions in the page: the newest publication must be listed before the oldest.
  EXPECT_LT(c.find("<code>" + h3.substr(0, 16)), c.find("<code>" + h1.substr(0, 16)));
  EXPECT_NE(c.find("<form id=comparar"), std::string::npos);
  EXPECT_NE(c.find("action=\"/_/rollback\""), std::string::npos);
  EXPECT_EQ(c.find("/_/restore-folder"), std::string::npos);  // not a mirror site
  // An author may read the history but is not offered the rollback.
  EXPECT_EQ(prueba::get(*p, "/_/history", auth::Rol::Autor).cuerpo.find("/_/rollback"), std::string::npos);
}

TEST_F(Publicaciones, HistoryWithOneOrNoPublication) {
  auto p = panel();
  auto c = prueba::get(*p, "/_/history").cuerpo;
  // The single row is the table's heading; with one publication the count below becomes 2.
  EXPECT_EQ(cuantas(c, "<tr>"), 1u);
  EXPECT_EQ(c.find("<form id=comparar"), std::string::npos);
  // Nothing earlier to go back to: no rollback offered, with none or one publication.
  EXPECT_EQ(c.find("action=\"/_/rollback\""), std::string::npos);
  EXPECT_EQ(c.find("class=error"), std::string::npos);
  // Published while the panel is already running: the same panel must show it on the next request,
  // so the history cannot be kept from the first one.
  publicar({{"/index.html", "<p>uno</p>"}});
  c = prueba::get(*p, "/_/history").cuerpo;
  EXPECT_EQ(cuantas(c, "<tr>"), 2u);
  EXPECT_EQ(c.find("/_/diff?"), std::string::npos);
  EXPECT_EQ(c.find("<form id=comparar"), std::string::npos);
  EXPECT_EQ(c.find("action=\"/_/rollback\""), std::string::npos);
  // Without a destination: nothing to list and nothing to roll back.
  c = prueba::get(*panel(false), "/_/history").cuerpo;
  EXPECT_EQ(c.find("/_/rollback"), std::string::npos);
}

TEST_F(Publicaciones, HistoryTellsAReadFailureWithStatus200) {
  // Nothing ever creates this socket, so the connection itself fails.
  auto p = prueba::panel(tmp_, [&](Config& c) { c.destino = Destino{Destino::Clase::Control, tmp_.ruta() / "nada.sock"}; });
  const auto r = prueba::get(*p, "/_/history");
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(cuantas(r.cuerpo, "<p class=error>"), 1u);
  // In the request's language, with the socket's path and the system's reason.
  EXPECT_NE(r.cuerpo.find("<p class=error>keldo&#39;s control socket does not answer: " +
                          forma::esc((tmp_.ruta() / "nada.sock").string()) + ": "),
            std::string::npos)
      << r.cuerpo;
  EXPECT_EQ(r.cuerpo.find("está corriendo"), std::string::npos);
  EXPECT_EQ(cuantas(r.cuerpo, "<tr>"), 1u);
  // Whether there is an earlier publication is not known: the rollback stays offered.
  EXPECT_NE(r.cuerpo.find("action=\"/_/rollback\""), std::string::npos);
}

TEST_F(Publicaciones, ComparisonRefusesMissingOrMalformedHashes) {
  const auto h = publicar({{"/index.html", "<p>uno</p>"}});
  auto p = panel();
  // In order: no hashes at all, the target missing, a target one digit short, and a malformed
  // origin beside a valid target.
  for (const std::string& q : std::vector<std::string>{"", "?from=" + h, "?from=" + h + "&to=" + h.substr(1), "?to=" + h + "&from=xyz"}) {
    const auto r = prueba::get(*p, "/_/diff" + q);
    EXPECT_EQ(r.estado, 400) << q;
    EXPECT_NE(r.cuerpo.find("<p class=error>Select two versions to compare them</p>"), std::string::npos) << q;
  }
}

TEST_F(Publicaciones, ComparisonOfTheSameVersionAcceptsUppercaseAndBlanks) {
  const auto h = publicar({{"/index.html", "<p>uno</p>"}});
  std::string alta = h;
  for (char& ch : alta) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The %20 on both sides decode to blanks. The uppercase hash must be recognised as the same
  // version, and the heading shows it in lowercase again.
  const auto r = prueba::get(*panel(), "/_/diff?from=%20" + alta + "%20&to=" + h, auth::Rol::Autor);
  ASSERT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("From version " + h.substr(0, 16) + " to " + h.substr(0, 16)), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<p class=aviso>Both versions have the same content</p>"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<a href=\"/_/history\">History</a>"), std::string::npos);
}

TEST_F(Publicaciones, ComparisonTellsPagesMarkupAndOtherFiles) {
  const std::string base = "<html><body><p>a</p><p>b</p><p>c</p><p>d</p><p>e</p></body></html>";
  // Each file stands for one outcome: `/index.html` gains a line, `/viejo.html` disappears,
  // `/clase.html` changes only an attribute, `/A.HTM` checks that an uppercase short extension
  // still counts as a page, and `/s.css` is not a page.
  const auto h1 = publicar({{"/index.html", base},
                            {"/viejo.html", "<p>viejo</p>"},
                            {"/clase.html", "<p class=x>igual</p>"},
                            {"/A.HTM", "<p>x &lt; y</p>"},
                            {"/s.css", "a{}"}});
  const auto h2 = publicar({{"/index.html", "<html><body><p>a</p><p>b</p><p>c</p><p>nuevo</p><p>d</p><p>e</p></body></html>"},
                            {"/nueva.html", "<p>n</p>"},
                            {"/clase.html", "<p class=y>igual</p>"},
                            {"/A.HTM", "<p>x &lt; y &amp; z</p>"},
                            {"/s.css", "b{}"}});
  const auto r = prueba::get(*panel(), "/_/diff?from=" + h1 + "&to=" + h2);
  ASSERT_EQ(r.estado, 200);
  const std::string& c = r.cuerpo;
  EXPECT_NE(c.find("<h2>New pages (1)</h2><ul><li><code>/nueva.html</code>"), std::string::npos);
  EXPECT_NE(c.find("<h2>Removed pages (1)</h2><ul><li><code>/viejo.html</code>"), std::string::npos);
  // The two are `/index.html` and `/A.HTM`; `/clase.html` is told apart further down because its
  // visible text is the same.
  EXPECT_NE(c.find("<h2>Changed pages (2)</h2>"), std::string::npos);
  EXPECT_NE(c.find("<code>/index.html</code> +1 \u22120</summary><pre class=diff>  \u2026\n  b\n  c\n<span "
                   "class=entra>+ nuevo</span>\n  d\n  e\n</pre>"),
            std::string::npos);
  // The comparison works on the decoded text, "x < y & z", and escapes it once for the page;
  // escaping the source again would show &amp;lt; instead.
  EXPECT_NE(c.find("<span class=entra>+ x &lt; y &amp; z</span>"), std::string::npos);
  EXPECT_NE(c.find("<summary>1 page changed only in its HTML, not in the text a reader "
                   "sees</summary><ul><li><code>/clase.html</code>"),
            std::string::npos);
  EXPECT_NE(c.find("<p>1 file that is not a page"), std::string::npos);
  EXPECT_EQ(c.find("Both versions have the same content"), std::string::npos);
}

TEST_F(Publicaciones, ComparisonShowsAReadingFailure) {
  const auto h = publicar({{"/index.html", "<p>uno</p>"}});
  // Well formed but never published, so it passes the check on the hashes and fails only when the
  // store is read; the page then answers 200 with the error inside.
  const std::string otro(64, 'c');
  auto r = prueba::get(*panel(), "/_/diff?from=" + otro + "&to=" + h);
  EXPECT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("<p class=error>Version " + otro.substr(0, 16) + " is no longer in the store</p>"),
            std::string::npos);
  // Both hashes are equal here, yet the missing destination is still reported instead of "same
  // content".
  r = prueba::get(*panel(false), "/_/diff?from=" + h + "&to=" + h);
  EXPECT_NE(r.cuerpo.find("<p class=error>This panel has no signing key"), std::string::npos);
}

TEST_F(Publicaciones, StoreReadingChecksEveryBlobAndReadsOnlyWhatTheFilterKeeps) {
  const auto h = publicar({{"/a.html", "<p>a</p>"}, {"/b.html", "<p>b</p>"}});
  auto p = panel();
  Pedido pedido;
  pedido.idioma = "en-US";
  const Hash hash = *Hash::desde_hex(h);
  // The filter decides by path which files are read; this one keeps them all.
  auto todo = publicar::leer_publicacion(*p, pedido, hash, [](std::string_view) { return true; });
  ASSERT_TRUE(todo.ok());
  ASSERT_EQ(todo->archivos.size(), 2u);
  EXPECT_EQ(todo->archivos[1].first, "/b.html");
  // A damaged blob is never handed over, but a filter that leaves it out never reads it.
  auto a = *keldo_arbol::almacen::Almacen::abrir(almacen());
  const auto blob = a->ruta_blob(todo->manifiesto.entradas.at("/b.html").hash);
  // Lets the test overwrite the blob in place even if the store left it read-only.
  fs::permissions(blob, fs::perms::owner_write, fs::perm_options::add);
  // The same eight bytes in length as the original "<p>b</p>", so a check of the size alone would
  // not notice the change; only the hash tells.
  base::prueba::escribir(blob, "<p>B</p>");
  auto roto = publicar::leer_publicacion(*p, pedido, hash, [](std::string_view) { return true; });
  ASSERT_FALSE(roto.ok());
  EXPECT_EQ(roto.error(), "/b.html: el blob " + todo->manifiesto.entradas.at("/b.html").hash.hex() + " está roto");
  // With the blob gone, any attempt to open it would fail, so the success below shows that
  // rejected entries are not read.
  fs::remove(blob);
  auto nada = publicar::leer_publicacion(*p, pedido, hash, [](std::string_view) { return false; });
  ASSERT_TRUE(nada.ok());
  EXPECT_TRUE(nada->archivos.empty());
  // The filter limits the contents that are read, not the manifest, which still lists both
  // entries.
  EXPECT_EQ(nada->manifiesto.entradas.size(), 2u);
}

TEST_F(Publicaciones, RollbackMakesThePreviousPublicationCurrent) {
  const auto h1 = publicar({{"/index.html", "<p>uno</p>"}});
  publicar({{"/index.html", "<p>dos</p>"}});
  auto p = panel();
  // The refused attempt goes first: had it moved the tree back anyway, the editor's rollback below
  // would start from the first publication and fail.
  const auto autor = post(*p, "/_/rollback", auth::Rol::Autor);
  EXPECT_EQ(autor.estado, 403);
  EXPECT_TRUE(autor.cuerpo.empty());
  const auto r = post(*p, "/_/rollback", auth::Rol::Editor);
  EXPECT_EQ(r.estado, 303);
  // Success answers with a redirect to the history, naming the restored version by its first 16
  // characters.
  EXPECT_EQ(r.cabecera("location"), "/_/history?done=rolled-back&what=" + h1.substr(0, 16));
  EXPECT_EQ(publicar::vigente_hash(*p), h1);
  // The first publication has no base: nothing to roll back to, said in the panel's language.
  const auto otra = post(*p, "/_/rollback", auth::Rol::Admin);
  EXPECT_EQ(otra.estado, 200);
  EXPECT_NE(otra.cuerpo.find("<p class=error>This is the first publication: there is no earlier one to go back to.</p>"),
            std::string::npos)
      << otra.cuerpo;
  // The failed rollback leaves the current publication as it was.
  EXPECT_EQ(publicar::vigente_hash(*p), h1);
  const auto sin = post(*panel(false), "/_/rollback", auth::Rol::Editor);
  EXPECT_NE(sin.cuerpo.find("<p class=error>This panel has no signing key"), std::string::npos);
}

TEST_F(Publicaciones, AMirrorFolderReturnsToAPublicationAfterARollback) {
  // `kind = "static"` makes this folder a mirror site, the only kind that offers to restore its
  // folder from a publication.
  tmp_.escribir("espejo/pelmo.toml",
                "name = \"E\"\nurl = \"https://e.example\"\nkind = \"static\"\n[[languages]]\ncode = \"es\"\n");
  tmp_.escribir("espejo/index.html", "<!DOCTYPE html><title>E</title><p>dos</p>\n");
  tmp_.escribir("espejo/nueva.html", "<!DOCTYPE html><title>N</title><p>nueva</p>\n");
  // The first version has `/a.html` and `/_redirects`, which the folder lacks, while the folder's
  // `nueva.html` is in neither publication. The restore therefore has to overwrite, create, remove
  // and skip.
  const auto h1 = publicar({{"/index.html", "<!DOCTYPE html><title>E</title><p>uno</p>\n"},
                            {"/a.html", "<!DOCTYPE html><title>A</title><p>a</p>\n"},
                            {"/_redirects", "/x /a.html 301\n"}});
  const auto h2 = publicar({{"/index.html", "<!DOCTYPE html><title>E</title><p>dos</p>\n"}});
  auto p = prueba::panel(tmp_, [&](Config& c) {
    c.fuente = tmp_.ruta() / "espejo";
    c.destino = Destino{Destino::Clase::Almacen, almacen()};
  });
  const auto historia = prueba::get(*p, "/_/history").cuerpo;
  // One button for each of the two publications.
  EXPECT_EQ(cuantas(historia, "action=\"/_/restore-folder\""), 2u);
  EXPECT_EQ(prueba::get(*p, "/_/history", auth::Rol::Autor).cuerpo.find("/_/restore-folder"), std::string::npos);

  // The rollback offers the folder back, unconfirmed.
  const auto oferta = post(*p, "/_/rollback", auth::Rol::Editor);
  // For a mirror the rollback answers with a page instead of the 303 redirect, because the folder
  // still holds the newer files and the page offers to bring them back too.
  ASSERT_EQ(oferta.estado, 200);
  EXPECT_NE(oferta.cuerpo.find("name=to value=\"" + h1 + "\"><input type=hidden name=from value=\"" + h2 + "\">"),
            std::string::npos);
  EXPECT_EQ(oferta.cuerpo.find("To return the folder, confirm"), std::string::npos);

  // Against nothing, every built file is unpublished: the confirmation is needed.
  for (const char* si : {"", "on", "true"}) {
    const auto r = post(*p, "/_/restore-folder", auth::Rol::Editor, {{"to", h1}, {"from", ""}, {"overwrite", si}});
    EXPECT_EQ(r.estado, 200);
    EXPECT_NE(r.cuerpo.find("To return the folder, confirm"), std::string::npos) << si;
    EXPECT_NE(r.cuerpo.find("<input type=checkbox name=overwrite value=1>"), std::string::npos);
    EXPECT_NE(r.cuerpo.find("<li><code>/nueva.html</code></li>"), std::string::npos);
  }
  // None of the three unconfirmed requests has touched the folder.
  EXPECT_EQ(base::prueba::leer_todo(tmp_.ruta() / "espejo/index.html"), "<!DOCTYPE html><title>E</title><p>dos</p>\n");

  const auto hecho = post(*p, "/_/restore-folder", auth::Rol::Editor, {{"to", h1}, {"from", h2}, {"overwrite", "1"}});
  EXPECT_EQ(hecho.estado, 200);
  // Written: `index.html`, replaced, and `a.html`, new. Removed: `nueva.html`. `_redirects` is not
  // written into the folder, and `pelmo.toml`, which belongs to the site and not to the version,
  // stays.
  EXPECT_NE(hecho.cuerpo.find("2 files written and 1 removed"), std::string::npos) << hecho.cuerpo;
  EXPECT_EQ(base::prueba::leer_todo(tmp_.ruta() / "espejo/index.html"), "<!DOCTYPE html><title>E</title><p>uno</p>\n");
  EXPECT_TRUE(fs::exists(tmp_.ruta() / "espejo/a.html"));
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "espejo/nueva.html"));
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "espejo/_redirects"));
  EXPECT_TRUE(fs::exists(tmp_.ruta() / "espejo/pelmo.toml"));
  // The replaced and the removed page each kept a copy.
  std::size_t copias = 0;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.ruta() / "espejo/.pelmo/versions"))
    copias += e.is_regular_file() ? 1 : 0;
  // One copy of the old `index.html` and one of `nueva.html`; `a.html` did not exist before, so
  // there was nothing to keep.
  EXPECT_EQ(copias, 2u);

  EXPECT_EQ(post(*p, "/_/restore-folder", auth::Rol::Autor, {{"to", h1}}).estado, 403);
  // Confirmed but with a malformed hash, so the 400 is about the version asked for and not about
  // the confirmation.
  EXPECT_EQ(post(*p, "/_/restore-folder", auth::Rol::Editor, {{"to", "x"}, {"overwrite", "1"}}).estado, 400);
  // This panel runs on the fixture's ordinary site, so even an administrator with a valid,
  // confirmed request is turned down.
  const auto contenido = post(*panel(), "/_/restore-folder", auth::Rol::Admin, {{"to", h1}, {"overwrite", "1"}});
  EXPECT_EQ(contenido.estado, 400);
  EXPECT_NE(contenido.cuerpo.find("<p class=error>Only the folder of a mirror site"), std::string::npos);
}

// The media folder of a mirror that is a link out of the site: the restore neither removes the
// files it leads to nor writes the version's media there.
TEST_F(Publicaciones, AMirrorRestoreNeverWritesOrRemovesOutsideTheSite) {
  tmp_.escribir("espejo/pelmo.toml",
                "name = \"E\"\nurl = \"https://e.example\"\nkind = \"static\"\n[[languages]]\ncode = \"es\"\n");
  tmp_.escribir("espejo/index.html", "<!DOCTYPE html><title>E</title><p>dos</p>\n");
  tmp_.escribir("fuera/victima.png", "V");
  // From inside the site, `media/victima.png` looks like a file the version lacks, and
  // `media/nuevo.png` like one still to be written; both paths lead outside.
  fs::create_directory_symlink(tmp_.ruta() / "fuera", tmp_.ruta() / "espejo/media");
  const auto h1 = publicar({{"/index.html", "<!DOCTYPE html><title>E</title><p>uno</p>\n"}, {"/media/nuevo.png", "N"}});
  auto p = prueba::panel(tmp_, [&](Config& c) {
    c.fuente = tmp_.ruta() / "espejo";
    c.destino = Destino{Destino::Clase::Almacen, almacen()};
  });
  // Sent with the confirmation, so the outside files cannot owe their survival to the restore
  // stopping to ask.
  const auto r = post(*p, "/_/restore-folder", auth::Rol::Editor, {{"to", h1}, {"from", h1}, {"overwrite", "1"}});
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(base::prueba::leer_todo(tmp_.ruta() / "fuera/victima.png"), "V");
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "fuera/nuevo.png"));
  // Exactly one entry is left, so no temporary file or copy under another name has slipped in
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.ruta() / "fuera"), fs::directory_iterator()), 1);
}

TEST_F(Publicaciones, HistoryAndRollbackOverTheControlSocket) {
  const fs::path sock = tmp_.ruta() / "c.sock";
  const std::string a(64, 'a'), b(64, 'b');
  // Newest first, the order in which the panel pairs each row with the one below: hence the link
  // from `a` to `b`. In nlohmann's lists, pairs that begin with a string become an object, and the
  // two objects side by side become an array.
  nlohmann::json historia = {{"history", {{{"hash", b}, {"created", 1700000000}, {"note", "pelmo-panel: eva"}},
                                          {{"hash", a}, {"created", 1690000000}, {"note", ""}}}}};
  nlohmann::json vuelta = {{"hash", a}};
  // `historia` and `vuelta` are captured by reference, so changing them between requests changes
  // the next answer. They are declared before the socket and so outlive its thread.
  Control c(sock, [&](const nlohmann::json& p) -> nlohmann::json {
    const std::string tipo = p.value("do", "");
    EXPECT_EQ(p.value("tree", ""), "site");
    if (tipo == "history") return historia;
    if (tipo == "current") return {{"current", b}};
    if (tipo == "rollback") return vuelta;
    return {{"error", "?"}};
  });
  // Declared after `c`, the panel is destroyed first, which closes any connection it still holds
  // and lets the socket's destructor finish its join.
  auto p = prueba::panel(tmp_, [&](Config& cfg) { cfg.destino = Destino{Destino::Clase::Control, sock}; });
  auto r = prueba::get(*p, "/_/history");
  EXPECT_NE(r.cuerpo.find("/_/diff?from=" + a + "&amp;to=" + b), std::string::npos);
  EXPECT_NE(r.cuerpo.find("pelmo-panel: eva"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("class=error"), std::string::npos);
  // Valid JSON without the expected "history" key: the panel shows the whole answer, escaped, as
  // the error.
  historia = {{"ok", true}};
  r = prueba::get(*p, "/_/history");
  EXPECT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("<p class=error>{&quot;ok&quot;:true}</p>"), std::string::npos);

  EXPECT_EQ(post(*p, "/_/rollback", auth::Rol::Editor).estado, 303);
  // When the answer has an "error" field, only its text is shown, not the JSON around it.
  vuelta = {{"error", "no hay base"}};
  EXPECT_NE(post(*p, "/_/rollback", auth::Rol::Editor).cuerpo.find("<p class=error>no hay base</p>"), std::string::npos);
  // A "hash" that is not a well-formed hash does not count as success; the raw answer is shown
  // instead of a redirect.
  vuelta = {{"hash", "corto"}};
  EXPECT_NE(post(*p, "/_/rollback", auth::Rol::Editor).cuerpo.find("<p class=error>{&quot;hash&quot;:&quot;corto&quot;}</p>"),
            std::string::npos);
}

}  // namespace
}  // namespace pelmo_panel
