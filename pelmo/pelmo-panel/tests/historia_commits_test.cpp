// What the history records of the panel's changes, and the restore of one file from it.
#include <gtest/gtest.h>

#include "base/codificacion.hpp"
#include "dorsk_vista/commit.hpp"
#include "historia_prueba.hpp"
#include "pelmo_panel/historia.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using dorsk_vista::base::hex32;
using dorsk_vista::base::Id;

// Checks how requests to the panel become signed commits and releases, and how one file is brought
// back from an earlier commit. The tests edit files under the temporary site directly, send
// requests through a logged-in session, then compare the tip before and after and read the commit
// or release behind it. The helpers open the repository for a single call and return copies, so
// they hold nothing open while the panel handles the next request.
class Commits : public prueba::ConHistoria {
 protected:
  // Nothing comes back both when the repository cannot be opened and when the commit is not in it.
  // The outer check is for a failed read, the inner one for an id with no commit.
  std::optional<dorsk_commit::commit::CommitFirmado> commit(const Id& id) {
    auto repo = historia::abrir_repo(h_);
    if (!repo) return std::nullopt;
    auto c = repo->commits.get(id);
    return c && *c ? std::optional(**c) : std::nullopt;
  }
  // A failure also gives an empty list, so a test that loops over the result must still assert
  // that it found something.
  std::vector<dorsk_review::release::ReleaseFirmado> releases() {
    auto repo = historia::abrir_repo(h_);
    if (!repo) return {};
    auto r = repo->releases.listar();
    return r ? std::move(*r) : std::vector<dorsk_review::release::ReleaseFirmado>{};
  }
  // The path is escaped because it may hold any character; the id is plain hex and needs no
  // escaping.
  std::string restaurar_campos(std::string_view ruta, const Id& id) {
    return "path=" + forma::codificar(ruta) + "&commit=" + hex32(id);
  }
};

TEST_F(Commits, AChangeIsOneSignedCommitAndTheSameSaveNone) {
  auto p = panel();
  const auto s = entrar(p);
  const auto llave = p->llave_de(s.second);
  ASSERT_NE(llave, nullptr);
  const Id inicio = tip();
  // Gives the first restore something to record: it asks for pelmo.toml as it was at `inicio`,
  // while this edit made outside the panel is what differs. A commit takes in the site as it
  // stands, not just the restored file.
  tmp_.escribir("site/content/note/uno.md", "+++\nslug = \"uno\"\nstate = \"draft\"\n+++\ndos\n");

  ::testing::internal::CaptureStderr();
  auto r = enviar(p, s, "/_/restore?lang=en", restaurar_campos("pelmo.toml", inicio));
  EXPECT_EQ(r.estado, 303) << r.cuerpo;
  const Id primero = tip();
  ASSERT_NE(primero, inicio);
  auto c = commit(primero);
  ASSERT_TRUE(c);
  // The "(en)" comes from the lang in the query; the later restore without one has no parentheses.
  // The trailer after the empty line names the user.
  EXPECT_EQ(c->commit.mensaje, "ana: restore (en)\n\nPelmo-User: ana");
  EXPECT_EQ(c->commit.autor, llave->clave_publica());
  EXPECT_EQ(c->commit.padres, std::vector<Id>{inicio});
  EXPECT_TRUE(c->verificar());

  // The same again changes nothing: no commit.
  r = enviar(p, s, "/_/restore", restaurar_campos("pelmo.toml", inicio));
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(tip(), primero);
  // The file back as it started: a commit with it.
  r = enviar(p, s, "/_/restore", restaurar_campos("content/note/uno.md", inicio));
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(leer(tmp_ / "site/content/note/uno.md"), "+++\nslug = \"uno\"\nstate = \"draft\"\n+++\nuno\n");
  const Id segundo = tip();
  EXPECT_NE(segundo, primero);
  EXPECT_EQ(commit(segundo)->commit.mensaje, "ana: restore\n\nPelmo-User: ana");
  // A save that misses the history says so on stderr, so silence here means that each restore
  // above went through the history without trouble.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A refused POST and a GET record nothing, even over changed files.
  tmp_.escribir("site/otro.md", "x\n");
  EXPECT_EQ(enviar(p, s, "/_/restore", "path=a//b").estado, 400);
  EXPECT_EQ(pedir(p, "GET", "/_/", {{"cookie", "__Host-pelmo=" + s.first}}).estado, 200);
  EXPECT_EQ(tip(), segundo);
}

