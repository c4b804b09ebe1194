/*
 * Prepares the newsletter in two shapes: the values that fill its page in one language, and a JSON
 * document with the confirmation mail in every language of the site. Both draw their wording from
 * message ids through t_en; the page also carries a JSON of status texts and the script, inserted
 * as raw html.
 */
#include "pelmo_proyectar/boletin.hpp"

#include "cliente/json.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_proyectar/cliente.hpp"

namespace pelmo_proyectar::boletin {

namespace {

using Valor = pelmo_plantilla::Valor;

// Plain texts of the page: the left name is the key pagina() sets, the right one the message id.
constexpr std::pair<std::string_view, std::string_view> TEXTOS[] = {
    {"title", "pelmo-nl-title"}, {"lede", "pelmo-nl-lede"},   {"email", "pelmo-nl-email"},
    {"button", "pelmo-nl-button"}, {"note", "pelmo-nl-note"}, {"noscript", "pelmo-nl-noscript"},
};

constexpr cliente::Texto MENSAJES[] = {
    {"sending", "pelmo-nl-sending"},
    {"ok", "pelmo-nl-ok"},
    {"confirmed", "pelmo-nl-confirmed"},
    {"unsubscribed", "pelmo-nl-unsubscribed"},
    {"invalid", "pelmo-nl-invalid"},
    {"err_email", "pelmo-nl-err-email"},
    {"err_espera", "pelmo-nl-err-wait"},
    {"err_other", "pelmo-nl-err-other"},
};

}  // namespace

pelmo_plantilla::Valor pagina(std::string_view idioma) {
  pelmo_plantilla::Mapa m;
  for (const auto& [clave, mensaje] : TEXTOS) m.poner(std::string(clave), Valor::texto(lokia_localize::t_en(idioma, mensaje)));
  m.poner("texts", Valor::html(cliente::textos(idioma, MENSAJES)));
  m.poner("js", Valor::html(std::string(cliente::boletin_js())));
  return Valor(std::move(m));
}

std::string textos_correo(const pelmo_core::modelo::Sitio& sitio) {
  // Starts as an object so that a site without languages yields {} under mail, not null.
  nlohmann::json correo = nlohmann::json::object();
  for (const auto& l : sitio.languages)
    correo[l.code] = {{"confirm",
                       {{"subject", lokia_localize::t_en(l.code, "pelmo-nl-mail-subject")},
                        {"body", lokia_localize::t_en(l.code, "pelmo-nl-mail-body")}}}};
  return cliente::compacto({{"version", 1}, {"base", sitio.base()}, {"mail", std::move(correo)}});
}

}  // namespace pelmo_proyectar::boletin
