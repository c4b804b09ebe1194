// The fixed files the projection hands to browsers, compiled in from cliente/: the blocks
// stylesheet, the fixed part of the theme stylesheet, and the forms, shop cart, account and
// newsletter scripts. Each is small, needs no library, and is the same for every site; the
// projection fingerprints and publishes the ones a site needs, or inlines the page scripts.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pelmo_proyectar::cliente {

std::string_view bloques_css();  // "/assets/pelmo-bloques.{hash}.css"
std::string_view tema_css();     // follows the token rule of tema::css
std::string_view forms_js();     // "/assets/pelmo-forms.{hash}.js"
std::string_view tienda_js();    // "/assets/pelmo-tienda.{hash}.js"
std::string_view cuentas_js();   // the account pages' inline script
std::string_view boletin_js();   // the newsletter page's inline script

// One interface text of a page script: its key in the JSON object and its catalog message.
struct Texto {
  std::string_view clave, mensaje;
};
// The texts in the language as one compact JSON object, members in byte order of their keys,
// made safe for a script element as above.
std::string textos(std::string_view idioma, std::span<const Texto> filas);

}  // namespace pelmo_proyectar::cliente
