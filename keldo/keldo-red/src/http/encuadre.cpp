#include "encuadre.hpp"
#include "keldo_red/mensaje.hpp"

#include <optional>
#include <string_view>

#include <boost/beast/core/string.hpp>

namespace keldo_red::servir {

namespace {

using boost::beast::iequals;


// Calls `cada` with every comma-separated element of `valor`, empty ones included.
template <typename F>
void por_elemento(std::string_view valor, F&& cada) {
  for (;;) {
    const size_t coma = valor.find(',');
    cada(sin_blancos(valor.substr(0, coma)));
    if (coma == std::string_view::npos) return;
    valor.remove_prefix(coma + 1);
  }
}

bool decimal(std::string_view v) {
  if (v.empty()) return false;
  for (const char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool encuadre_unico(const Cabeceras& cabeceras, Version version) {
  std::optional<std::string_view> largo;
  bool largo_valido = true;
  bool con_codificacion = false;
  int trozadas = 0;           // how many codings are "chunked"
  bool ultima_trozada = false;
  int hosts = 0;
  for (const auto& [nombre, valor] : cabeceras.pares()) {
    if (iequals(nombre, "host")) {
      ++hosts;
    } else if (iequals(nombre, "content-length")) {
      por_elemento(valor, [&](std::string_view v) {
        // Leading zeros would let "05" and "5" pass as one value; they must be equal texts.
        if (!decimal(v) || (largo && *largo != v)) largo_valido = false;
        largo = v;
      });
    } else if (iequals(nombre, "transfer-encoding")) {
      con_codificacion = true;
      por_elemento(valor, [&](std::string_view v) {
        ultima_trozada = iequals(v, "chunked");
        if (ultima_trozada) ++trozadas;
      });
    }
  }
  if (!largo_valido) return false;
  if (con_codificacion && (largo || version == Version::Http10 || trozadas != 1 || !ultima_trozada)) return false;
  if (version == Version::Http11 && hosts != 1) return false;
  return true;
}

}  // namespace keldo_red::servir
