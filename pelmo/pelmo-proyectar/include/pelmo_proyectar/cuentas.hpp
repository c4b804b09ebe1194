// The static side of reader accounts: which entries are for members, the account and
// password-reset pages (template, page value, status texts, inline script) and
// `/pelmo-accounts.json`, the mail texts the accounts function fills and sends. Pure
// functions of their arguments and the message catalog; none fails.
#pragma once

#include <string>
#include <string_view>

#include "pelmo_core/modelo.hpp"
#include "pelmo_plantilla/valor.hpp"

namespace pelmo_proyectar::cuentas {

using pelmo_core::modelo::Entrada;
using pelmo_core::modelo::Sitio;

// The entry's `access` in the language (base-language fallback) is exactly the text "members".
bool de_miembros(const Entrada& entrada, std::string_view idioma, const Sitio& sitio);

// The built-in `account` template: in the theme's partials, or a document of its own that
// asks search engines not to index it.
std::string plantilla(bool con_tema);

// The `page` value of the account page, or of the reset page (only the new-password form).
pelmo_plantilla::Valor pagina(std::string_view idioma, bool reinicio);

// The status texts of the account script, as a JSON object safe inside a script element.
std::string mensajes(std::string_view idioma);

// The verification and reset mails of every site language, as compact JSON.
std::string textos_correo(const Sitio& sitio);

}  // namespace pelmo_proyectar::cuentas
