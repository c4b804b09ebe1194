// Reader accounts: the members-only rule, the page values, the status texts, the mail
// document and the built-in template.
#include "pelmo_proyectar/cuentas.hpp"

#include <gtest/gtest.h>

#include "json_ayuda.hpp"
#include "pelmo_proyectar/cliente.hpp"

namespace pelmo_proyectar::cuentas {
namespace {

namespace modelo = pelmo_core::modelo;
using pelmo_plantilla::Valor;

// The order of the codes is kept, and the first one acts as the base language of the site.
modelo::Sitio sitio(std::vector<std::string> idiomas) {
  modelo::Sitio s;
  s.name = "S";
  for (auto& c : idiomas) s.languages.emplace_back().code = std::move(c);
  return s;
}

// Reads a key whether it holds text or HTML, so a test need not know which. A missing key gives
// "(none)", which keeps it apart from an empty value. Anything stored under the key must be one of
// those two kinds, since the last line dereferences without a check.
std::string texto(const Valor& pagina, std::string_view clave) {
  const auto* v = pagina.como_mapa()->buscar(clave);
  if (!v) return "(none)";
  if (const auto* t = v->como_texto()) return *t;
  return *v->como_html();
}

TEST(Cuentas, SoloMembersExactoEsDeMiembros) {
  const auto s = sitio({"es", "en"});
  // The two optional values are the "access" fields of the Spanish and the English version, and
  // the two flags are the answers expected for each language.
  struct Caso {
    const char* que;
    std::optional<modelo::Valor> base, en;
    bool es, en_ingles;
  };
  // In the first row English has no field of its own and takes "members" from the base version, so
  // both answers are true. In the last row its own "public" wins, leaving Spanish closed and
  // English open. The match is exact: "Members" and the boolean true do not close a page.
  const Caso casos[] = {
      {"members", modelo::Valor("members"), std::nullopt, true, true},
      {"letter case differs", modelo::Valor("Members"), std::nullopt, false, false},
      {"public", modelo::Valor("public"), std::nullopt, false, false},
      {"no field", std::nullopt, std::nullopt, false, false},
      {"not a text", modelo::Valor(true), std::nullopt, false, false},
      {"the translation opens it", modelo::Valor("members"), modelo::Valor("public"), true, false},
  };
  for (const auto& c : casos) {
    modelo::Entrada e;
    e.versiones["es"].idioma = "es";
    e.versiones["en"].idioma = "en";
    // The field is written only when the row has a value, because an absent field is one of the
    // cases under test.
    if (c.base) e.versiones["es"].campos["access"] = *c.base;
    if (c.en) e.versiones["en"].campos["access"] = *c.en;
    EXPECT_EQ(de_miembros(e, "es", s), c.es) << c.que;
    EXPECT_EQ(de_miembros(e, "en", s), c.en_ingles) << c.que;
  }
}

TEST(Cuentas, PaginaDeCuentaYDeReinicio) {
  // The second argument chooses between the account page and the page for setting a new password.
  const auto cuenta = pagina("en", false), reinicio = pagina("en", true);
  EXPECT_EQ(texto(cuenta, "title"), "Your account");
  EXPECT_EQ(texto(reinicio, "title"), "A new password");
  // The key is left out entirely on the account page, not set to an empty text. The template's
  // {{#page.reset}} and {{^page.reset}} sections pick their forms by it.
  EXPECT_EQ(texto(cuenta, "reset"), "(none)");
  EXPECT_EQ(texto(reinicio, "reset"), "1");
  EXPECT_EQ(texto(cuenta, "new_password"), "New password (10 characters or more)");
  EXPECT_EQ(texto(cuenta, "noscript"), "These pages need JavaScript to sign in and to create an account.");
  EXPECT_EQ(texto(cuenta, "js"), cliente::cuentas_js());
  EXPECT_EQ(texto(cuenta, "texts"), mensajes("en"));
  EXPECT_EQ(prueba::claves(cuenta),
            "email forgot_button forgot_title js login_button login_title new_password noscript password reset_button "
            "signup_button signup_title texts title ");
}

TEST(Cuentas, MensajesConLosCodigosDeLaFuncion) {
  const auto j = prueba::json(mensajes("en"));
  // The whole key list is compared at once, so a new status code must be added here too. The
  // hyphen in "err_sin-verificar" is part of the key.
  EXPECT_EQ(prueba::claves(j),
            "err_corta err_credenciales err_email err_espera err_ficha err_larga err_other err_sin-verificar invalid "
            "ok_forgot ok_reset ok_signup sending verified ");
  EXPECT_EQ(j["err_sin-verificar"], "The account is not confirmed yet: look for the email we sent you.");
  EXPECT_EQ(j["sending"], "Sending…");
}

TEST(Cuentas, CorreosPorIdioma) {
  // English is listed first and so becomes the base; the order of the other two does not show, as
  // the keys come out sorted.
  const auto texto = textos_correo(sitio({"en", "es", "qu"}));
  const auto j = prueba::json(texto);
  EXPECT_EQ(j.dump(), texto);
  // Together with the ending below, this fixes the sorted layout: base, mail, version outside,
  // then reset before verify, and body before subject.
  EXPECT_TRUE(texto.starts_with(R"({"base":"en","mail":{"en":{"reset":{"body":")")) << texto;
  EXPECT_TRUE(texto.ends_with(R"(},"version":1})")) << texto;
  EXPECT_EQ(j["mail"].size(), 3u);
  EXPECT_EQ(j["mail"]["en"]["verify"]["subject"], "Confirm your account on %site%");
  EXPECT_EQ(j["mail"]["en"]["reset"]["subject"], "Change your password on %site%");
  EXPECT_NE(j["mail"]["es"]["verify"]["subject"], j["mail"]["en"]["verify"]["subject"]);
  for (const auto& [codigo, m] : j["mail"].items()) {
    EXPECT_EQ(prueba::claves(m), "reset verify ") << codigo;
    EXPECT_EQ(prueba::claves(m["verify"]), "body subject ") << codigo;
    // Without this mark the mail would have no place for the address that confirms the account.
    EXPECT_NE(m["verify"]["body"].get<std::string>().find("%link%"), std::string::npos) << codigo;
  }
}

TEST(Cuentas, PlantillaConYSinTema) {
  // With a theme the page sits between the theme's header and footer partials. Without one the
  // template has to bring the whole document itself, with its own head and the noindex tag, which
  // the themed form must not contain.
  const auto con = plantilla(true), sin = plantilla(false);
  EXPECT_TRUE(con.starts_with(R"({{> pelmo-cabecera}}<div class="pt-articulo pt-cuenta" data-pelmo-account><h1>{{page.title}}</h1>)")) << con;
  EXPECT_TRUE(con.ends_with(R"(<script>{{{page.js}}}</script>{{> pelmo-pie}})")) << con;
  EXPECT_EQ(con.find("noindex"), std::string::npos);
  EXPECT_TRUE(sin.starts_with(
      R"(<!DOCTYPE html><html lang="{{site.lang}}"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><meta name="robots" content="noindex"><title>{{page.title}} · {{site.name}}</title></head><body><div class="pt-articulo pt-cuenta")"))
      << sin;
  EXPECT_TRUE(sin.ends_with("</script></body></html>")) << sin;
  EXPECT_EQ(sin.find("pelmo-cabecera"), std::string::npos);
  // The login, signup and forgot forms share this label to the letter, so it is spelled once and
  // joined in three times below.
  const std::string email = R"(<label>{{page.email}}<input type="email" name="email" required autocomplete="email"></label>)";
  // Looks for the entire body in one piece, which also fixes the order of the forms. The reset
  // form stands alone in its section and the other three share the inverted one, so a visitor
  // never gets both sets. Triple braces leave the JSON and the script unescaped, as HTML escaping
  // would break them.
  EXPECT_NE(con.find(
                R"({{#page.reset}}<form data-pelmo-action="reset"><label>{{page.new_password}}<input type="password" name="password" required minlength="10" autocomplete="new-password"></label><button>{{page.reset_button}}</button></form>{{/page.reset}}{{^page.reset}}<form data-pelmo-action="login"><h2>{{page.login_title}}</h2>)" +
                email +
                R"(<label>{{page.password}}<input type="password" name="password" required autocomplete="current-password"></label><button>{{page.login_button}}</button></form><form data-pelmo-action="signup"><h2>{{page.signup_title}}</h2>)" +
                email +
                R"(<label>{{page.new_password}}<input type="password" name="password" required minlength="10" autocomplete="new-password"></label><input type="hidden" name="lang" value="{{site.lang}}"><button>{{page.signup_button}}</button></form><form data-pelmo-action="forgot"><h2>{{page.forgot_title}}</h2>)" +
                email +
                R"(<button>{{page.forgot_button}}</button></form>{{/page.reset}}</div><script type="application/json" id="pelmo-account-t">{{{page.texts}}}</script><script>{{{page.js}}}</script>)"),
            std::string::npos)
      << con;
}

}  // namespace
}  // namespace pelmo_proyectar::cuentas
