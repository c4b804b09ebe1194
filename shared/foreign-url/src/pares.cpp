/*
 * Turns a query string into a list of decoded name and value pairs, and writes such a list back as
 * form-encoded text. Reading accepts loose input and writing has one fixed form, so a round trip
 * may change the text but keeps the pairs.
 */
#include "foreign_url/url.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "por_ciento.hpp"

namespace foreign_url {

Pares leer_pares(std::string_view texto) {
  Pares pares;
  auto decodificar = [](std::string_view s) {
    std::string t(s);
    // Has to come before the percent-decoding, so that "%2B" still yields a plus sign and not a
    // space.
    std::replace(t.begin(), t.end(), '+', ' ');
    return base::utf8_reparado(decodificar_por_ciento(t));
  };
  while (!texto.empty()) {
    const auto fin = texto.find('&');
    const std::string_view trozo = texto.substr(0, fin);
    if (!trozo.empty()) {
      const auto igual = trozo.find('=');
      pares.emplace_back(decodificar(trozo.substr(0, igual)),
                         igual == std::string_view::npos ? std::string() : decodificar(trozo.substr(igual + 1)));
    }
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return pares;
}

std::string escribir_pares(const Pares& pares) {
  std::string salida;
  auto escribir = [&salida](std::string_view s) {
    for (char c : s) {
      // The set holds the space too, so without this case it would come out as "%20".
      if (c == ' ') salida.push_back('+');
      else codificar(c, Conjunto::Formulario, salida);
    }
  };
  for (const auto& [nombre, valor] : pares) {
    if (!salida.empty()) salida.push_back('&');
    escribir(nombre);
    salida.push_back('=');
    escribir(valor);
  }
  return salida;
}

}  // namespace foreign_url
