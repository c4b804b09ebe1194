// The editor's history pane over a real history directory: newest first, one current row,
// restore forms for editors only, the return address encoded, the "user: " prefix cut, the
// history's first commit named in the request's language.
#include "../../../dorsk/dorsk-vista/tests/repo_de_prueba.hpp"
#include "base/codificacion.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {
namespace {

// Supplies the repository folder `h` and `avanzar`, which adds a commit with the given files,
// message and time.
class Historia : public dorsk_vista::prueba::RepoDePrueba {};

TEST_F(Historia, TheEditorShowsTheFilesVersions) {
  ::base::prueba::CarpetaTemporal sitio;
  sitio.escribir("pelmo.toml",
                 "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n[[types]]\nname = \"note\"\n"
                 "route = \"/{slug}/\"\ntemplate = \"note\"\n");
  sitio.escribir("content/note/uno.md", "+++\nslug = \"uno\"\nstate = \"draft\"\n+++\ntres\n");
  // The time is in seconds from 1970: 365 days give 1971-01-01, so the third commit, at 367 days,
  // shows as 1971-01-03.
  avanzar({{"content/note/uno.md", {"uno"}}}, std::string(historia::kPrimerMensaje), 86400 * 365);
  avanzar({{"content/note/uno.md", {"dos"}}}, "sin prefijo", 86400 * 366);
  // It also touches otro.md, to show that the pane counts versions of the page's own file.
  const auto ultimo = avanzar({{"content/note/uno.md", {"tres"}}, {"otro.md", {"x"}}}, "ana: <b>third</b>", 86400 * 367);
  auth::Usuarios us;
  ASSERT_TRUE(us.poner("ana", auth::Rol::Admin, "contrasena-larga"));
  ASSERT_TRUE(us.poner("beto", auth::Rol::Autor, "contrasena-larga"));
  ASSERT_TRUE(us.escribir(sitio / "users.toml"));
  auto cfg = Config::nueva(sitio.ruta(), sitio / "users.toml", "site");
  cfg.repo_historia = h;
  auto panel = Panel::nuevo(std::move(cfg));
  // Opens the session directly, without the form, for the user at that position: 0 is ana the
  // admin, 1 is beto the author.
  auto pagina = [&](std::size_t quien) {
    auto [token, s] = panel->sesiones.abrir(us.user.at(quien));
    return Panel::atender(panel,
                          Peticion{"GET", "/_/e/note/uno", {{"cookie", "__Host-pelmo=" + token}, {"accept-language", "en-US"}}, ""},
                          *keldo_core::red::Ip::leer("192.0.2.1"))
        .cuerpo;
  };
  const std::string editor = pagina(0);
  // The newest date comes right after the table opens, which fixes both the count and the order.
  EXPECT_NE(editor.find("<summary>History of this page (3 versions)</summary><table class=envios><tr><td>1971-01-03</td>"),
            std::string::npos)
      << editor;
  // The "ana: " prefix is cut, the rest is escaped, and the id is shortened to its first ten hex
  // digits.
  EXPECT_NE(editor.find("<td>&lt;b&gt;third&lt;/b&gt;</td><td><code>" + ::base::hex(ultimo).substr(0, 10) +
                        "</code></td><td><small>current</small></td>"),
            std::string::npos);
  // A message without a prefix is shown whole.
  EXPECT_NE(editor.find("<td>sin prefijo</td>"), std::string::npos);
  EXPECT_NE(editor.find("<td>the site as it was when the history began</td>"), std::string::npos);
  // The first commit's stored Spanish message is recognised and replaced by the translation, not
  // shown next to it.
  EXPECT_EQ(editor.find("al empezar la historia"), std::string::npos);
  // The ? and = of the return address are encoded; otherwise its lang parameter could not be told
  // from the restore address's own.
  EXPECT_NE(editor.find("action=\"/_/restore?back=/_/e/note/uno%3Flang%3Des\""), std::string::npos);
  EXPECT_NE(editor.find("<input type=hidden name=path value=\"content/note/uno.md\">"), std::string::npos);
  std::size_t formas = 0;
  // Three versions give two forms, since the current one has nothing to restore.
  for (auto i = editor.find("/_/restore?"); i != std::string::npos; i = editor.find("/_/restore?", i + 1)) ++formas;
  EXPECT_EQ(formas, 2u);
  // The same page for an author carries no restore form at all.
  EXPECT_EQ(pagina(1).find("/_/restore?"), std::string::npos);
}

}  // namespace
}  // namespace pelmo_panel
