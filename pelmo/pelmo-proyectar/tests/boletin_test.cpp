// The newsletter page value and the confirmation mail document.
#include "pelmo_proyectar/boletin.hpp"

#include <gtest/gtest.h>

#include "json_ayuda.hpp"
#include "pelmo_proyectar/cliente.hpp"

namespace pelmo_proyectar::boletin {
namespace {

namespace modelo = pelmo_core::modelo;

TEST(Boletin, PaginaEnElIdioma) {
  const auto p = pagina("en");
  // The helper writes a space after each key, which is why the expected list ends in one.
  EXPECT_EQ(prueba::claves(p), "button email js lede noscript note texts title ");
  const auto& m = *p.como_mapa();
  EXPECT_EQ(*m.buscar("title")->como_texto(), "The newsletter");
  EXPECT_EQ(*m.buscar("noscript")->como_texto(), "Subscribing needs JavaScript.");
  // The script is stored as HTML and not as text, so it has to be read with como_html.
  EXPECT_EQ(*m.buscar("js")->como_html(), cliente::boletin_js());
  const auto texts = *m.buscar("texts")->como_html();
  const auto j = prueba::json(texts);
  // Parsing and dumping again must give the same bytes, which holds the text to compact JSON with
  // its keys in the parser's order.
  EXPECT_EQ(j.dump(), texts);
  EXPECT_EQ(prueba::claves(j), "confirmed err_email err_espera err_other invalid ok sending unsubscribed ");
  EXPECT_EQ(j["err_espera"], "Too many attempts from here. Try again in a while.");
  // Guards against the Spanish page falling back to the English wording.
  EXPECT_NE(*pagina("es").como_mapa()->buscar("title")->como_texto(), "The newsletter");
}

TEST(Boletin, UnCorreoPorIdiomaYLaBase) {
  modelo::Sitio s;
  // The order matters: "qu" comes first and is therefore the expected base, even though it sorts
  // after the other two.
  for (const char* c : {"qu", "es", "en"}) s.languages.emplace_back().code = c;
  const auto texto = textos_correo(s);
  const auto j = prueba::json(texto);
  EXPECT_EQ(j.dump(), texto);
  EXPECT_EQ(prueba::claves(j), "base mail version ");
  EXPECT_EQ(j["base"], "qu");
  EXPECT_EQ(j["version"], 1);
  // One entry per language of the site, with the base among them.
  ASSERT_EQ(j["mail"].size(), 3u);
  EXPECT_EQ(j["mail"]["en"].dump(),
            R"({"confirm":{"body":"To confirm your subscription to the %site% newsletter, open this link: %link% — If you did not ask for it, ignore this email.","subject":"Confirm your subscription to %site%"}})");
  EXPECT_NE(j["mail"]["es"]["confirm"]["subject"], j["mail"]["en"]["confirm"]["subject"]);
}

}  // namespace
}  // namespace pelmo_proyectar::boletin