TEST_F(Commits, APublishIsAReleaseOnTheCommitOrOnTheTip) {
  auto p = panel();
  const auto s = entrar(p);
  const auto llave = p->llave_de(s.second);
  const std::string hash(64, 'a');
  // Calls the history directly, without a request. The fifth value is the hash of the published
  // tree, and its presence is what asks for a release.
  historia::Cambio cambio{h_, tmp_ / "site", "ana: publish\n\nPelmo-User: ana", "ana", hash, llave};
  const Id inicio = tip();
  auto v = historia::versionar(*p, cambio);
  ASSERT_TRUE(v.ok()) << v.error();
  // The outer result says whether it worked, the inner optional holds the id of a new commit. The
  // site has not changed, so there is none and the release goes on the existing tip.
  EXPECT_FALSE(v->has_value());
  EXPECT_EQ(tip(), inicio);
  auto todas = releases();
  ASSERT_EQ(todas.size(), 1u);
  const auto& r = todas[0].contenido;
  EXPECT_TRUE(r.nombre.starts_with("publicado-")) << r.nombre;
  EXPECT_EQ(r.nombre, "publicado-" + std::to_string(r.tiempo));
  EXPECT_EQ(r.nota, "ana publicó el árbol " + hash);
  EXPECT_EQ(r.commit, inicio);
  EXPECT_EQ(r.autor, llave->clave_publica());
  EXPECT_TRUE(todas[0].verificar());

  // Files changed outside the panel enter with the publish's commit, the release on it.
  tmp_.escribir("site/content/note/dos.md", "+++\nslug = \"dos\"\n+++\n");
  // A different hash gives the second release its own note, which the loop below uses to find it
  // without relying on the order of the list.
  cambio.publicado = std::string(64, 'b');
  v = historia::versionar(*p, cambio);
  ASSERT_TRUE(v.ok() && v->has_value());
  EXPECT_EQ(*v, hex32(tip()));
  bool encontrada = false;
  for (const auto& f : releases())
    if (f.contenido.nota == "ana publicó el árbol " + *cambio.publicado) encontrada = f.contenido.commit == tip();
  EXPECT_TRUE(encontrada);
}

TEST_F(Commits, AKeylessSessionSavesWithOneLineAndNoCommit) {
  auto p = panel();
  auth::Usuario ana{"ana", auth::Rol::Admin, "", std::nullopt};
  // Opened on the session store without going through `entrar`, so the panel holds no signing key
  // for it.
  const auto s = p->sesiones.abrir(ana);  // a session the history never saw
  tmp_.escribir("site/otro.md", "x\n");
  const Id antes = tip();
  ::testing::internal::CaptureStderr();
  // The save itself still succeeds. What is lost is the commit, and the one line on stderr is the
  // sign of it.
  EXPECT_EQ(enviar(p, s, "/_/restore", restaurar_campos("pelmo.toml", antes)).estado, 303);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pelmo: ana guardó sin llave abierta (sesión de antes de la historia): no queda en dorsk\n");
  EXPECT_EQ(tip(), antes);
}

TEST_F(Commits, ARepositoryHeldElsewhereIsWaitedForAWhile) {
  auto p = panel();
  const auto s = entrar(p);
  const Id inicio = tip();
  // A change that reads no history itself: a role, with a file of the site changed beside it.
  const auto cambiar_rol = [&](std::string_view rol) {
    return enviar(p, s, "/_/users/beto/role", "role=" + std::string(rol)).estado;
  };

  tmp_.escribir("site/otro.md", "uno\n");
  // Another process holds the repository for less time than the panel keeps trying, so the change
  // below is late but recorded, and nothing goes to stderr.
  pid_t otro = prueba::retener(h_, 1000);
  ASSERT_GT(otro, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cambiar_rol("editor"), 303);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The holder must be gone before the test opens the repository itself to read the tip and the
  // commit.
  EXPECT_EQ(prueba::esperar_hijo(otro), 0);
  const Id primero = tip();
  EXPECT_NE(primero, inicio);
  EXPECT_EQ(commit(primero)->commit.mensaje, "ana: users/beto/role\n\nPelmo-User: ana");

  tmp_.escribir("site/otro.md", "dos\n");
  otro = prueba::retener(h_, 4000);  // past the 40 tries, with room for the request before them
  ASSERT_GT(otro, 0);
  ::testing::internal::CaptureStderr();
  // The role change answers as usual even though the history gave up. Only the commit is missing,
  // which the message on stderr tells and the unmoved tip confirms.
  EXPECT_EQ(cambiar_rol("author"), 303);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pelmo: la historia no pudo guardar «users/beto/role» de ana: store: el repositorio " +
                (h_ / "repo").string() + " está en uso por otro proceso\n");
  EXPECT_EQ(prueba::esperar_hijo(otro), 0);
  EXPECT_EQ(tip(), primero);
}

