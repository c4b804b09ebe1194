// The fixed files the projection hands to browsers, compiled in from cliente/: the blocks
// stylesheet, the fixed part of the theme stylesheet, and the forms, shop cart, account and
// newsletter scripts. Each is small, needs no library, and is the same for every site; the
// projection fingerprints and publishes the ones a site needs, or inlines the page scripts.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_proyectar::cliente {

std::string_view bloques_css();  // "/assets/pelmo-bloques.{hash}.css"
std::string_view tema_css();     // follows the token rule of tema::css
std::string_view forms_js();     // "/assets/pelmo-forms.{hash}.js"
std::string_view tienda_js();    // "/assets/pelmo-tienda.{hash}.js"
std::string_view cuentas_js();   // the account pages' inline script
std::string_view boletin_js();   // the newsletter page's inline script

// A JSON text made safe to place inside a `<script>` element: every "<" becomes \u003c, which
// JSON reads back as the same character, so no "</script>" or "<!--" can end or bend the element.
std::string json_en_script(std::string_view json);

}  // namespace pelmo_proyectar::cliente
