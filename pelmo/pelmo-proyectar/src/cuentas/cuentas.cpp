/*
 * Builds the account page as a template plus the values that fill it, and a JSON document with the
 * account mails in every language of the site. plantilla() wraps the shared body in the theme or
 * in a bare document; pagina() supplies what the body names under page, and its reinicio flag
 * decides which forms appear. The names set in pagina() and those written in cuerpo() have to stay
 * in step.
 */
#include "pelmo_proyectar/cuentas.hpp"

#include "cliente/json.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/cliente.hpp"
#include "pelmo_proyectar/integradas.hpp"

namespace pelmo_proyectar::cuentas {

namespace {

using pelmo_plantilla::Mapa;
using Valor = pelmo_plantilla::Valor;

// The same email field sits in three forms, the same new-password field in two.
std::string cuerpo() {
  const std::string email =
      R"(<label>{{page.email}}<input type="email" name="email" required autocomplete="email"></label>)";
  const std::string nueva =
      R"(<label>{{page.new_password}}<input type="password" name="password" required minlength="10" autocomplete="new-password"></label>)";
  // page.reset picks between two states: set, only the new password form shows; absent, the login,
  // signup and forgot forms do. The JSON of texts stands before the script, so it is already in
  // the document when the script runs. Both use triple braces because a script element does not
  // decode entities, and escaped quotes would break them.
  return R"(<div class="pt-articulo pt-cuenta" data-pelmo-account><h1>{{page.title}}</h1><p role="status" data-pelmo-account-status></p><noscript>{{page.noscript}}</noscript>)"
         R"({{#page.reset}}<form data-pelmo-action="reset">)" + nueva +
         R"(<button>{{page.reset_button}}</button></form>{{/page.reset}})"
         R"({{^page.reset}}<form data-pelmo-action="login"><h2>{{page.login_title}}</h2>)" + email +
         R"(<label>{{page.password}}<input type="password" name="password" required autocomplete="current-password"></label><button>{{page.login_button}}</button></form>)"
         R"(<form data-pelmo-action="signup"><h2>{{page.signup_title}}</h2>)" + email + nueva +
         R"(<input type="hidden" name="lang" value="{{site.lang}}"><button>{{page.signup_button}}</button></form>)"
         R"(<form data-pelmo-action="forgot"><h2>{{page.forgot_title}}</h2>)" + email +
         R"(<button>{{page.forgot_button}}</button></form>{{/page.reset}}</div>)"
         R"(<script type="application/json" id="pelmo-account-t">{{{page.texts}}}</script><script>{{{page.js}}}</script>)";
}

// Account pages hold nothing worth finding through a search engine.
constexpr std::string_view DOCUMENTO =
    R"(<!DOCTYPE html><html lang="{{site.lang}}"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><meta name="robots" content="noindex"><title>{{page.title}} · {{site.name}}</title></head><body>{}</body></html>)";

// Keys of the JSON that mensajes() returns and the page embeds; unlike those of TEXTOS, the
// template names none of them directly.
constexpr cliente::Texto MENSAJES[] = {
    {"sending", "pelmo-acc-sending"},
    {"ok_signup", "pelmo-acc-ok-signup"},
    {"ok_forgot", "pelmo-acc-ok-forgot"},
    {"ok_reset", "pelmo-acc-ok-reset"},
    {"verified", "pelmo-acc-verified"},
    {"invalid", "pelmo-acc-invalid"},
    {"err_email", "pelmo-acc-err-email"},
    {"err_corta", "pelmo-acc-err-short"},
    {"err_larga", "pelmo-acc-err-long"},
    {"err_credenciales", "pelmo-acc-err-credentials"},
    {"err_sin-verificar", "pelmo-acc-err-unverified"},
    {"err_espera", "pelmo-acc-err-wait"},
    {"err_ficha", "pelmo-acc-err-token"},
    {"err_other", "pelmo-acc-err-other"},
};

// Each key on the left appears in cuerpo() under page, as in page.login_title, so renaming one
// means changing both places.
constexpr std::pair<std::string_view, std::string_view> TEXTOS[] = {
    {"login_title", "pelmo-acc-login-title"},
    {"signup_title", "pelmo-acc-signup-title"},
    {"forgot_title", "pelmo-acc-forgot-title"},
    {"email", "pelmo-acc-email"},
    {"password", "pelmo-acc-password"},
    {"new_password", "pelmo-acc-new-password"},
    {"login_button", "pelmo-acc-login-button"},
    {"signup_button", "pelmo-acc-signup-button"},
    {"forgot_button", "pelmo-acc-forgot-button"},
    {"reset_button", "pelmo-acc-reset-button"},
    {"noscript", "pelmo-acc-noscript"},
};

}  // namespace

bool de_miembros(const Entrada& entrada, std::string_view idioma, const Sitio& sitio) {
  const auto* s = texto_en(entrada, idioma, "access", sitio);
  // Needs the exact text "members"; a null pointer or any other value, "Members" included, gives
  // false.
  return s && *s == "members";
}

std::string plantilla(bool con_tema) {
  return integradas::envolver(con_tema ? integradas::ENVOLTURA_TEMA : DOCUMENTO, cuerpo());
}

pelmo_plantilla::Valor pagina(std::string_view idioma, bool reinicio) {
  Mapa m;
  m.poner("title", Valor::texto(lokia_localize::t_en(idioma, reinicio ? "pelmo-acc-reset-title" : "pelmo-acc-title")));
  for (const auto& [clave, mensaje] : TEXTOS) m.poner(std::string(clave), Valor::texto(lokia_localize::t_en(idioma, mensaje)));
  // Set only for a reset: without the key the template falls to its inverted section with the
  // other three forms.
  if (reinicio) m.poner("reset", Valor::texto("1"));
  m.poner("texts", Valor::html(mensajes(idioma)));
  m.poner("js", Valor::html(std::string(cliente::cuentas_js())));
  return Valor(std::move(m));
}

std::string mensajes(std::string_view idioma) { return cliente::textos(idioma, MENSAJES); }

std::string textos_correo(const Sitio& sitio) {
  nlohmann::json correo = nlohmann::json::object();
  for (const auto& l : sitio.languages) {
    auto t = [&](std::string_view id) { return lokia_localize::t_en(l.code, id); };
    // nlohmann reads a list of pairs that start with a string as an object, so a language es ends
    // up as mail.es.verify.subject, mail.es.verify.body and the same two under reset.
    correo[l.code] = {
        {"verify", {{"subject", t("pelmo-acc-mail-verify-subject")}, {"body", t("pelmo-acc-mail-verify-body")}}},
        {"reset", {{"subject", t("pelmo-acc-mail-reset-subject")}, {"body", t("pelmo-acc-mail-reset-body")}}},
    };
  }
  return cliente::compacto({{"version", 1}, {"base", sitio.base()}, {"mail", std::move(correo)}});
}

}  // namespace pelmo_proyectar::cuentas