TEST_F(Commits, TheEditorsHistoryPaneWaitsOutAShortHold) {
  auto p = panel();
  const auto s = entrar(p);
  const pid_t otro = prueba::retener(h_, 1000);
  ASSERT_GT(otro, 0);
  // The language header fixes the English text searched for below. The count of versions has to
  // come from the history, so a page that gave up on the held repository would not show it.
  const auto r = pedir(p, "GET", "/_/e/note/uno", {{"cookie", "__Host-pelmo=" + s.first}, {"accept-language", "en-US"}});
  EXPECT_EQ(prueba::esperar_hijo(otro), 0);
  EXPECT_NE(r.cuerpo.find("History of this page (1 version)"), std::string::npos) << r.cuerpo;
}

// A restore may name any commit, an agent's unapproved one too: what decides the site's
// scripts comes back only by an admin's hand.
TEST_F(Commits, OnlyAnAdminRestoresWhatDecidesTheScripts) {
  poner_clave("eva", auth::Rol::Editor, prueba::kClaveHistoria);
  // Written straight to disk; the restore by ana further down commits the whole site, and that is
  // how the script gets into `con_guion`.
  tmp_.escribir("site/templates/note.html", "<script>alert(1)</script>");
  auto p = panel();
  const auto ana = entrar(p);
  const auto eva = entrar(p, "eva");
  ASSERT_EQ(enviar(p, ana, "/_/restore", restaurar_campos("content/note/uno.md", tip())).estado, 303);
  const Id con_guion = tip();
  // Both files now differ from `con_guion`, so each restore in the loop would really change
  // something and a refusal can be told from a restore with no effect.
  tmp_.escribir("site/templates/note.html", "{{{entry.body}}}");
  tmp_.escribir("site/pelmo.toml", leer(tmp_ / "site/pelmo.toml") + "raw_html = false\n");
  for (const std::string_view ruta : {"templates/note.html", "pelmo.toml"}) {
    const auto antes = leer(tmp_ / "site" / ruta);
    // The editor tries first, while the file still differs. After the admin's restore the content
    // would match the commit, and the check that it was left alone would prove nothing.
    const auto r = enviar(p, eva, "/_/restore", restaurar_campos(ruta, con_guion));
    EXPECT_EQ(r.estado, 403) << ruta;
    EXPECT_NE(r.cuerpo.find("Only an admin can change these files: they decide which scripts the site runs: " +
                            std::string(ruta)),
              std::string::npos)
        << r.cuerpo;
    EXPECT_EQ(leer(tmp_ / "site" / ruta), antes) << ruta;
    EXPECT_EQ(enviar(p, ana, "/_/restore", restaurar_campos(ruta, con_guion)).estado, 303) << ruta;
  }
  EXPECT_EQ(leer(tmp_ / "site/templates/note.html"), "<script>alert(1)</script>");
  // The same file under another spelling: the rule must look at the file the path leads to, not at
  // the text of the path.
  EXPECT_EQ(enviar(p, eva, "/_/restore", restaurar_campos("./pelmo.toml", con_guion)).estado, 403);
  // An entry is content: the editor restores it.
  tmp_.escribir("site/content/note/uno.md", "cambiado\n");
  EXPECT_EQ(enviar(p, eva, "/_/restore", restaurar_campos("content/note/uno.md", con_guion)).estado, 303);
  EXPECT_EQ(leer(tmp_ / "site/content/note/uno.md"), "+++\nslug = \"uno\"\nstate = \"draft\"\n+++\nuno\n");
}

