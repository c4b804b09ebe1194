// The static side of the newsletter: the subscription page value (texts, status messages,
// inline script) and `/pelmo-newsletter.json`, the confirmation mail the newsletter function
// fills and sends. Pure functions of their arguments and the message catalog; neither fails.
#pragma once

#include <string>
#include <string_view>

#include "pelmo_core/modelo.hpp"
#include "pelmo_plantilla/valor.hpp"

namespace pelmo_proyectar::boletin {

// The `page` value of the subscription page in the language.
pelmo_plantilla::Valor pagina(std::string_view idioma);

// The confirmation mail of every site language, as compact JSON.
std::string textos_correo(const pelmo_core::modelo::Sitio& sitio);

}  // namespace pelmo_proyectar::boletin
