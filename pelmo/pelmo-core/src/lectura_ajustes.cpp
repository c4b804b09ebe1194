/*
 * Fills the theme and shop records from TOML nodes. Each reader gives `registro` a list of keys,
 * each with a required flag and a function that stores the value, and `registro` decides which of
 * them to call. A wrong value throws out of the reader, and `Tema::leer` turns that into a
 * returned text.
 */
#include "lectura_ajustes.hpp"

namespace pelmo_core::lectura {
namespace {

using Nodo = ::toml::node;

// Each value must be a string; `texto` throws at the first that is not, and the partial map is
// lost.
std::map<std::string, std::string, std::less<>> textos_por_clave(const Nodo& n) {
  std::map<std::string, std::string, std::less<>> m;
  mapa(n, [&](const std::string& clave, const Nodo& v) { m[clave] = texto(v); });
  return m;
}

}  // namespace

tema::Tema leer_tema(const Nodo& n) {
  tema::Tema t;
  // No key is required, so an empty table leaves the defaults of `Tema`. The order of the list
  // counts: `registro` reads an array by position and names the expected keys in this order.
  registro(n, {"Tema",
               {{"base", false, [&](const Nodo& v) { t.base = texto(v); }},
                {"palette", false, [&](const Nodo& v) { t.palette = textos_por_clave(v); }},
                {"fonts", false, [&](const Nodo& v) { t.fonts = texto(v); }},
                {"logo", false, [&](const Nodo& v) { t.logo = texto(v); }},
                {"logo_height", false, [&](const Nodo& v) { t.logo_height = entero32(v); }},
                {"radius", false, [&](const Nodo& v) { t.radius = texto(v); }},
                {"density", false, [&](const Nodo& v) { t.density = texto(v); }},
                {"header", false, [&](const Nodo& v) { t.header = texto(v); }},
                {"logo_position", false, [&](const Nodo& v) { t.logo_position = texto(v); }}},
               true});
  return t;
}

tienda::Tienda leer_tienda(const Nodo& n) {
  tienda::Tienda t;
  // Only `currency` is required; a table without it fails with "missing field `currency`".
  registro(n, {"Tienda",
               {{"currency", true, [&](const Nodo& v) { t.currency = texto(v); }},
                {"decimals", false, [&](const Nodo& v) { t.decimals = entero32(v); }},
                {"type", false, [&](const Nodo& v) { t.type = texto(v); }},
                {"checkout", false, [&](const Nodo& v) { t.checkout = texto(v); }},
                {"instructions", false, [&](const Nodo& v) { t.instructions = textos_por_clave(v); }},
                {"payment", false,
                 [&](const Nodo& v) { secuencia(v, [&](const Nodo& e) { t.payment.push_back(texto(e)); }); }},
                {"mail_image", false, [&](const Nodo& v) { t.mail_image = texto(v); }},
                {"orders_url", false, [&](const Nodo& v) { t.orders_url = texto(v); }},
                {"hold_hours", false, [&](const Nodo& v) { t.hold_hours = entero32(v); }}},
               true});
  return t;
}

}  // namespace pelmo_core::lectura

namespace pelmo_core::tema {

// The value goes through the site file's own reader, so a theme from the admin panel meets the
// same rules and error texts as one written in `pelmo.toml`.
base::Resultado<Tema, std::string> Tema::leer(const modelo::Valor& valor) {
  // Kept outside the `try` because the handler quotes from it. Positions in an error refer to this
  // generated text, not to a file.
  const std::string fuente = "theme = " + modelo::en_linea(valor) + "\n";
  try {
    const ::toml::table documento = lectura::analizar(fuente);
    // The key is certain to be there, since the parsed text was just built with it.
    return lectura::leer_tema(*documento.get("theme"));
  } catch (const lectura::Falla& f) {
    return base::fallo(lectura::texto_error(f, fuente));
  }
}

}  // namespace pelmo_core::tema