TEST_F(Commits, RestoreAnswers) {
  auto p = panel();
  const auto ana = entrar(p);
  const auto beto = entrar(p, "beto");
  const Id inicio = tip();
  const std::string campos = restaurar_campos("content/note/uno.md", inicio);
  // Makes the file differ from `inicio`, so that it shows whether a restore took place.
  tmp_.escribir("site/content/note/uno.md", "cambiado\n");

  auto r = enviar(p, beto, "/_/restore", campos);
  EXPECT_EQ(r.estado, 403);
  EXPECT_NE(r.cuerpo.find("<p class=error>You are not allowed to do this</p>"), std::string::npos);
  EXPECT_EQ(leer(tmp_ / "site/content/note/uno.md"), "cambiado\n");

  // Climbing out, an empty segment in the middle or at the end, an absolute path and no path at
  // all are refused with 400 before any lookup, even for an admin.
  for (const std::string_view ruta : {"../x", "a//b", "a/", "/a", ""}) {
    r = enviar(p, ana, "/_/restore", "path=" + forma::codificar(ruta) + "&commit=" + hex32(inicio));
    EXPECT_EQ(r.estado, 400) << ruta;
    EXPECT_EQ(r.cuerpo, "") << ruta;
  }
  // A single dot is an ordinary segment: past the check, and the folder it is in.
  for (const std::string_view ruta : {"./pelmo.toml", "content/./note/uno.md"})
    EXPECT_EQ(enviar(p, ana, "/_/restore", restaurar_campos(ruta, inicio)).estado, 303) << ruta;
  EXPECT_EQ(enviar(p, ana, "/_/restore", restaurar_campos("./nada.md", inicio)).estado, 404);
  // An id that names no commit, an empty one and a missing field get the same 404 page.
  for (const std::string& c : {std::string("commit=ffffff"), std::string("commit="), std::string()}) {
    r = enviar(p, ana, "/_/restore", "path=content/note/uno.md&" + c);
    EXPECT_EQ(r.estado, 404) << c;
    EXPECT_NE(r.cuerpo.find("<p>Not found</p>"), std::string::npos);
  }
  // The path is well formed and the commit exists, but the file is not in it.
  EXPECT_EQ(enviar(p, ana, "/_/restore", restaurar_campos("no/esta.md", inicio)).estado, 404);

  struct Vuelta {
    std::string back, destino;
  };
  // Each says on the next page what was restored.
  const std::string dicho = "done=restored&what=" + forma::codificar("content/note/uno.md");
  // Only a target under "/_/" is kept: another host, a page of the public site and "/_" without
  // its final slash fall back to the panel's root. The first one already has a query, lang=es, so
  // the notice is joined with an ampersand instead of a question mark.
  for (const Vuelta& v : {Vuelta{"%2F_%2Fe%2Fnote%2Funo%3Flang%3Des", "/_/e/note/uno?lang=es&" + dicho},
                          Vuelta{"https%3A%2F%2Fotro.example%2F_%2F", "/_/?" + dicho},
                          Vuelta{"%2Funo%2F", "/_/?" + dicho}, Vuelta{"%2F_", "/_/?" + dicho}}) {
    r = enviar(p, ana, "/_/restore?back=" + v.back, campos);
    EXPECT_EQ(r.estado, 303) << v.back;
    EXPECT_EQ(r.cabecera("location"), v.destino) << v.back;
  }
  EXPECT_EQ(leer(tmp_ / "site/content/note/uno.md"), "+++\nslug = \"uno\"\nstate = \"draft\"\n+++\nuno\n");
  // The restore leaves no temporary file beside the entry once it is done.
  EXPECT_FALSE(fs::exists(tmp_ / "site/content/note/uno.restaurado.tmp"));

  // Restoring does not create missing folders: with the entry's folder gone, the system's error
  // text comes back as the body of a 500.
  fs::remove_all(tmp_ / "site/content/note");
  r = enviar(p, ana, "/_/restore", campos);
  EXPECT_EQ(r.estado, 500);
  EXPECT_EQ(r.cuerpo, "No such file or directory");

  // A folder of the site that links outside is not followed.
  tmp_.escribir("fuera/uno.md", "de afuera\n");
  fs::create_directories(tmp_ / "site/content");
  // The link takes the place of the folder removed above, so the same request would now write
  // outside the site if it were followed. Neither the outside file nor a temporary one next to it
  // may show a trace.
  fs::create_directory_symlink(tmp_ / "fuera", tmp_ / "site/content/note");
  r = enviar(p, ana, "/_/restore", campos);
  EXPECT_EQ(r.estado, 500);
  EXPECT_EQ(leer(tmp_ / "fuera/uno.md"), "de afuera\n");
  EXPECT_FALSE(fs::exists(tmp_ / "fuera/uno.restaurado.tmp"));

  // A panel built without a history has nothing to restore from and answers 404 with an empty
  // body, unlike the "Not found" page above. It needs a login of its own, since sessions belong to
  // each panel.
  auto sin_historia = panel(std::chrono::seconds(7200), false);
  r = enviar(sin_historia, entrar(sin_historia), "/_/restore", campos);
  EXPECT_EQ(r.estado, 404);
  EXPECT_EQ(r.cuerpo, "");
}

}  // namespace
}  // namespace pelmo_panel
