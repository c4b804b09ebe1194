// The newsletter page value and the confirmation mail document.
#include "pelmo_proyectar/boletin.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pelmo_proyectar/cliente.hpp"

namespace pelmo_proyectar::boletin {
namespace {

namespace modelo = pelmo_core::modelo;

TEST(Boletin, PaginaEnElIdioma) {
  const auto p = pagina("en");
  std::string claves;
  for (const auto& [k, v] : *p.como_mapa()) claves += k + " ";
  EXPECT_EQ(claves, "button email js lede noscript note texts title ");
  const auto& m = *p.como_mapa();
  EXPECT_EQ(*m.buscar("title")->como_texto(), "The newsletter");
  EXPECT_EQ(*m.buscar("noscript")->como_texto(), "Subscribing needs JavaScript.");
  EXPECT_EQ(*m.buscar("js")->como_html(), cliente::boletin_js());
  const auto texts = *m.buscar("texts")->como_html();
  const auto j = nlohmann::ordered_json::parse(texts);
  EXPECT_EQ(j.dump(), texts);
  std::string mensajes;
  for (const auto& [k, v] : j.items()) mensajes += k + " ";
  EXPECT_EQ(mensajes, "confirmed err_email err_espera err_other invalid ok sending unsubscribed ");
  EXPECT_EQ(j["err_espera"], "Too many attempts from here. Try again in a while.");
  EXPECT_NE(*pagina("es").como_mapa()->buscar("title")->como_texto(), "The newsletter");
}

TEST(Boletin, UnCorreoPorIdiomaYLaBase) {
  modelo::Sitio s;
  for (const char* c : {"qu", "es", "en"}) s.languages.emplace_back().code = c;
  const auto texto = textos_correo(s);
  const auto j = nlohmann::ordered_json::parse(texto);
  EXPECT_EQ(j.dump(), texto);
  std::string orden;
  for (const auto& [k, v] : j.items()) orden += k + " ";
  EXPECT_EQ(orden, "base mail version ");
  EXPECT_EQ(j["base"], "qu");
  EXPECT_EQ(j["version"], 1);
  ASSERT_EQ(j["mail"].size(), 3u);
  EXPECT_EQ(j["mail"]["en"].dump(),
            R"({"confirm":{"body":"To confirm your subscription to the %site% newsletter, open this link: %link% — If you did not ask for it, ignore this email.","subject":"Confirm your subscription to %site%"}})");
  EXPECT_NE(j["mail"]["es"]["confirm"]["subject"], j["mail"]["en"]["confirm"]["subject"]);
}

}  // namespace
}  // namespace pelmo_proyectar::boletin
