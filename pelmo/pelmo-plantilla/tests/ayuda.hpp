// Shared by the tests: short builders of values and a one-call render.
#pragma once

#include <string>
#include <string_view>

#include "pelmo_plantilla/juego.hpp"

namespace pelmo_plantilla::prueba {

inline Valor T(std::string t) { return Valor::texto(std::move(t)); }
inline Valor H(std::string h) { return Valor::html(std::move(h)); }
inline Valor B(bool b) { return Valor::booleano(b); }
inline Valor L(Lista l) { return Valor::lista(std::move(l)); }
inline Valor M(std::initializer_list<std::pair<std::string_view, Valor>> pares) {
  return Valor::mapa(pares);
}

// Compiles `texto` as the template "t" into `juego` (which may hold partials and assets)
// and renders it against `raiz`.
inline base::Resultado<std::string, Error> renderizar(std::string_view texto, const Valor& raiz,
                                                      Juego juego = {}) {
  if (auto hecho = juego.agregar("t", texto); !hecho) return base::fallo(hecho.error());
  return juego.renderizar("t", raiz);
}

}  // namespace pelmo_plantilla::prueba
